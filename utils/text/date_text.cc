#include "utils/text/date_text.h"

#include <limits>
#include <optional>

#include "utils/core/format.h"
#include "utils/text/machine_id.h"

namespace utils {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Reads exactly `n` digits at `pos` as a number in [lo, hi].
bool readFixed(std::string_view text, size_t& pos, size_t n, int lo, int hi, int& out) {
  if (text.size() - pos < n) return false;
  int v = 0;
  for (size_t i = 0; i < n; ++i) {
    const char c = text[pos + i];
    if (!isDigit(c)) return false;
    v = v * 10 + (c - '0');
  }
  if (v < lo || v > hi) return false;
  pos += n;
  out = v;
  return true;
}

// Reads a fraction of a second (a point or a comma, then 1-9 digits) at `pos` when one is there.
// A separator without a digit after it is left unread; more than nine digits do not match.
bool readFraction(std::string_view text, size_t& pos, int& nanos) {
  if (pos + 1 >= text.size() || (text[pos] != '.' && text[pos] != ',') || !isDigit(text[pos + 1])) {
    return true;
  }
  size_t end = pos + 1;
  int v = 0;
  while (end < text.size() && isDigit(text[end])) {
    if (end - pos > 9) return false;
    v = v * 10 + (text[end] - '0');
    ++end;
  }
  for (size_t digits = end - pos - 1; digits < 9; ++digits) v *= 10;
  nanos = v;
  pos = end;
  return true;
}

int daysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// Reads the whole of `text` with `layout` (notation in the header); nothing when it does not match.
std::optional<Time> parseLayout(std::string_view text, std::string_view layout,
                                const Location& loc) {
  int year = 0, month = 1, day = 1, hour = 0, minute = 0, second = 0, nanos = 0;
  size_t pos = 0;
  size_t i = 0;
  while (i < layout.size()) {
    const std::string_view rest = layout.substr(i);
    bool ok = true;
    if (rest.starts_with("YYYY")) {
      ok = readFixed(text, pos, 4, 0, 9999, year);
      i += 4;
    } else if (rest.starts_with("MM")) {
      ok = readFixed(text, pos, 2, 1, 12, month);
      i += 2;
    } else if (rest.starts_with("DD")) {
      ok = readFixed(text, pos, 2, 1, 31, day);
      i += 2;
    } else if (rest.starts_with("hh")) {
      // One or two digits, taken greedily.
      const size_t n = pos + 1 < text.size() && isDigit(text[pos + 1]) ? 2 : 1;
      ok = readFixed(text, pos, n, 0, 23, hour);
      i += 2;
    } else if (rest.starts_with("mm")) {
      ok = readFixed(text, pos, 2, 0, 59, minute);
      i += 2;
    } else if (rest.starts_with("ss")) {
      ok = readFixed(text, pos, 2, 0, 59, second) && readFraction(text, pos, nanos);
      i += 2;
    } else {
      ok = pos < text.size() && text[pos] == layout[i];
      ++pos;
      ++i;
    }
    if (!ok) return std::nullopt;
  }
  if (pos != text.size() || day > daysInMonth(year, month)) return std::nullopt;
  return Time::FromCivil(year, month, day, hour, minute, second, nanos, loc);
}

// January 1 of year 0, 00:00:00 UTC: the day on which ParseDuration reads a time of day.
const Time& dayZero() {
  static const Time start = StrToTimeDef("00", "mm", Location::UTC(), Time());
  return start;
}

}  // namespace

Time Now() { return Time::Now(); }

std::string DateTimeString(const Time& t) {
  const CivilTime c = t.Civil();
  return Sprintf("%04d-%02d-%02d %02d:%02d:%02d", c.year, c.month, c.day, c.hour, c.minute,
                 c.second);
}

std::string NowString() { return DateTimeString(Now()); }

