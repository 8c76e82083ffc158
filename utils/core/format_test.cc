/*
 * Checks the formatting functions by comparing their output with exact strings. Sprintf is taken
 * through its verbs, flags, width and precision, its quoting, its handling of pointers and
 * objects, and the notes it writes into the text when verbs and arguments disagree. After that
 * come the spacing rules of Sprint and Sprintln, and Fprintf writing to a stream. The tests share
 * no state, so they can run in any order.
 */
#include "utils/core/format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

namespace utils {
namespace {

// Supplies its own text, so a shared_ptr to it prints as "named" under %v, where a shared_ptr<int>
// prints its address.
struct Named : Stringer {
  std::string String() const override { return "named"; }
};

TEST(SprintfTest, VerbsFlagsWidthAndPrecision) {
  struct Case {
    std::string got;
    std::string want;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // Each `got` is computed while the table is built, so all the calls run before the first
  // comparison. Under %.0f the tie 2.5 goes to the even 2, and 0.05 gives 0.1 because its double
  // lies slightly above 0.05. Width counts characters, not bytes: the three-byte 中 under %3s gets
  // two blanks.
  const Case cases[] = {
      {Sprintf("%d|%5d|%-5d|%05d|%+d|% d", 42, 42, 42, -42, 42, 42),
       "42|   42|42   |-0042|+42| 42"},
      {Sprintf("%.4d|%.4d|%.0d|%6.3d", 42, 12345, 0, -7), "0042|12345||  -007"},
      {Sprintf("%.8X|%X|%x|%#x|%o|%b", 0xABCu, 255, 255, 255, 8, 5), "00000ABC|FF|ff|0xff|10|101"},
      {Sprintf("%.8X", 0x864CFBu), "00864CFB"},
      {Sprintf("%.4f|%.9f|%f|%.0f|%.1f", -3869297.51376, 35.8729888461, 1.5, 2.5, 0.05),
       "-3869297.5138|35.872988846|1.500000|2|0.1"},
      {Sprintf("%.4f|%.4f|%8.2f|%-8.2f|%08.2f|%+.1f", 0.0, -0.0, 3.14159, 3.14159, -3.14159, 2.0),
       "0.0000|-0.0000|    3.14|3.14    |-0003.14|+2.0"},
      {Sprintf("%v|%v|%v|%v|%v|%v", 1.0, 0.1, 1e6, 123456.0, 1e-5, 0.0001),
       "1|0.1|1e+06|123456|1e-05|0.0001"},
      {Sprintf("%v|%v|%v|%5.1f|%f", inf, -inf, std::nan(""), inf, -inf),
       "+Inf|-Inf|NaN| +Inf|-Inf"},
      {Sprintf("%e|%.2E|%g|%.3g", 1234.5678, 1234.5678, 1e21, 1234.5678),
       "1.234568e+03|1.23E+03|1e+21|1.23e+03"},
      {Sprintf("%s|%10s|%-4s|%.2s|%.1s", "ab", "ab", "ab", "abc", "中文"),
       "ab|        ab|ab  |ab|中"},
      {Sprintf("%3s|", "中"), "  中|"},
      {Sprintf("%v %v %v %t", true, false, Any(), true), "true false <nil> true"},
      {Sprintf("%c%c|%q|%U", 0x4E2D, 'A', 'x', 0x1F600), "中A|'x'|U+1F600"},
      {Sprintf("%x|%X|% x", "hi", "hi", ""), "6869|6869|"},
      {Sprintf("100%%|%-5%|"), "100%|%|"},
      {Sprintf("%v|%s", Errorf("bad %d", 7), Error()), "bad 7|<nil>"},
      {Sprintf("%*d|%-*d|%.*f", 4, 7, 3, 7, 2, 3.14159), "   7|7  |3.14"},
      {Sprintf("%*d|", -3, 7), "7  |"},
      // The most negative width is the largest left-aligned one.
      {Sprintf("%*d|", std::numeric_limits<int64_t>::min(), 7).substr(999998), "  |"},
      {Sprintf("%T %T %T %T", 1, 2u, "s", 1.5), "int uint string float64"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(SprintfTest, QuotedTextEscapes) {
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"plain", "\"plain\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\a\b\f\n\r\t\v", "\"\\a\\b\\f\\n\\r\\t\\v\""},
      {std::string("\x01\x7f", 2), "\"\\x01\\x7f\""},
      {"\xff", "\"\\xff\""},
      {"中文", "\"中文\""},
      {"\xc2\x85", "\"\\u0085\""},
      {"", "\"\""},
  };
  for (const Case& c : cases) EXPECT_EQ(Sprintf("%q", c.in), c.want) << c.in;
}

TEST(SprintfTest, AddressesAndObjects) {
  auto named = std::make_shared<Named>();
  auto plain = std::make_shared<int>(5);
  // The address changes from run to run, so only its form is checked, and then that the raw
  // pointer prints the same.
  std::string address = Sprintf("%p", plain);
  EXPECT_EQ(address.substr(0, 2), "0x");
  EXPECT_EQ(address.find_first_not_of("0123456789abcdef", 2), std::string::npos) << address;
  EXPECT_EQ(address, Sprintf("%p", static_cast<const void*>(plain.get())));
  EXPECT_EQ(Sprintf("%v|%s", named, named), "named|named");
  EXPECT_EQ(Sprintf("%v", plain), address);
  EXPECT_EQ(Sprintf("%p", static_cast<const void*>(nullptr)), "0x0");
}

TEST(SprintfTest, MismatchesAreReportedInline) {
  EXPECT_EQ(Sprintf("%d", "x"), "%!d(string=x)");
  EXPECT_EQ(Sprintf("%s", 5), "%!s(int=5)");
  EXPECT_EQ(Sprintf("%d %d", 1), "1 %!d(MISSING)");
  // Leftover arguments share one note at the end, each with its type.
  EXPECT_EQ(Sprintf("%d", 1, "a", 2.5), "1%!(EXTRA string=a, float64=2.5)");
  EXPECT_EQ(Sprintf("ab%"), "ab%!(NOVERB)");
  EXPECT_EQ(Sprintf("%p", 3), "%!p(int=3)");
  // An empty Any has no type to name, so the note holds only <nil>.
  EXPECT_EQ(Sprintf("%d", Any()), "%!d(<nil>)");
}

TEST(SprintTest, BlankOnlyBetweenTwoNonTexts) {
  EXPECT_EQ(Sprint(), "");
  EXPECT_EQ(Sprint("解码rtcm,msm出现了异常:", "reason"), "解码rtcm,msm出现了异常:reason");
  // 1 and 2 are both non-texts and get a blank; 2 and "x" do not.
  EXPECT_EQ(Sprint("n=", 1, 2, "x", 3.5, true), "n=1 2x3.5 true");
  EXPECT_EQ(Sprint(Errorf("e"), 1), "e 1");
  EXPECT_EQ(Sprintln("a", 1, "b"), "a 1 b\n");
  EXPECT_EQ(Sprintln(), "\n");
}

TEST(FprintfTest, WritesToStreams) {
  std::ostringstream out;
  Fprintf(out, "[%s]%d", "x", 3);
  EXPECT_EQ(out.str(), "[x]3");
}

}  // namespace
}  // namespace utils
