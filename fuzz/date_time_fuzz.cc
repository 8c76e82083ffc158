// Fuzzes the readers of date and time texts and spans, with round trips through their printers.
//
// The input's first 16 bytes give an instant, a span and a day count; the rest is split at the
// first NUL into a text and a layout. Every reader runs on the text (ParseDuration, ReadSpan,
// TryStrToTime in UTC and the local zone, StrToTimeDef with the layout and with each documented
// layout) and whatever it accepts is a valid calendar time. The printers' texts read back: a span
// rendered by the flag set's duration value reads back to the same span through ReadSpan and
// ParseDuration, and an instant of years 1 to 9999 printed by DateTimeString reads back to the
// same second with TryStrToTime and with StrToTimeDef. Day counts convert both ways without fault.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <source_location>
#include <string>
#include <string_view>

#include "basic/day_count.h"
#include "fuzz/fuzz_check.h"
#include "utils/text/date_text.h"
#include "utils/text/flag_set.h"

namespace {

template <typename T>
T take(const uint8_t*& data, size_t& size) {
  uint8_t raw[sizeof(T)] = {};
  const size_t n = size < sizeof(T) ? size : sizeof(T);
  std::memcpy(raw, data, n);
  data += n;
  size -= n;
  T v;
  std::memcpy(&v, raw, sizeof v);
  return v;
}

const utils::Time& sentinel() {
  static const utils::Time t = utils::Time::FromUnix(-99999999999999, 7, utils::Location::UTC());
  return t;
}

// A time a reader accepted: a calendar time of a four-digit year.
void checkCalendar(const utils::Time& t) {
  if (t == sentinel()) return;
  const utils::CivilTime c = t.Civil();
  check(c.year >= 0 && c.year <= 9999 && c.month >= 1 && c.month <= 12 && c.day >= 1 &&
        c.day <= 31 && c.hour >= 0 && c.hour <= 23 && c.minute >= 0 && c.minute <= 59 &&
        c.second >= 0 && c.second <= 60 && c.nanosecond >= 0 && c.nanosecond <= 999999999);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool started = [] {
    utils::InitDateText();
    basic::InitDayCount();
    return true;
  }();
  (void)started;
  const int64_t seconds = take<int64_t>(data, size);
  const int64_t span = take<int64_t>(data, size);
  const std::string_view rest(reinterpret_cast<const char*>(data), size);
  const size_t nul = rest.find('\0');
  const std::string_view text = rest.substr(0, nul);
  const std::string_view layout = nul == std::string_view::npos ? "" : rest.substr(nul + 1);

  // Readers on the text.
  int64_t read = 0;
  const utils::SpanRead r = utils::ReadSpan(text, read);
  const int64_t parsed = utils::ParseDuration(text);
  if (r == utils::SpanRead::kOk) check(parsed == read);
  if (r == utils::SpanRead::kRange) check(parsed == 0);
  for (const auto* loc : {&utils::Location::UTC(), &utils::Location::Local()}) {
    checkCalendar(utils::TryStrToTime(text, *loc, sentinel()));
    checkCalendar(utils::StrToTimeDef(text, layout, *loc, sentinel()));
  }
  for (std::string_view l : {"YYYY-MM-DD hh:mm:ss", "YYYYMMDDhhmmss", "hh:mm", "mm"}) {
    checkCalendar(utils::StrToTimeDef(text, l, utils::Location::UTC(), sentinel()));
  }

  // A span printed by the flag set's duration value reads back.
  std::chrono::nanoseconds ns(span);
  utils::durationValue duration(&ns);
  const std::string shown = duration.String();
  int64_t back = 1;
  check(utils::ReadSpan(shown, back) == utils::SpanRead::kOk && back == span);
  check(utils::ParseDuration(shown) == span);
  std::chrono::nanoseconds again(0);
  utils::durationValue reset(&again);
  check(!reset.Set(shown) && again == ns);

  // Any instant prints; one of years 1 to 9999 reads back to the same second.
  const utils::Time any = utils::Time::FromUnix(seconds, 0, utils::Location::UTC());
  utils::DateTimeString(any);
  any.Civil();
  // 0001-01-01 00:00:00 plus up to the seconds of 9999 years.
  const int64_t offset = seconds % 315537897600;
  const utils::Time t_years = utils::Time::FromUnix((offset < 0 ? -offset : offset) - 62135596800,
                                                    0, utils::Location::UTC());
  const std::string printed = utils::DateTimeString(t_years);
  check(printed.size() == 19);
  check(utils::TryStrToTime(printed, utils::Location::UTC(), sentinel()) == t_years);
  check(utils::StrToTimeDef(printed, "YYYY-MM-DD hh:mm:ss", utils::Location::UTC(), sentinel()) ==
        t_years);

  // Day counts both ways, from any number and from the instant.
  double day_count = 0;
  std::memcpy(&day_count, &span, sizeof day_count);
  const utils::Time from_count = basic::ToTime(day_count);
  basic::TimeToTDateTime(from_count);
  const double count = basic::TimeToTDateTime(t_years);
  check(std::isfinite(count));
  return 0;
}
