/*
 * Checks the integer and float readers in two ways: against tables of texts with known results,
 * and against std::from_chars on random texts. The random engines have fixed seeds, so a failing
 * text comes up again on the next run. The fallback readers are given a default that no table row
 * expects as its value, which makes a fallback visible in the result. Floats are compared through
 * SameFloat, and StandardFloat supplies the reference value when the standard parser reads the
 * whole text.
 */
#include "basic/number.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>

namespace basic {
namespace {

constexpr int64_t kMin64 = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax64 = std::numeric_limits<int64_t>::max();

TEST(ParseInt64Test, Values) {
  struct Case {
    const char* in;
    int64_t want;
  };
  // Texts of up to 8 characters, such as "000123", are finished by the inline loop of ParseInt64;
  // longer ones go on to parseInt64Full, so the rows cover both routes.
  const Case cases[] = {
      {"0", 0},
      {"-0", 0},
      {"7", 7},
      {"-42", -42},
      {"000123", 123},
      {"999999999999999999", 999999999999999999},    // 18 digits, read in one pass
      {"-99999999999999999", -99999999999999999},    // 18 characters
      {"-999999999999999999", -999999999999999999},  // 19 characters: standard parser
      {"9223372036854775807", kMax64},
      {"-9223372036854775808", kMin64},
      {"00000000000000000000000001", 1},
  };
  for (const Case& c : cases) {
    auto [v, err] = ParseInt64(c.in);
    EXPECT_FALSE(err) << c.in << ": " << err.Text();
    EXPECT_EQ(v, c.want) << c.in;
    // No row expects -5, so an unwanted fallback to the default shows up here.
    EXPECT_EQ(StrToIntDef(c.in, -5), c.want) << c.in;
  }
}

TEST(ParseInt64Test, Errors) {
  struct Case {
    const char* in;
    const char* message;
    utils::ErrorKind kind = utils::ErrorKind::kSyntax;
  };
  // The inline loop must pass all of these on. For "" the test n - 1 < 8 fails because the
  // unsigned subtraction wraps; "-" ends with i == n but has no digit; "12 34" stops at i = 2 with
  // n = 5.
  const Case cases[] = {
      {"", "cannot parse int64 from empty string"},
      {"-", "cannot parse int64 from \"-\""},
      {"+5", "cannot parse int64 from \"+5\""},
      {"x1", "cannot parse int64 from \"x1\""},
      {"--1", "cannot parse int64 from \"--1\""},
      {" 1", "cannot parse int64 from \" 1\""},
      {"12 34", "unparsed tail left after parsing int64 form \"12 34\": \" 34\""},
      {"1.5", "unparsed tail left after parsing int64 form \"1.5\": \".5\""},
      {"-7\n", "unparsed tail left after parsing int64 form \"-7\\n\": \"\\n\""},
      {"9223372036854775808", "parsing \"9223372036854775808\": value out of range",
       utils::ErrorKind::kRange},
      {"-9223372036854775809", "parsing \"-9223372036854775809\": value out of range",
       utils::ErrorKind::kRange},
      {"1234567890123456789x", "parsing \"1234567890123456789x\": invalid syntax"},
  };
  for (const Case& c : cases) {
    auto [v, err] = ParseInt64(c.in);
    ASSERT_TRUE(err) << c.in;
    EXPECT_EQ(err.Text(), c.message);
    EXPECT_EQ(err.Kind(), c.kind) << c.in;
    // A failed parse must also leave the value at 0, not at the digits read so far.
    EXPECT_EQ(v, 0) << c.in;
    EXPECT_EQ(StrToIntDef(c.in, -5), -5) << c.in;
  }
}

TEST(ParseInt64Test, AgreesWithStandardParser) {
  // ParseInt64 reads the standard parser's language (an optional minus sign, then digits), so
  // both accept the same texts with the same values.
  std::mt19937_64 rng(42);
  for (int i = 0; i < 200000; ++i) {
    std::string s = rng() % 3 == 0 ? "-" : "";
    const int len = static_cast<int>(rng() % 21);
    // Up to 20 digits, so that lengths fall on both sides of the 8 and 18 character limits and
    // some values overflow 64 bits.
    for (int k = 0; k < len; ++k) s += static_cast<char>('0' + rng() % 10);
    // The characters '/' and ':' sit just below '0' and just above '9' in ASCII, so they probe
    // both ends of the digit test. The empty check comes before the modulo by the size, which
    // would otherwise divide by zero.
    if (rng() % 10 == 0 && !s.empty()) s[rng() % s.size()] = "+-x. /:"[rng() % 7];
    int64_t want = 0;
    const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), want);
    // std::from_chars succeeds on a leading number and stops there: "12x" gives no error but
    // leaves ptr at the x. Only a ptr at the end means that the whole text was a number.
    const bool standard_ok = ec == std::errc() && ptr == s.data() + s.size();
    auto [v, err] = ParseInt64(s);
    ASSERT_EQ(!err, standard_ok) << s;
    if (standard_ok) {
      ASSERT_EQ(v, want) << s;
    }
  }
}

