// Windows time: the local zone's calendar from the system's zone rules, and the coarse clock.
#include <windows.h>

#include <algorithm>
#include <cstdint>

#include "platform/internal.h"
#include "platform/platform.h"

namespace platform {
namespace {

using detail::Narrow;

}  // namespace

std::string detail::ZoneAbbreviation(std::wstring_view name, bool daylight) {
  std::string full = Narrow(name);
  // The names of daylight time never take the zero-offset shortcuts below: London's summer time
  // is "GMT Daylight Time", which is not GMT.
  if (daylight) {
    if (full.starts_with("GMT")) return "BST";
  } else {
    if (full.starts_with("Coordinated Universal") || full.starts_with("UTC")) return "UTC";
    if (full.starts_with("Greenwich") || full.starts_with("GMT")) return "GMT";
  }
  if (full.find(' ') == std::string::npos) return full;
  std::string caps;
  for (char c : full) {
    if (c >= 'A' && c <= 'Z') caps += c;
  }
  return caps;
}

namespace {

int64_t FloorDiv(int64_t a, int64_t b) { return a / b - (a % b != 0 && (a < 0) != (b < 0)); }

// Days since 1970-01-01 of a proleptic Gregorian date; `month` 1-12.
int64_t DaysFromCivil(int64_t year, int month, int day) {
  year -= month <= 2;
  const int64_t era = FloorDiv(year, 400);
  const int64_t year_of_era = year - era * 400;
  const int64_t day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era - 719468;
}

// The Gregorian date of a day count since 1970-01-01.
void CivilFromDays(int64_t days, int& year, int& month, int& day) {
  days += 719468;
  const int64_t era = FloorDiv(days, 146097);
  const int64_t day_of_era = days - era * 146097;
  const int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const int64_t day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const int64_t mp = (5 * day_of_year + 2) / 153;
  day = static_cast<int>(day_of_year - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(year_of_era + era * 400 + (month <= 2));
}

// Seconds from 1601-01-01, where Windows counts time from, to 1970-01-01.
constexpr int64_t kWindowsEpochToUnix = 11644473600;
constexpr int64_t kTicksPerSecond = 10000000;

// East-of-UTC offset of the local zone at a moment, from the system's zone rules (which, unlike
// the C library's, also cover the years before 1970). Moments before 1601 take 1601's offset.
int64_t UtcOffsetAt(int64_t unix_seconds) {
  const int64_t ticks =
      (std::max(unix_seconds, -kWindowsEpochToUnix) + kWindowsEpochToUnix) * kTicksPerSecond;
  ULARGE_INTEGER utc_ticks;
  utc_ticks.QuadPart = static_cast<ULONGLONG>(ticks);
  FILETIME utc_file{utc_ticks.LowPart, utc_ticks.HighPart};
  SYSTEMTIME utc, local;
  FILETIME local_file;
  if (!FileTimeToSystemTime(&utc_file, &utc) ||
      !SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local) ||
      !SystemTimeToFileTime(&local, &local_file)) {
    return 0;
  }
  ULARGE_INTEGER local_ticks;
  local_ticks.LowPart = local_file.dwLowDateTime;
  local_ticks.HighPart = local_file.dwHighDateTime;
  return (static_cast<int64_t>(local_ticks.QuadPart) - ticks) / kTicksPerSecond;
}

}  // namespace

LocalTimeParts LocalTime(int64_t unix_seconds) {
  const int64_t offset = UtcOffsetAt(unix_seconds);
  const int64_t local = unix_seconds + offset;
  const int64_t days = FloorDiv(local, 86400);
  const int64_t second_of_day = local - days * 86400;
  LocalTimeParts parts{};
  CivilFromDays(days, parts.year, parts.month, parts.day);
  parts.hour = static_cast<int>(second_of_day / 3600);
  parts.minute = static_cast<int>(second_of_day / 60 % 60);
  parts.second = static_cast<int>(second_of_day % 60);
  parts.utc_offset_seconds = static_cast<int>(offset);
  parts.zone = "UTC";
  TIME_ZONE_INFORMATION zone{};
  if (GetTimeZoneInformation(&zone) != TIME_ZONE_ID_INVALID) {
    const bool daylight = offset != -static_cast<int64_t>(zone.Bias + zone.StandardBias) * 60;
    parts.zone =
        detail::ZoneAbbreviation(daylight ? zone.DaylightName : zone.StandardName, daylight);
  }
  return parts;
}

int64_t LocalToUnix(int year, int month, int day, int hour, int minute, int second) {
  const int64_t months = static_cast<int64_t>(month) - 1;
  const int64_t years = FloorDiv(months, 12);
  const int64_t days =
      DaysFromCivil(year + years, static_cast<int>(months - years * 12) + 1, 1) + day - 1;
  const int64_t local = days * 86400 + int64_t{hour} * 3600 + int64_t{minute} * 60 + second;
  // The offset in force at the moment sought: found from a first guess, then corrected once.
  const int64_t guess = local - UtcOffsetAt(local);
  return local - UtcOffsetAt(guess);
}

int64_t CoarseUnixNanos() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);  // 100-nanosecond units since 1601, at the system tick
  const int64_t ticks =
      static_cast<int64_t>((static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime);
  constexpr int64_t kTicksFrom1601To1970 = 116444736000000000;
  return (ticks - kTicksFrom1601To1970) * 100;
}

}  // namespace platform