SpanRead ReadSpan(std::string_view s, int64_t& out) {
  bool negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s == "0") {
    out = 0;
    return SpanRead::kOk;
  }
  if (s.empty()) return SpanRead::kSyntax;
  struct Unit {
    std::string_view name;
    uint64_t nanos;
  };
  static constexpr Unit kUnits[] = {
      {"ns", 1},
      {"us", 1000},
      {"\u00b5s", 1000},  // micro sign
      {"\u03bcs", 1000},  // Greek small letter mu
      {"ms", 1000000},
      {"s", 1000000000},
      {"m", 60 * uint64_t{1000000000}},
      {"h", 3600 * uint64_t{1000000000}},
  };
  const uint64_t limit = uint64_t{1} << 63;  // the magnitude of the most negative span
  uint64_t total = 0;
  bool overflow = false;
  while (!s.empty()) {
    size_t i = 0;
    uint64_t whole = 0;
    for (; i < s.size() && isDigit(s[i]); ++i) {
      if (whole > limit / 10) overflow = true;
      whole = overflow ? 0 : whole * 10 + static_cast<uint64_t>(s[i] - '0');
    }
    const bool has_whole = i > 0;
    std::string_view fraction;
    if (i < s.size() && s[i] == '.') {
      const size_t start = ++i;
      while (i < s.size() && isDigit(s[i])) ++i;
      fraction = s.substr(start, i - start);
    }
    if (!has_whole && fraction.empty()) return SpanRead::kSyntax;
    const size_t unit_start = i;
    while (i < s.size() && s[i] != '.' && !isDigit(s[i])) ++i;
    const std::string_view name = s.substr(unit_start, i - unit_start);
    const auto unit = std::find_if(std::begin(kUnits), std::end(kUnits),
                                   [&](const Unit& u) { return u.name == name; });
    if (unit == std::end(kUnits)) return SpanRead::kSyntax;
    if (whole > limit / unit->nanos) overflow = true;
    // floor(0.d1d2...dk × unit), exactly: Horner's rule from the last digit, each step floored.
    uint64_t part = 0;
    for (size_t k = fraction.size(); k-- > 0;) {
      part = (static_cast<uint64_t>(fraction[k] - '0') * unit->nanos + part) / 10;
    }
    if (!overflow) {
      const uint64_t value = whole * unit->nanos + part;
      if (value > limit || total > limit - value) overflow = true;
      total += overflow ? 0 : value;
    }
    s.remove_prefix(i);
  }
  if (overflow || (!negative && total == limit)) return SpanRead::kRange;
  out = negative ? static_cast<int64_t>(0 - total) : static_cast<int64_t>(total);
  return SpanRead::kOk;
}

int64_t ParseDuration(std::string_view text) {
  if (int64_t span = 0; ReadSpan(text, span) == SpanRead::kOk) return span;
  std::string_view layout;
  switch (text.size()) {
    case 5:
      layout = "hh:mm";
      break;
    case 8:
      layout = "hh:mm:ss";
      break;
    case 4:
      layout = "hhmm";
      break;
    case 2:
      layout = "hh";
      break;
    default:
      return 0;
  }
  const std::optional<Time> t = parseLayout(text, layout, Location::UTC());
  return t ? t->Sub(dayZero()) : 0;
}

Time StrToTimeDef(std::string_view text, std::string_view layout, const Location& loc,
                  const Time& def) {
  if (text.empty()) return def;
  return parseLayout(text, layout, loc).value_or(def);
}

Time TryStrToTime(std::string_view text, const Location& loc, const Time& def) {
  // In the order they are tried. The seconds field takes an optional fraction, so the first
  // layout also reads "YYYY-MM-DD hh:mm:ss.fff" and "YYYY-MM-DD hh:mm:ss,fff".
  static constexpr std::string_view kLayouts[] = {
      "YYYY-MM-DD hh:mm:ss", "YYYY/MM/DD hh:mm:ss", "YYYY-MM-DD/hh:mm:ss", "YYYY-MM-DDThh:mm:ssZ",
      "YYYYMMDDhhmmss",      "YYYY/MM/DD",          "YYYY-MM-DD",
  };
  if (text.empty()) return def;
  for (std::string_view layout : kLayouts) {
    if (std::optional<Time> t = parseLayout(text, layout, loc)) return *t;
  }
  return def;
}

void InitDateText() { dayZero(); }

}  // namespace utils
