/*
 * Converts between instants, held as seconds and nanoseconds from 1970 UTC, and calendar fields.
 * The static factories that build a Time end in FromUnix, and Civil goes the other way in the
 * time's own location. UTC dates use the day-count functions here, while local ones are left to
 * the platform layer.
 */
#include "utils/text/time.h"

#include <chrono>
#include <limits>

#include "platform/platform.h"

namespace utils {

// A Time keeps only a pointer to its Location, which works because these statics live until the
// program exits.
const Location& Location::UTC() {
  static const Location utc("UTC", false);
  return utc;
}

const Location& Location::Local() {
  static const Location local("Local", true);
  return local;
}

int64_t DaysFromCivil(int64_t y, int m, int d) {
  // Years are counted from March, which puts the leap day last; January and February belong to the
  // year before.
  y -= m <= 2;
  // Division truncates toward zero, so the shift by 399 makes it round down: year -1 falls in era
  // -1 with yoe 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era of 400 years has 146097 days, and 719468 days separate 0000-03-01 from 1970-01-01.
  return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t z, int64_t& year, int& month, int& day) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // The terms take out leap days before dividing. On the era's last day, 146096, they give 145999
  // / 365 = 399; without the final term it would be 400.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = yoe + era * 400 + (month <= 2);
}

Time Time::Now() { return FromUnixNanos(NowUnixNanos(), Location::Local()); }

int64_t Time::NowUnixNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

Time Time::FromUnixNanos(int64_t unix_nanos, const Location& loc) {
  int64_t seconds = unix_nanos / 1000000000;
  int64_t nanos = unix_nanos % 1000000000;
  // Keeps nanos non-negative: -1 splits into 0 and -1, which becomes second -1 with 999999999
  // nanoseconds.
  if (nanos < 0) {
    nanos += 1000000000;
    --seconds;
  }
  return FromUnix(seconds, static_cast<int32_t>(nanos), loc);
}

// Stores nanos unchecked. Comparison and IsZero look at the raw fields, so callers must keep it
// within 0 to 999999999.
Time Time::FromUnix(int64_t seconds, int32_t nanos, const Location& loc) {
  Time t;
  t.sec_ = seconds;
  t.nsec_ = nanos;
  t.loc_ = &loc;
  return t;
}

Time Time::FromCivil(int year, int month, int day, int hour, int minute, int second, int32_t nanos,
                     const Location& loc) {
  int64_t seconds;
  if (loc.is_local()) {
    seconds = platform::LocalToUnix(year, month, day, hour, minute, second);
  } else {
    seconds = DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
  }
  return FromUnix(seconds, nanos, loc);
}

bool Time::IsZero() const { return sec_ == kZeroSeconds && nsec_ == 0; }

CivilTime Time::Civil() const {
  CivilTime c;
  c.nanosecond = nsec_;
  if (loc_->is_local()) {
    platform::LocalTimeParts p = platform::LocalTime(sec_);
    c.year = p.year;
    c.month = p.month;
    c.day = p.day;
    c.hour = p.hour;
    c.minute = p.minute;
    c.second = p.second;
    c.zone = p.zone;
    c.utc_offset = p.utc_offset_seconds;
    return c;
  }
  int64_t days = sec_ / 86400;
  int64_t rest = sec_ % 86400;
  // Moves instants before 1970 to the right day: second -1 becomes day -1 with 86399 left,
  // 23:59:59 on 1969-12-31.
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  int64_t year;
  CivilFromDays(days, year, c.month, c.day);
  c.year = static_cast<int>(year);
  c.hour = static_cast<int>(rest / 3600);
  c.minute = static_cast<int>(rest / 60 % 60);
  c.second = static_cast<int>(rest % 60);
  c.zone = "UTC";
  return c;
}

int64_t Time::Sub(const Time& other) const {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  const int64_t ds = sec_ - other.sec_;
  // Stops one second short of the limit so that adding the nanosecond difference, always under a
  // second, cannot overflow.
  if (ds > kMax / 1000000000 - 1) return kMax;
  if (ds < kMin / 1000000000 + 1) return kMin;
  return ds * 1000000000 + (nsec_ - other.nsec_);
}

}  // namespace utils
