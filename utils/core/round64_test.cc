/*
 * Checks Round64 by exact comparison, because its results depend on how the product with the power
 * of ten falls as a double.
 */
#include "utils/core/round64.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace utils {
namespace {

TEST(Round64Test, HalvesAwayFromZeroOnTheProduct) {
  struct Case {
    double value;
    int places;
    double want;
  };
  const Case cases[] = {
      {2.5, 0, 3.0},
      {-2.5, 0, -3.0},
      {1.234565, 5, 1.23456},
      {12345.6789, 5, 12345.6789},
      {87.387437, 5, 87.38744},
      {1234.5, -1, 1230.0},
      {1e-300, 308, 1e-300},
      {0.5, 0, 1.0},
      {-0.4, 0, -0.0},
  };
  for (const Case& c : cases) EXPECT_EQ(Round64(c.value, c.places), c.want) << c.value;
  // -0.0 equals 0.0 in the table's comparison, so the sign needs its own check.
  EXPECT_TRUE(std::signbit(Round64(-0.4, 0)));
  EXPECT_EQ(Round64(123456789 * 0.0001, 5), 12345.6789);
}

TEST(Round64Test, OutOfRangePlacesAndSpecialValues) {
  const double inf = std::numeric_limits<double>::infinity();
  // 10^400 becomes infinity and 10^-400 becomes zero, so the final division is inf/inf or 0/0.
  EXPECT_TRUE(std::isnan(Round64(1.5, 400)));
  EXPECT_TRUE(std::isnan(Round64(1.5, -400)));
  EXPECT_TRUE(std::isnan(Round64(std::nan(""), 2)));
  EXPECT_EQ(Round64(inf, 2), inf);
  EXPECT_EQ(Round64(-inf, 2), -inf);
}

}  // namespace
}  // namespace utils
