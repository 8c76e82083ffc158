// Tests of the UTF-8 decoder, encoder and lenient counts.
#include "utils/core/utf8.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace utils {
namespace {

TEST(DecodeUtf8Test, WellFormedAndRejectedSequences) {
  struct Case {
    std::string bytes;
    char32_t rune;
    size_t size;  // 1 and U+FFFD with valid false: rejected
    bool valid;
  };
  const Case cases[] = {
      {"A", 'A', 1, true},
      {std::string("\0", 1), 0, 1, true},
      {"\x7F", 0x7F, 1, true},
      {"\xC2\x80", 0x80, 2, true},
      {"\xDF\xBF", 0x7FF, 2, true},
      {"\xE0\xA0\x80", 0x800, 3, true},
      {"\xE4\xB8\xADx", 0x4E2D, 3, true},  // only the first character
      {"\xED\x9F\xBF", 0xD7FF, 3, true},
      {"\xEE\x80\x80", 0xE000, 3, true},
      {"\xEF\xBF\xBD", 0xFFFD, 3, true},  // a real U+FFFD is valid and 3 long
      {"\xF0\x90\x80\x80", 0x10000, 4, true},
      {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4, true},
      // Stray continuation bytes and bytes that never begin a sequence.
      {"\x80", 0xFFFD, 1, false},
      {"\xBF\x80", 0xFFFD, 1, false},
      {"\xF5\x80\x80\x80", 0xFFFD, 1, false},
      {"\xFF", 0xFFFD, 1, false},
      // Overlong forms.
      {"\xC0\x80", 0xFFFD, 1, false},
      {"\xC1\xBF", 0xFFFD, 1, false},
      {"\xE0\x9F\xBF", 0xFFFD, 1, false},
      {"\xF0\x8F\xBF\xBF", 0xFFFD, 1, false},
      // Surrogates.
      {"\xED\xA0\x80", 0xFFFD, 1, false},
      {"\xED\xBF\xBF", 0xFFFD, 1, false},
      // Above U+10FFFF.
      {"\xF4\x90\x80\x80", 0xFFFD, 1, false},
      {"\xF7\xBF\xBF\xBF", 0xFFFD, 1, false},
      // Truncated at the end of the text, or cut by a byte that does not continue.
      {"\xC2", 0xFFFD, 1, false},
      {"\xE4\xB8", 0xFFFD, 1, false},
      {"\xF0\x9F\x98", 0xFFFD, 1, false},
      {"\xE4"
       "A\xAD",
       0xFFFD, 1, false},
      {"\xE4\xB8"
       "A",
       0xFFFD, 1, false},
      {"\xF0\x9F\x98"
       "A",
       0xFFFD, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    const Utf8Char got = DecodeUtf8(c.bytes);
    EXPECT_EQ(uint32_t{got.rune}, uint32_t{c.rune});
    EXPECT_EQ(got.size, c.size);
    EXPECT_EQ(got.valid, c.valid);
  }
}

TEST(DecodeUtf8Test, EncodeRoundTripsEveryScalarValue) {
  char buf[4];
  for (char32_t rune = 0; rune <= 0x10FFFF; ++rune) {
    if (rune >= 0xD800 && rune <= 0xDFFF) continue;
    const size_t size = EncodeUtf8(rune, buf);
    const Utf8Char got = DecodeUtf8(std::string_view(buf, size));
    ASSERT_TRUE(got.valid) << std::hex << uint32_t{rune};
    ASSERT_EQ(uint32_t{got.rune}, uint32_t{rune});
    ASSERT_EQ(got.size, size);
  }
}

TEST(Utf8LenientTest, CountsAndPrefixes) {
  struct Case {
    std::string text;
    size_t leads;
    size_t prefix2;  // bytes of the first two characters
  };
  const Case cases[] = {
      {"", 0, 0},
      {"abc", 3, 2},
      {"\xE4\xB8\xAD\xE6\x96\x87x", 3, 6},
      // A stray continuation byte: no lead of its own, but one character of a prefix.
      {"\x80"
       "ab",
       2, 2},
      // An overlong pair is one character to both; a cut sequence takes what follows.
      {"\xC0\x80"
       "ab",
       3, 3},
      {"\xE4\xB8"
       "ab",
       3, 3},
      // A lead announces no more than three continuation bytes, 0xF8 and above included.
      {"\xF8\x80\x80\x80\x80"
       "a",
       2, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    EXPECT_EQ(Utf8LeadCount(c.text), c.leads);
    EXPECT_EQ(Utf8LenientPrefix(c.text, 2), c.prefix2);
  }
}

}  // namespace
}  // namespace utils
