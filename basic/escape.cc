/*
 * Turns text into backslash escapes and back, and writes bytes as hex text. Escaping copies runs
 * of ordinary ASCII whole and handles one special byte or decoded character between runs;
 * unescaping is a three-state machine fed one byte at a time. The functions share no mutable
 * state: those that append take the destination by value and return it, so a caller can move its
 * buffer in and assign the result back.
 */
#include "basic/escape.h"

#include "utils/core/utf8.h"

namespace basic {
namespace {

constexpr char kUpperHex[] = "0123456789ABCDEF";

void appendUtf8(Bytes& dst, uint32_t r) {
  char bytes[4];
  const size_t size = utils::EncodeUtf8(r, bytes);
  dst.insert(dst.end(), bytes, bytes + size);
}

// Takes the highest digit first: with four digits the shifts are 12, 8, 4 and 0, so 0xE9 gives
// 00E9. Bits above the asked digits would be dropped, so `v` must fit in them.
void appendHex(Bytes& dst, uint32_t v, int digits) {
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) {
    dst.push_back(static_cast<uint8_t>(kUpperHex[v >> shift & 0xF]));
  }
}

// The letter that follows the backslash for ASCII byte `c`, or 0 when `c` is copied as it is.
constexpr uint8_t escapeLetter(uint8_t c) {
  switch (c) {
    case 0x07:
      return 'a';
    case 0x08:
      return 'b';
    case 0x09:
      return 't';
    case 0x0A:
      return 'n';
    case 0x0B:
      return 'v';
    case 0x0C:
      return 'f';
    case 0x0D:
      return 'r';
    case '"':
      return '"';
    case '\\':
      return '\\';
    default:
      return 0;
  }
}

int hexValue(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

Bytes EscapeJsonbyte(std::string_view s, bool escape_unicode, Bytes dst) {
  if (dst.empty()) dst.reserve(2 * s.size());
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  const size_t n = s.size();
  size_t i = 0;
  while (i < n) {
    // Copy the run of ASCII bytes that need no escape in one step.
    size_t run = i;
    while (run < n && p[run] < 0x80 && escapeLetter(p[run]) == 0) ++run;
    dst.insert(dst.end(), p + i, p + run);
    i = run;
    if (i == n) break;
    if (p[i] < 0x80) {
      dst.push_back('\\');
      dst.push_back(escapeLetter(p[i]));
      ++i;
      continue;
    }
    const auto [r, size, valid] =
        utils::DecodeUtf8(std::string_view(reinterpret_cast<const char*>(p + i), n - i));
    if (!escape_unicode) {
      // Copying an invalid byte would leave the output invalid UTF-8, so the replacement character
      // goes out instead: 0xFF becomes EF BF BD.
      if (!valid) {
        appendUtf8(dst, r);
      } else {
        dst.insert(dst.end(), p + i, p + i + size);
      }
    } else if (r <= 0xFFFF) {
      dst.push_back('\\');
      dst.push_back('u');
      appendHex(dst, r, 4);
    } else {
      dst.push_back('\\');
      dst.push_back('U');
      appendHex(dst, r, 8);
    }
    i += size;
  }
  return dst;
}

Bytes UnEscapeStr(std::span<const uint8_t> s) {
  enum class State { kPlain, kEscape, kUnicode };
  Bytes out;
  out.reserve(256);
  State state = State::kPlain;
  uint32_t code = 0;
  int digits = 0;
  // Ends a \u escape: the code point of the digits taken, or the letter u alone without any.
  auto finishUnicode = [&] {
    if (digits == 0) {
      out.push_back('u');
    } else {
      appendUtf8(out, code >= 0xD800 && code <= 0xDFFF ? utils::kReplacementChar : code);
    }
    state = State::kPlain;
  };
  for (const uint8_t c : s) {
    if (state == State::kUnicode) {
      const int h = digits < 4 ? hexValue(c) : -1;
      if (h >= 0) {
        code = code << 4 | static_cast<uint32_t>(h);
        ++digits;
        continue;
      }
      finishUnicode();  // and read `c` again in the plain state
    }
    if (state == State::kPlain) {
      if (c == '\\') {
        state = State::kEscape;
      } else {
        out.push_back(c);
      }
      continue;
    }
    // The byte after a backslash.
    state = State::kPlain;
    switch (c) {
      case '"':
      case '\'':
      case '/':
      case '\\':
        out.push_back(c);
        break;
      case 'a':
        out.push_back(0x07);
        break;
      case 'b':
        out.push_back(0x08);
        break;
      case 'f':
        out.push_back(0x0C);
        break;
      case 'n':
        out.push_back(0x0A);
        break;
      case 'r':
        out.push_back(0x0D);
        break;
      case 't':
        out.push_back(0x09);
        break;
      case 'v':
        out.push_back(0x0B);
        break;
      case 'u':
        state = State::kUnicode;
        code = 0;
        digits = 0;
        break;
      default:
        out.push_back('\\');
        out.push_back(c);
    }
  }
  // Input that ends inside an escape leaves a pending state that no further byte will finish.
  if (state == State::kEscape) out.push_back('\\');
  if (state == State::kUnicode) finishUnicode();
  return out;
}

std::string ParserEscapeStr(std::string_view s) {
  const Bytes out =
      UnEscapeStr(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(s.data()), s.size()));
  return std::string(out.begin(), out.end());
}

Bytes Binary2Hex(std::span<const uint8_t> data, Bytes dst) {
  // Exact final size, counting what `dst` already holds, so the loop does not reallocate.
  dst.reserve(dst.size() + 2 * data.size());
  for (const uint8_t b : data) {
    dst.push_back(static_cast<uint8_t>(kUpperHex[b >> 4]));
    dst.push_back(static_cast<uint8_t>(kUpperHex[b & 0xF]));
  }
  return dst;
}

}  // namespace basic
