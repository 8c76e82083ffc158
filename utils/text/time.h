// Time: an instant with the location (time zone) it is shown in.
#ifndef UTILS_TEXT_TIME_H_
#define UTILS_TEXT_TIME_H_

#include <compare>
#include <cstdint>
#include <string>

namespace utils {

// A time zone: UTC or the process's local zone.
class Location {
 public:
  static const Location& UTC();
  static const Location& Local();
  const std::string& name() const { return name_; }
  bool is_local() const { return local_; }

 private:
  Location(std::string name, bool local) : name_(std::move(name)), local_(local) {}
  std::string name_;
  bool local_;
};

// Calendar and clock of an instant in a location.
struct CivilTime {
  int year = 1, month = 1, day = 1;  // month 1-12
  int hour = 0, minute = 0, second = 0;
  int nanosecond = 0;
  std::string zone;    // abbreviation of the zone, such as "CST" or "UTC"
  int utc_offset = 0;  // seconds east of UTC
};

class Time {
 public:
  // The zero time: January 1 of year 1, 00:00:00 UTC.
  Time() = default;
  // The current time in the local zone.
  static Time Now();
  // `seconds` since 1970-01-01 00:00:00 UTC plus `nanos` (0 to 999999999), shown in `loc`.
  static Time FromUnix(int64_t seconds, int32_t nanos, const Location& loc);
  // The instant `unix_nanos` nanoseconds after 1970-01-01 00:00:00 UTC, shown in `loc`.
  static Time FromUnixNanos(int64_t unix_nanos, const Location& loc);
  // The system clock's current reading in nanoseconds since 1970-01-01 00:00:00 UTC.
  static int64_t NowUnixNanos();
  // The instant of a calendar time in `loc` (month 1-12; fields are not range-checked).
  static Time FromCivil(int year, int month, int day, int hour, int minute, int second,
                        int32_t nanos, const Location& loc);

  int64_t UnixSeconds() const { return sec_; }
  int32_t Nanos() const { return nsec_; }
  // Nanoseconds since 1970-01-01 00:00:00 UTC (for instants within 292 years of it).
  int64_t UnixNanos() const { return sec_ * 1000000000 + nsec_; }
  const Location& Loc() const { return *loc_; }
  bool IsZero() const;
  // The same instant shown in `loc`.
  Time In(const Location& loc) const { return FromUnix(sec_, nsec_, loc); }
  // Calendar and clock in the time's own location.
  CivilTime Civil() const;
  // this - other in nanoseconds (saturating at the int64 range).
  int64_t Sub(const Time& other) const;

  // Instants compare regardless of location.
  friend bool operator==(const Time& a, const Time& b) {
    return a.sec_ == b.sec_ && a.nsec_ == b.nsec_;
  }
  friend std::strong_ordering operator<=>(const Time& a, const Time& b) {
    if (auto c = a.sec_ <=> b.sec_; c != 0) return c;
    return a.nsec_ <=> b.nsec_;
  }

 private:
  static constexpr int64_t kZeroSeconds = -62135596800;  // year 1 relative to 1970
  int64_t sec_ = kZeroSeconds;
  int32_t nsec_ = 0;
  const Location* loc_ = &Location::UTC();
};

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
int64_t DaysFromCivil(int64_t year, int month, int day);
void CivilFromDays(int64_t days, int64_t& year, int& month, int& day);

}  // namespace utils

#endif  // UTILS_TEXT_TIME_H_
