/*
 * Checks StrToIntDef at and beyond the 32-bit limits, with signs and with malformed text; the
 * default 9 differs from every accepted value.
 */
#include "utils/core/str_to_int.h"

#include <gtest/gtest.h>

namespace utils {
namespace {

TEST(StrToIntDefTest, DecimalInThe32BitRangeOrTheDefault) {
  const std::pair<const char*, int> cases[] = {
      {"1", 1},          {"-42", -42},
      {"+7", 7},         {"2147483647", 2147483647},
      {"2147483648", 9}, {"-2147483648", -2147483647 - 1},
      {"", 9},           {"1x", 9},
      {" 1", 9},         {"0x10", 9},
      {"+-1", 9},        {"-", 9},
      {"007", 7},
  };
  for (auto [text, want] : cases) EXPECT_EQ(StrToIntDef(text, 9), want) << text;
}

}  // namespace
}  // namespace utils
