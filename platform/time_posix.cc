// POSIX time: the local zone's calendar and the coarse clock.
#include <time.h>

#include <cstdint>
#include <mutex>

#include "platform/platform.h"

namespace platform {

namespace {

// Serialises the C library's local-zone conversions.
std::mutex& LocalZoneMutex() {
  static std::mutex mu;
  return mu;
}

}  // namespace

LocalTimeParts LocalTime(int64_t unix_seconds) {
  time_t t = static_cast<time_t>(unix_seconds);
  struct tm tm {};
  // The zone abbreviation points into the C library's zone data, which a conversion on another
  // thread may rewrite: convert and copy it under one lock.
  std::lock_guard<std::mutex> lock(LocalZoneMutex());
  localtime_r(&t, &tm);
  return {tm.tm_year + 1900,
          tm.tm_mon + 1,
          tm.tm_mday,
          tm.tm_hour,
          tm.tm_min,
          tm.tm_sec,
          tm.tm_zone != nullptr ? tm.tm_zone : "",
          static_cast<int>(tm.tm_gmtoff)};
}

int64_t LocalToUnix(int year, int month, int day, int hour, int minute, int second) {
  struct tm tm {};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  tm.tm_isdst = -1;
  std::lock_guard<std::mutex> lock(LocalZoneMutex());
  return static_cast<int64_t>(mktime(&tm));
}

int64_t CoarseUnixNanos() {
  struct timespec now {};
#ifdef CLOCK_REALTIME_COARSE
  clock_gettime(CLOCK_REALTIME_COARSE, &now);
#else
  clock_gettime(CLOCK_REALTIME, &now);
#endif
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

}  // namespace platform