// Bit-exact comparison that treats every not-a-number as equal.
bool SameFloat(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  // 0.0 == -0.0 is true although their bits differ, so comparing bits lets rows such as "-0" check
  // the sign as well.
  return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b);
}

constexpr double kDef = -777.25;

TEST(StrToFloatDefTest, Values) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* in;
    double want;
  };
  // In "999999999999999999e300" neither the digits nor the exponent passes its limit for long
  // forms, yet the value, about 1e318, is beyond the largest double.
  const Case cases[] = {
      {"0", 0.0},
      {"-0", -0.0},
      {"-0.0e7", -0.0},
      {"5", 5},
      {"1.5", 1.5},
      {"-2.25", -2.25},
      {"5.e3", 5000},
      {"1e3", 1000},
      {"1E+3", 1000},
      {"25e-2", 0.25},
      {"0.000001", 1e-6},
      {"123456789012345678", 123456789012345678.0},
      {"9007199254740993", 9007199254740992.0},          // 2^53 + 1: a tie, to even
      {"12345678901234567890", 12345678901234567890.0},  // long integer part: standard parser
      {"1234567890123456789.", 1234567890123456789.0},   // the standard parser accepts the point
      {"1e300", 1e300},
      {"1e-300", 1e-300},
      {"1e400", inf},
      {"-1e400", -inf},
      {"1e-400", 0.0},
      {"-1e-400", -0.0},
      {"999999999999999999e300", inf},
      {"4.9e-324", 4.9e-324},
      {"inf", inf},
      {"-INF", -inf},
      {"+Inf", inf},
      {"-+inf", -inf},
      // Correctly rounded where dividing or multiplying by a power of ten is not exact.
      {"0.1e-5", 1e-6},
      {"123456789012345.67", 123456789012345.67},
      {"0.12345678901234567", 0.12345678901234567},
      {"1e23", 1e23},
      {"8.41e21", 8.41e21},
      {"4.35679e-8", 4.35679e-8},
      {"1.00000000000000000000000001", 1.0},  // 25 characters into the fraction
      {"0.000000000000000000000000000001", 1e-30},
      {"1.8446744073709551616", 1.8446744073709551616},  // overflows the accumulator
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(SameFloat(StrToFloatDef(c.in, kDef), c.want))
        << c.in << " gave " << StrToFloatDef(c.in, kDef);
  }
  EXPECT_TRUE(std::isnan(StrToFloatDef("nan", kDef)));
  EXPECT_TRUE(std::isnan(StrToFloatDef("-NaN", kDef)));
  EXPECT_TRUE(std::isnan(StrToFloatDef("+nAn", kDef)));
}

TEST(StrToFloatDefTest, DefaultForNonNumbers) {
  // StrToFloatDef is stricter than std::from_chars, which would read "5.", ".5" and "infinity"
  // whole. The long rows ending in x check that a stray tail is also refused on the way through
  // the standard parser.
  const char* cases[] = {
      "",
      "-",
      "5.",
      ".5",
      "-.5",
      "+5",
      "1x",
      "1.5x",
      "x",
      "1e",
      "1e+",
      "1e-",
      "1e+x",
      "1ex",
      "1e5x",
      "1.e",
      "1..5",
      "1.5.5",
      " 1",
      "1 ",
      "--1",
      "infinity",
      "nanx",
      "in",
      "0x10",
      "1,5",
      "1.x",
      "1e301x",
      "1e1.5",
      "12345678901234567890x",
      "1.0000000000000000000000000x",
  };
  for (const char* c : cases) {
    EXPECT_TRUE(SameFloat(StrToFloatDef(c, kDef), kDef)) << c << " gave " << StrToFloatDef(c, kDef);
  }
}

