/*
 * Checks that civil fields, Unix seconds and nanosecond counts convert into one another, and that
 * zone and ordering rules hold. Fixed instants are built with FromCivil or FromUnixNanos and read
 * back through the accessors. Checks on the current time only compare readings with other
 * instants, so they depend on no particular date.
 */
#include "utils/text/time.h"

#include <gtest/gtest.h>

#include <tuple>

namespace utils {
namespace {

TEST(TimeTest, ZeroTimeAndCivilFieldsInUtc) {
  Time zero;
  EXPECT_TRUE(zero.IsZero());
  CivilTime z = zero.Civil();
  EXPECT_EQ(z.year, 1);
  EXPECT_EQ(z.month, 1);
  EXPECT_EQ(z.day, 1);

  Time t = Time::FromCivil(2022, 1, 11, 14, 3, 5, 7, Location::UTC());
  EXPECT_EQ(t.UnixSeconds(), 1641909785);
  CivilTime c = t.Civil();
  EXPECT_EQ(c.year, 2022);
  EXPECT_EQ(c.month, 1);
  EXPECT_EQ(c.day, 11);
  EXPECT_EQ(c.hour, 14);
  EXPECT_EQ(c.minute, 3);
  EXPECT_EQ(c.second, 5);
  EXPECT_EQ(c.nanosecond, 7);
  EXPECT_EQ(c.zone, "UTC");
  EXPECT_FALSE(t.IsZero());

  // Year 0 lies before the zero time's year 1 and still has to survive the round trip. Sub counts
  // in nanoseconds: 8 h 30 min is 30600 s, times 1000000000.
  Time day_zero = Time::FromCivil(0, 1, 1, 0, 0, 0, 0, Location::UTC());
  EXPECT_EQ(day_zero.Civil().year, 0);
  EXPECT_EQ(Time::FromCivil(0, 1, 1, 8, 30, 0, 0, Location::UTC()).Sub(day_zero),
            int64_t{30600} * 1000000000);
}

TEST(TimeTest, UnixNanosecondsBothWays) {
  // Nanoseconds since the epoch, and the seconds and nanoseconds of the instant.
  const std::tuple<int64_t, int64_t, int32_t> cases[] = {
      {0, 0, 0},
      {1641909785000000007, 1641909785, 7},
      {999999999, 0, 999999999},
      {-1, -1, 999999999},  // before 1970 the nanoseconds still count forwards
      {-1000000000, -1, 0},
      {-1500000000, -2, 500000000},
  };
  for (const auto& [unix_nanos, seconds, nanos] : cases) {
    SCOPED_TRACE(unix_nanos);
    const Time t = Time::FromUnixNanos(unix_nanos, Location::UTC());
    EXPECT_EQ(t.UnixSeconds(), seconds);
    EXPECT_EQ(t.Nanos(), nanos);
    EXPECT_EQ(t.UnixNanos(), unix_nanos);
  }
  // Bracketing one reading between two others needs no known clock value, only a clock that does
  // not step back meanwhile.
  const int64_t before = Time::NowUnixNanos();
  const int64_t now = Time::Now().UnixNanos();
  EXPECT_LE(before, now);
  EXPECT_LE(now, Time::NowUnixNanos());
}

TEST(TimeTest, LocalZoneRoundTripAndOrdering) {
  Time local = Time::FromCivil(2005, 3, 7, 23, 59, 58, 0, Location::Local());
  CivilTime c = local.Civil();
  EXPECT_EQ(c.year, 2005);
  EXPECT_EQ(c.day, 7);
  EXPECT_EQ(c.hour, 23);
  EXPECT_FALSE(c.zone.empty());
  // The two sides may differ in zone but name one instant, so equality must ignore the zone.
  EXPECT_EQ(local.In(Location::UTC()), local);
  EXPECT_LT(local, Time::Now());
  EXPECT_EQ(Time::Now().Loc().is_local(), true);
}

}  // namespace
}  // namespace utils
