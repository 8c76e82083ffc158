#include "basic/day_count.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "testsupport/zones.h"

namespace basic {
namespace {

using utils::Location;
using utils::Time;

void ExpectCivil(const Time& t, int year, int month, int day, int hour, int minute, int second,
                 int millis) {
  const utils::CivilTime c = t.Civil();
  EXPECT_EQ(c.year, year);
  EXPECT_EQ(c.month, month);
  EXPECT_EQ(c.day, day);
  EXPECT_EQ(c.hour, hour);
  EXPECT_EQ(c.minute, minute);
  EXPECT_EQ(c.second, second);
  EXPECT_EQ(c.nanosecond, millis * 1000000);
}

TEST(DayCountTest, EpochIsLocalMidnightOf18991230) {
  InitDayCount();
  const Time epoch = DayCountEpoch();
  EXPECT_EQ(epoch, Time::FromCivil(1899, 12, 30, 0, 0, 0, 0, Location::Local()));
  EXPECT_TRUE(epoch.Loc().is_local());
  EXPECT_EQ(ToTime(0), epoch);
  EXPECT_TRUE(ToTime(0).Loc().is_local());
}

TEST(DayCountTest, ToTimeSplitsDaysAndMilliseconds) {
  struct Case {
    double days;
    int year, month, day, hour, minute, second, millis;
  };
  const Case cases[] = {
      {1.5, 1899, 12, 31, 12, 0, 0, 0},
      {2.25, 1900, 1, 1, 6, 0, 0, 0},
      {0.1, 1899, 12, 30, 2, 24, 0, 0},
      {1.0 / 86400000 * 0.999, 1899, 12, 30, 0, 0, 0, 0},  // less than a millisecond
      {1.0 / 86400 + 0.5 / 86400000, 1899, 12, 30, 0, 0, 1, 0},
      // Whole days and the fraction are both truncated toward zero.
      {-1.25, 1899, 12, 28, 18, 0, 0, 0},
      {-0.5, 1899, 12, 29, 12, 0, 0, 0},
      {std::numeric_limits<double>::quiet_NaN(), 1899, 12, 30, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.days);
    ExpectCivil(ToTime(c.days), c.year, c.month, c.day, c.hour, c.minute, c.second, c.millis);
  }
}

TEST(DayCountTest, TimeToTDateTime) {
  EXPECT_EQ(TimeToTDateTime(Time()), 0);
  EXPECT_EQ(TimeToTDateTime(DayCountEpoch()), 0);
  EXPECT_EQ(TimeToTDateTime(ToTime(1.5)), 1.5);
  EXPECT_EQ(TimeToTDateTime(Time::FromCivil(1900, 1, 1, 6, 0, 0, 0, Location::Local())), 2.25);
  // Before the epoch the whole days truncate toward zero and the fraction is the time of day, so
  // -1.25 (Dec 28, 18:00) comes back as -1 + 0.75.
  EXPECT_EQ(TimeToTDateTime(ToTime(-1.25)), -0.25);
  EXPECT_EQ(TimeToTDateTime(ToTime(-2.0)), -2.0);

  // Where the zone kept one offset from 1899 to 2000 (UTC among them) the count is the plain
  // count of days.
  const Time y2k = Time::FromCivil(2000, 1, 1, 18, 0, 0, 0, Location::Local());
  if (y2k.Civil().utc_offset == DayCountEpoch().Civil().utc_offset) {
    EXPECT_EQ(TimeToTDateTime(y2k), 36526.75);
    ExpectCivil(ToTime(36526.75), 2000, 1, 1, 18, 0, 0, 0);
  }
}

// Instants far outside the range of day counts clamp as ToTime does, with no overflowing
// arithmetic on the way (the sanitizer build checks the latter).
TEST(DayCountTest, TimeToTDateTimeClampsFarInstants) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  const struct {
    Time t;
    double want;
  } cases[] = {
      {Time::FromUnix(kMax, 0, Location::UTC()), 1e8},
      {Time::FromUnix(kMax, 999999999, Location::Local()), 1e8},
      {Time::FromUnix(kMin, 0, Location::UTC()), -1e8},
      {Time::FromUnix(kMin + 1, 1, Location::Local()), -1e8},
  };
  for (const auto& c : cases) EXPECT_EQ(TimeToTDateTime(c.t), c.want) << c.t.UnixSeconds();
}

TEST(DayCountTest, RoundTripToTheMillisecond) {
  // Days are 24-hour spans from the epoch while the fraction is read from local midnight, so the
  // two conversions undo each other only where the zone's offset is the one it had at the epoch
  // (always in UTC).
  const int epoch_offset = DayCountEpoch().Civil().utc_offset;
  for (const double days : {45000.0, 45000.125, 45000.999, 36526.5, 12345.0625}) {
    const Time t = ToTime(days);
    if (t.Civil().utc_offset != epoch_offset) continue;
    const double back = TimeToTDateTime(t);
    EXPECT_NEAR(back, days, 1.0 / 86400000) << days;
    EXPECT_LE(std::abs(ToTime(back).Sub(t)), 1000000) << days;
  }
}

// Run in children under named zones (ZonesTest below): the epoch is local midnight with the offset
// the zone had in 1899 (local mean time in Shanghai), and the fraction of a day is read from local
// midnight of the time's own date, daylight time included.
TEST(InZoneTest, DayCountsFollowTheZone) {
  if (!testsupport::InZoneChild()) GTEST_SKIP() << "runs in children under named zones";
  struct Want {
    const char* zone;
    int epoch_offset;          // the zone's offset on 1899-12-30
    int hour, minute, second;  // ToTime(44743.5): 2022-07-01, 24-hour days from the epoch
  };
  const Want wants[] = {
      {"UTC", 0, 12, 0, 0},
      {"America/New_York", -5 * 3600, 13, 0, 0},  // the epoch in standard time, July in daylight
#ifdef _WIN32
      // Windows knows no local mean time: its zones keep their present standard offset.
      {"Asia/Shanghai", 8 * 3600, 12, 0, 0},
#else
      {"Asia/Shanghai", 8 * 3600 + 5 * 60 + 43, 11, 54, 17},
#endif
  };
  int checked = 0;
  for (const Want& w : wants) {
    if (testsupport::TestZone() != w.zone) continue;
    ++checked;
    SCOPED_TRACE(w.zone);
    const Time epoch = DayCountEpoch();
    ExpectCivil(epoch, 1899, 12, 30, 0, 0, 0, 0);
    EXPECT_EQ(epoch.UnixSeconds(), -2209161600 - w.epoch_offset);
    EXPECT_EQ(TimeToTDateTime(Time::FromCivil(2022, 7, 1, 12, 0, 0, 0, Location::Local())),
              44743.5);
    EXPECT_EQ(TimeToTDateTime(Time::FromCivil(2022, 1, 11, 18, 0, 0, 0, Location::Local())),
              44572.75);
    ExpectCivil(ToTime(44743.5), 2022, 7, 1, w.hour, w.minute, w.second, 0);
  }
  EXPECT_EQ(checked, 1);
}

TEST(ZonesTest, ZoneDependentTestsPassUnderEachZone) {
  testsupport::ExpectPassUnderZones("InZoneTest.*");
}

}  // namespace
}  // namespace basic
