/*
 * Checks escaping, unescaping and hex text, first with tables of inputs and expected outputs, then
 * by a round trip over random text. The tables pin single edge cases, such as malformed UTF-8 and
 * cut-off escapes, while the random test checks that unescaping undoes escaping in both modes for
 * characters up to U+FFFF.
 */
#include "basic/escape.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace basic {
namespace {

std::string Text(const Bytes& b) { return std::string(b.begin(), b.end()); }

Bytes ToBytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

std::string Escape(std::string_view s, bool unicode) {
  return Text(EscapeJsonbyte(s, unicode, Bytes()));
}

TEST(EscapeJsonbyteTest, EscapesByMode) {
  // Inputs are C strings, which end at the first zero byte, so this table cannot cover U+0000; the
  // random round trip can produce it.
  struct Case {
    const char* in;
    const char* unicode_on;
    const char* unicode_off;
  };
  // Literals such as "a\xff" "b" are split because a \x escape takes every hex digit after it, and
  // b is one.
  const Case cases[] = {
      {"", "", ""},
      {"plain text 123", "plain text 123", "plain text 123"},
      {"\a\b\t\n\v\f\r", "\\a\\b\\t\\n\\v\\f\\r", "\\a\\b\\t\\n\\v\\f\\r"},
      {"say \"hi\" \\o/", "say \\\"hi\\\" \\\\o/", "say \\\"hi\\\" \\\\o/"},
      // Other control characters, the apostrophe and the solidus stay as they are.
      {"\x01\x1f'/", "\x01\x1f'/", "\x01\x1f'/"},
      {"bell\a tab\v \xc3\xa9", "bell\\a tab\\v \\u00E9", "bell\\a tab\\v \xc3\xa9"},
      {"\xe4\xb8\xad\xe6\x96\x87", "\\u4E2D\\u6587", "\xe4\xb8\xad\xe6\x96\x87"},
      {"\xef\xbf\xbf", "\\uFFFF", "\xef\xbf\xbf"},
      // Above U+FFFF: upper-case U and eight digits.
      {"\xf0\x9f\x98\x80!", "\\U0001F600!", "\xf0\x9f\x98\x80!"},
      {"\xf4\x8f\xbf\xbf", "\\U0010FFFF", "\xf4\x8f\xbf\xbf"},
      // Bytes that begin no valid character count as U+FFFD, one per byte.
      {"a\xff"
       "b",
       "a\\uFFFDb",
       "a\xef\xbf\xbd"
       "b"},
      {"\xc3", "\\uFFFD", "\xef\xbf\xbd"},
      {"\xc0\xaf", "\\uFFFD\\uFFFD", "\xef\xbf\xbd\xef\xbf\xbd"},  // overlong
      {"\xed\xa0\x80", "\\uFFFD\\uFFFD\\uFFFD",
       "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // surrogate
      {"\xf4\x90\x80\x80", "\\uFFFD\\uFFFD\\uFFFD\\uFFFD",
       "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // above U+10FFFF
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Escape(c.in, true), c.unicode_on) << c.in;
    EXPECT_EQ(Escape(c.in, false), c.unicode_off) << c.in;
  }
}

TEST(EscapeJsonbyteTest, AppendsToDestination) {
  Bytes dst = ToBytes("x=");
  dst = EscapeJsonbyte("\"\xc3\xa9\"", true, std::move(dst));
  EXPECT_EQ(Text(dst), "x=\\\"\\u00E9\\\"");

  // An empty destination is given room up front: four characters ask for at least eight bytes,
  // though just four are written.
  Bytes empty;
  empty = EscapeJsonbyte("abcd", false, std::move(empty));
  EXPECT_GE(empty.capacity(), 8u);
}

TEST(UnEscapeStrTest, StateMachine) {
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"", ""},
      {"no escapes", "no escapes"},
      {"\\\"\\'\\/\\\\", "\"'/\\"},
      {"\\a\\b\\f\\n\\r\\t\\v", "\a\b\f\n\r\t\v"},
      {"\\q", "\\q"},
      {"\\U0001F600", "\\U0001F600"},
      {"end\\", "end\\"},
      // Up to four hex digits, either case; the fifth is plain text.
      {"\\u00414", "A4"},
      {"\\u00e9\\u00E9", "\xc3\xa9\xc3\xa9"},
      {"\\u4e2d", "\xe4\xb8\xad"},
      {"\\u41x", "Ax"},
      {"\\u0", std::string("\0", 1)},
      {"\\u7", "\a"},
      {"\\uz", "uz"},
      {"\\u", "u"},
      {"\\u\\n", "u\n"},
      {"\\u41\\u42", "AB"},
      // Surrogates, paired or not, become U+FFFD each.
      {"\\uD83D\\uDE00", "\xef\xbf\xbd\xef\xbf\xbd"},
      {"\\udfff", "\xef\xbf\xbd"},
      // Bytes that are not UTF-8 pass unchanged.
      {"\xff\\n\xfe", "\xff\n\xfe"},
  };
  for (const Case& c : cases) {
    const Bytes got = UnEscapeStr(ToBytes(c.in));
    EXPECT_EQ(Text(got), c.want) << c.in;
    EXPECT_EQ(ParserEscapeStr(c.in), c.want) << c.in;
  }
}

