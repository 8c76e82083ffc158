// UTF-8: the one decoder and encoder of the code base, and the lenient counts that widths use.
#ifndef UTILS_CORE_UTF8_H_
#define UTILS_CORE_UTF8_H_

#include <cstddef>
#include <string_view>

namespace utils {

inline constexpr char32_t kReplacementChar = 0xFFFD;

// One character read from the front of a text.
struct Utf8Char {
  char32_t rune;  // U+FFFD when !valid
  size_t size;    // bytes taken: 1 when !valid
  bool valid;
};

// The character at the front of `s` (not empty). A byte that does not begin a well-formed
// sequence (a stray continuation byte, an overlong form, a surrogate, a code point above U+10FFFF,
// a truncated sequence, 0xF5 to 0xFF) reads as {U+FFFD, 1, false}, so that a walk resumes at the
// next byte.
Utf8Char DecodeUtf8(std::string_view s);

// Writes the UTF-8 form of `rune` (at most U+10FFFF, not a surrogate) to `out` and returns its
// length, 1 to 4.
size_t EncodeUtf8(char32_t rune, char out[4]);

// The characters of `s` as column widths count them: the bytes that are not continuation bytes
// (10xxxxxx), whether or not the text is well formed.
size_t Utf8LeadCount(std::string_view s);

// The length in bytes of the first `n` characters of `s`, read leniently: a character is any byte
// and the continuation bytes its lead announces (by its high bits), as many of them as follow.
size_t Utf8LenientPrefix(std::string_view s, size_t n);

}  // namespace utils

#endif  // UTILS_CORE_UTF8_H_
