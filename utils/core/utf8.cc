// UTF-8 decoding and encoding, strict and lenient (see utf8.h).
#include "utils/core/utf8.h"

#include <cstdint>

namespace utils {

// The lead byte fixes the length and, for E0, ED, F0 and F4, narrows the range of the second byte.
// For E4 B8 AD the rune grows from 4 to 0x138 to 0x4E2D.
Utf8Char DecodeUtf8(std::string_view s) {
  constexpr Utf8Char kInvalid{kReplacementChar, 1, false};
  const auto at = [&](size_t i) { return static_cast<uint8_t>(s[i]); };
  const uint8_t b0 = at(0);
  if (b0 < 0x80) return {b0, 1, true};
  size_t size;
  uint8_t lo = 0x80, hi = 0xBF;  // the range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    size = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    size = 3;
    if (b0 == 0xE0) lo = 0xA0;  // no overlong forms
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    size = 4;
    if (b0 == 0xF0) lo = 0x90;  // no overlong forms
    if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return kInvalid;
  }
  // The size test must come first, since it keeps at(1) and the loop below inside the text.
  if (s.size() < size || at(1) < lo || at(1) > hi) return kInvalid;
  // The mask keeps the lead's payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for four.
  char32_t rune = b0 & (0x7F >> size);
  for (size_t i = 1; i < size; ++i) {
    if ((at(i) & 0xC0) != 0x80) return kInvalid;
    rune = rune << 6 | (at(i) & 0x3F);
  }
  return {rune, size, true};
}

// Each continuation byte carries six bits, so the forms hold 7, 11, 16 and 21 bits. The rune is
// not checked here; `out` needs room for four bytes.
size_t EncodeUtf8(char32_t rune, char out[4]) {
  const auto byte = [](char32_t bits) { return static_cast<char>(bits); };
  if (rune < 0x80) {
    out[0] = byte(rune);
    return 1;
  }
  if (rune < 0x800) {
    out[0] = byte(0xC0 | rune >> 6);
    out[1] = byte(0x80 | (rune & 0x3F));
    return 2;
  }
  if (rune < 0x10000) {
    out[0] = byte(0xE0 | rune >> 12);
    out[1] = byte(0x80 | (rune >> 6 & 0x3F));
    out[2] = byte(0x80 | (rune & 0x3F));
    return 3;
  }
  out[0] = byte(0xF0 | rune >> 18);
  out[1] = byte(0x80 | (rune >> 12 & 0x3F));
  out[2] = byte(0x80 | (rune >> 6 & 0x3F));
  out[3] = byte(0x80 | (rune & 0x3F));
  return 4;
}

size_t Utf8LeadCount(std::string_view s) {
  size_t n = 0;
  for (const char c : s) n += (static_cast<uint8_t>(c) & 0xC0) != 0x80;
  return n;
}

size_t Utf8LenientPrefix(std::string_view s, size_t n) {
  size_t i = 0;
  for (size_t chars = 0; i < s.size() && chars < n; ++chars) {
    const auto lead = static_cast<uint8_t>(s[i]);
    size_t width = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    // The first byte is taken whatever it is, so every pass advances and a stray continuation byte
    // counts as a character.
    ++i;
    while (--width > 0 && i < s.size() && (static_cast<uint8_t>(s[i]) & 0xC0) == 0x80) ++i;
  }
  return i;
}

}  // namespace utils