// The standard parser's reading of `s`, when it reads all of it.
bool StandardFloat(const std::string& s, double& v) {
  // When the value is out of range, std::from_chars leaves v untouched, so callers may read v only
  // after a true result.
  const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  return ec == std::errc() && ptr == s.data() + s.size();
}

// Random decimal texts of every shape the one-pass reader handles, most short, some long, with
// the occasional stray character.
std::string RandomNumberText(std::mt19937_64& rng) {
  // Gives 0 to max digits. An empty run is wanted, as it produces forms such as ".5", "5." and
  // "1e".
  auto digits = [&](int max) {
    std::string d;
    const int n = static_cast<int>(rng() % static_cast<uint64_t>(max + 1));
    const bool zeros = rng() % 8 == 0;
    for (int i = 0; i < n; ++i) d += static_cast<char>('0' + (zeros ? rng() % 2 : rng() % 10));
    return d;
  };
  std::string s;
  if (rng() % 3 == 0) s += '-';
  s += digits(rng() % 4 == 0 ? 22 : 10);
  if (rng() % 2 == 0) {
    s += '.';
    s += digits(rng() % 4 == 0 ? 25 : 10);
  }
  if (rng() % 3 == 0) {
    s += rng() % 2 ? 'e' : 'E';
    // A draw of 2 matches no case and leaves the exponent without a sign.
    switch (rng() % 3) {
      case 0:
        s += '-';
        break;
      case 1:
        s += '+';
        break;
    }
    // Two digits stop at 99; the occasional four can pass 300 and so reach the long form.
    s += digits(rng() % 8 == 0 ? 4 : 2);
  }
  if (rng() % 50 == 0 && !s.empty()) {
    s[rng() % s.size()] = ".e-+x "[rng() % 6];
  }
  return s;
}

TEST(StrToFloatDefTest, AgreesWithStandardParser) {
  std::mt19937_64 rng(987654321);
  int compared = 0;
  for (int i = 0; i < 1000000; ++i) {
    const std::string s = RandomNumberText(rng);
    const double a = StrToFloatDef(s, kDef);
    const double b = StrToFloatDef(s, -kDef);
    // A rejected text returns each call's own default, -777.25 and then 777.25. The text "-777.25"
    // returns -777.25 both times, so it still counts as accepted.
    const bool accepted = !(SameFloat(a, kDef) && SameFloat(b, -kDef));
    double want;
    // Texts that only one of the parsers accepts are skipped; want is set only when StandardFloat
    // returns true.
    if (!accepted || !StandardFloat(s, want)) continue;
    ++compared;
    ASSERT_TRUE(SameFloat(a, want)) << s << ": " << a << " != " << want;
  }
  // Keeps the test from passing with little compared, should the reader begin to reject valid
  // texts.
  EXPECT_GT(compared, 500000);
}

TEST(StrToFloatDefTest, AgreesWithStandardParserOnRandomDoubles) {
  std::mt19937_64 rng(1234);
  char buf[64];
  for (int i = 0; i < 200000; ++i) {
    double v;
    do {
      // Random bits spread the values over the whole exponent range, subnormals included, which
      // random decimal texts would seldom reach.
      v = std::bit_cast<double>(rng());
    } while (!std::isfinite(v));
    // The shortest text, and a rounded one of 1 to 17 significant digits.
    std::string texts[2];
    // std::to_chars writes no terminating null, so the text runs from buf to the returned ptr.
    texts[0].assign(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
    texts[1].assign(buf, std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific,
                                       static_cast<int>(rng() % 17))
                             .ptr);
    for (const std::string& s : texts) {
      double want;
      // For example, 1.79e308 written with one digit becomes "2e+308", which no finite double can
      // hold; the expected infinity then takes the sign of v.
      if (!StandardFloat(s, want)) {  // rounded up past the largest double
        ASSERT_TRUE(SameFloat(StrToFloatDef(s, kDef), v > 0 ? Inf() : -Inf())) << s;
        continue;
      }
      ASSERT_TRUE(SameFloat(StrToFloatDef(s, kDef), want)) << s;
    }
  }
}

TEST(NumberConstantsTest, InfinityAndNotANumber) {
  InitNumbers();
  // std::isinf is true for both signs, hence the separate check that the value is positive.
  EXPECT_TRUE(std::isinf(Inf()) && Inf() > 0);
  EXPECT_TRUE(std::isnan(NaN()));
}

}  // namespace
}  // namespace basic
