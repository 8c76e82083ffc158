/*
 * Pins the exact bytes that the builder, the value conversion and the escaper produce. The builder
 * tests compare the accumulated text after each sequence of writes, while the conversion and
 * escape tests run tables of input and expected output. Several expectations fix behaviour that is
 * easy to change by accident, such as which quoted forms stay unescaped.
 */
#include "utils/text/json_builder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>

#include "utils/core/failure.h"

namespace utils {
namespace {

// Not derived from Stringer, so it is picked up at compile time through its String() method. The
// quote in the text would gain a backslash if this path escaped.
struct Named {
  std::string String() const { return "a\"named"; }
};
// Held in an Any through a shared_ptr, this reaches the runtime Stringer branch instead. Its
// single backslash would come out doubled if that branch escaped.
class SharedStringer : public Stringer {
 public:
  std::string String() const override { return "shared\\text"; }
};
enum class Level { kWarn = 3 };

TEST(JSONBuilderTest, BuildsACompactObject) {
  JSONBuilder b;
  b.ObjectBegin();
  // Add returns the builder, so the separator can be chained. It is needed here because AddValues
  // puts no comma before its own first pair.
  b.Add("id", "a\"b").Spliter();
  b.AddValues({"n", 1, "ok", true});
  b.ObjectEnd();
  EXPECT_EQ(b.String(), R"({"id":"a\"b","n":1,"ok":true})");
}

TEST(JSONBuilderTest, AddValuesSkipsNonTextKeysAndRejectsOddLists) {
  JSONBuilder b;
  // Zero is an even count, so an empty list is accepted and writes nothing.
  b.AddValues({});
  EXPECT_EQ(b.String(), "");
  b.AddValues({1, "x", "k", 2});
  EXPECT_EQ(b.String(), R"("k":2)");  // no comma before the first pair written

  JSONBuilder odd;
  // The marker shows that the failing call wrote nothing, not even the complete pair that precedes
  // the lone key.
  odd.WriteString("<");
  try {
    odd.AddValues({"k", 1, "lone"});
    ADD_FAILURE() << "no failure";
  } catch (const Failure& f) {
    EXPECT_STREQ(f.what(), "kv Pairs 长度必须是双数");
  }
  EXPECT_EQ(odd.String(), "<");
}

TEST(JSONBuilderTest, KeysAreWrittenUnescaped) {
  JSONBuilder b;
  b.Add("a\"b", 1);
  EXPECT_EQ(b.String(), "\"a\"b\":1");
}

TEST(JSONBuilderTest, CopiedBuilderCannotWrite) {
  JSONBuilder b;
  b.ObjectBegin();
  // Copied after a write, so the copy's next write raises Failure.
  JSONBuilder copy = b;
  EXPECT_THROW(copy.ObjectEnd(), Failure);
  JSONBuilder fresh;
  // Copied before any write, so both builders stay usable and each gathers its own text, one brace
  // apiece.
  JSONBuilder fresh_copy = fresh;
  fresh.ObjectBegin();
  fresh_copy.ObjectEnd();
  EXPECT_EQ(fresh.String() + fresh_copy.String(), "{}");
}

TEST(ToJSONValStringTest, ByExactKind) {
  // Single-digit month, day, hour, minute and second check the zero padding; the 500 nanoseconds
  // in the next value check that fractions are left out of the text.
  const Time local = Time::FromCivil(2024, 3, 7, 8, 3, 9, 0, Location::Local());
  const Time utc = Time::FromCivil(2024, 12, 31, 23, 59, 58, 500, Location::UTC());
  // Each row goes through the overload chosen by its static type. The 8-bit rows must print as
  // numbers, not characters, and the uint64_t maximum fits only the unsigned path. -1e-9 rounds to
  // zero at six decimals but keeps its sign. The int32_t minimum is spelled as a subtraction
  // because 2147483648 does not fit a 32-bit int before the minus applies.
  struct Case {
    std::string got, want;
  } cases[] = {
      {ToJSONValString(Any()), "null"},
      {ToJSONValString(nullptr), "null"},
      {ToJSONValString(true), "true"},
      {ToJSONValString(false), "false"},
      {ToJSONValString(uint8_t{7}), "7"},
      {ToJSONValString(int8_t{-8}), "-8"},
      {ToJSONValString(int16_t{-300}), "-300"},
      {ToJSONValString(int32_t{-2147483647 - 1}), "-2147483648"},
      {ToJSONValString(std::numeric_limits<uint64_t>::max()), "18446744073709551615"},
      {ToJSONValString(1.5), "1.500000"},
      {ToJSONValString(0.25f), "0.250000"},
      {ToJSONValString(-1e-9), "-0.000000"},
      {ToJSONValString(std::numeric_limits<double>::infinity()), "+Inf"},
      {ToJSONValString(-std::numeric_limits<double>::infinity()), "-Inf"},
      {ToJSONValString(std::numeric_limits<double>::quiet_NaN()), "NaN"},
      {ToJSONValString("tab\there\x01/"), "\"tab\\there\x01/\""},
      {ToJSONValString(std::string("q\"b\\s")), R"("q\"b\\s")"},
      {ToJSONValString(Time()), "\"\""},
      {ToJSONValString(local), "\"2024-03-07 08:03:09\""},
      {ToJSONValString(utc), "\"2024-12-31 23:59:58\""},
      {ToJSONValString(Any(std::make_shared<Time>(local))), "\"2024-03-07 08:03:09\""},
      {ToJSONValString(Any(std::make_shared<Time>())), "\"\""},
      // Types of their own: not escaped, in quotes.
      {ToJSONValString(Named()), "\"a\"named\""},
      {ToJSONValString(Any(std::make_shared<SharedStringer>())), "\"shared\\text\""},
      {ToJSONValString(Level::kWarn), "\"3\""},
      {ToJSONValString(Error::New("bad \"x\"")), "\"bad \"x\"\""},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);

  // The address differs from run to run, so the expected text is built from the same pointer with
  // %v.
  int object = 0;
  EXPECT_EQ(ToJSONValString(Any(static_cast<const void*>(&object))),
            "\"" + Sprintf("%v", Any(static_cast<const void*>(&object))) + "\"");
}

TEST(EscapeJsonStrSimpleTest, EscapesOnlyTheSimpleCharacters) {
  // The row with \x00 passes an explicit length of 3, since a plain literal would end at the NUL.
  // A U+FFFD already in the input is a valid three-byte character and is copied unchanged. The
  // last row checks that a quote right after a truncated character is still escaped.
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", ""},
      {"\b\t\n\f\r", "\\b\\t\\n\\f\\r"},
      {"\"\\/", "\\\"\\\\/"},
      {std::string("\x01\x1F\x00", 3), std::string("\x01\x1F\x00", 3)},
      {"中文 ok \xEF\xBF\xBD", "中文 ok \xEF\xBF\xBD"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},  // four-byte character
      // Invalid bytes become U+FFFD, one per byte.
      {"a\x80z", "a\xEF\xBF\xBDz"},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                                  // overlong
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},                  // surrogate
      {"\xE4\xB8", "\xEF\xBF\xBD\xEF\xBF\xBD"},                                  // truncated
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // > U+10FFFF
      {"\xE4\xB8\"", "\xEF\xBF\xBD\xEF\xBF\xBD\\\""},
  };
  for (const Case& c : cases) EXPECT_EQ(EscapeJsonStrSimple(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace utils
