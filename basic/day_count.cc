#include "basic/day_count.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace basic {
namespace {

constexpr int64_t kMillisPerDay = 86400000;
constexpr int64_t kSecondsPerDay = 86400;
constexpr int64_t kNanosPerSecond = 1000000000;
// Far enough for any calendar use, near enough that day counts in milliseconds fit 64 bits.
constexpr double kMaxDays = 1e8;

}  // namespace

const utils::Time& DayCountEpoch() {
  static const utils::Time epoch =
      utils::Time::FromCivil(1899, 12, 30, 0, 0, 0, 0, utils::Location::Local());
  return epoch;
}

void InitDayCount() { DayCountEpoch(); }

utils::Time ToTime(TDateTime dt) {
  const utils::Time& epoch = DayCountEpoch();
  if (std::isnan(dt)) dt = 0;
  dt = std::clamp(dt, -kMaxDays, kMaxDays);
  const double whole = std::trunc(dt);
  const int64_t millis = static_cast<int64_t>(whole) * kMillisPerDay +
                         static_cast<int64_t>((dt - whole) * static_cast<double>(kMillisPerDay));
  int64_t seconds = millis / 1000;
  int64_t nanos = millis % 1000 * 1000000 + epoch.Nanos();
  if (nanos < 0) {
    nanos += kNanosPerSecond;
    --seconds;
  } else if (nanos >= kNanosPerSecond) {
    nanos -= kNanosPerSecond;
    ++seconds;
  }
  return utils::Time::FromUnix(epoch.UnixSeconds() + seconds, static_cast<int32_t>(nanos),
                               utils::Location::Local());
}

TDateTime TimeToTDateTime(const utils::Time& t) {
  if (t.IsZero()) return 0;
  const utils::Time& epoch = DayCountEpoch();
  // Instants beyond the day counts ToTime accepts clamp to the same bound, before any
  // subtraction can overflow.
  constexpr int64_t kMaxSeconds = static_cast<int64_t>(kMaxDays) * kSecondsPerDay;
  if (t.UnixSeconds() > epoch.UnixSeconds() + kMaxSeconds) return kMaxDays;
  if (t.UnixSeconds() < epoch.UnixSeconds() - kMaxSeconds) return -kMaxDays;
  // Whole days, truncated toward zero, counted in seconds so that no span saturates.
  int64_t seconds = t.UnixSeconds() - epoch.UnixSeconds();
  int64_t nanos = int64_t{t.Nanos()} - epoch.Nanos();
  if (nanos < 0) {
    nanos += kNanosPerSecond;
    --seconds;
  }
  // seconds + nanos/1e9 with 0 <= nanos < 1e9; a negative span with a fraction of a second is
  // one second nearer zero for the truncation.
  const int64_t days = seconds >= 0 ? seconds / kSecondsPerDay
                                    : -((-seconds - (nanos > 0 ? 1 : 0)) / kSecondsPerDay);
  const utils::CivilTime c = t.Civil();
  const utils::Time midnight =
      utils::Time::FromCivil(c.year, c.month, c.day, 0, 0, 0, 0, utils::Location::Local());
  const double fraction =
      static_cast<double>(t.Sub(midnight)) / static_cast<double>(kSecondsPerDay * kNanosPerSecond);
  return static_cast<double>(days) + fraction;
}

}  // namespace basic