// A random valid UTF-8 text of characters up to U+FFFF, weighted toward the characters that
// have escapes.
std::string RandomText(std::mt19937_64& rng) {
  // Besides the escaped bytes, these are edges of the UTF-8 lengths (7F/80, 7FF/800), the
  // neighbours of the surrogates (D7FF, E000), and letters and digits that could be misread as
  // part of an escape when they follow a backslash.
  static constexpr char32_t kSpecial[] = {
      0x00, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D,  0x1F,  '"',    '\\',   '/',    '\'',
      'u',  'U',  '0',  'F',  0x7F, 0x80, 0xE9, 0x7FF, 0x800, 0xD7FF, 0xE000, 0xFFFD, 0xFFFF};
  std::string s;
  const int len = static_cast<int>(rng() % 24);
  for (int i = 0; i < len; ++i) {
    char32_t r;
    // A quarter of the draws come from the table, a quarter from ASCII and half from the whole
    // range up to U+FFFF.
    switch (rng() % 4) {
      case 0:
        r = kSpecial[rng() % std::size(kSpecial)];
        break;
      case 1:
        r = static_cast<char32_t>(rng() % 0x80);
        break;
      default:
        // A surrogate would come back as replacement characters and break the round trip, so it is
        // drawn again.
        do {
          r = static_cast<char32_t>(rng() % 0x10000);
        } while (r >= 0xD800 && r <= 0xDFFF);
    }
    if (r < 0x80) {
      s += static_cast<char>(r);
    } else if (r < 0x800) {
      // U+00E9 gives C3 A9: its high bits, 3, go into the lead byte and its low six bits, 0x29,
      // into the second.
      s += static_cast<char>(0xC0 | r >> 6);
      s += static_cast<char>(0x80 | (r & 0x3F));
    } else {
      s += static_cast<char>(0xE0 | r >> 12);
      s += static_cast<char>(0x80 | (r >> 6 & 0x3F));
      s += static_cast<char>(0x80 | (r & 0x3F));
    }
  }
  return s;
}

TEST(UnEscapeStrTest, RestoresEscapedTextInBothModes) {
  // The fixed seed gives the same texts on each run, so a failure can be repeated.
  std::mt19937_64 rng(20240601);
  for (int i = 0; i < 20000; ++i) {
    const std::string s = RandomText(rng);
    for (const bool unicode : {true, false}) {
      const Bytes escaped = EscapeJsonbyte(s, unicode, Bytes());
      if (unicode) {
        for (const uint8_t b : escaped) ASSERT_LT(b, 0x80) << s;
      }
      ASSERT_EQ(Text(UnEscapeStr(escaped)), s) << "escaped: " << Text(escaped);
    }
  }
}

TEST(Binary2HexTest, UpperCaseHighHalfFirst) {
  // 0x0F shows that a leading zero is kept, 0xA5 that the high half comes first.
  const Bytes data = {0x00, 0x0F, 0xA5, 0xFF};
  EXPECT_EQ(Text(Binary2Hex(data, Bytes())), "000FA5FF");
  EXPECT_EQ(Text(Binary2Hex(data, ToBytes("id:"))), "id:000FA5FF");
  EXPECT_EQ(Text(Binary2Hex({}, Bytes())), "");
}

}  // namespace
}  // namespace basic
