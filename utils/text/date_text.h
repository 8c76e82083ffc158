// Date and time text: the clock as text, and text read back as times and time spans.
#ifndef UTILS_TEXT_DATE_TEXT_H_
#define UTILS_TEXT_DATE_TEXT_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "utils/text/time.h"

namespace utils {

// The current time in the local zone.
Time Now();

// The current local time as "YYYY-MM-DD hh:mm:ss" (19 characters, every field zero-padded).
std::string NowString();

// `t` in its own location as "YYYY-MM-DD hh:mm:ss", every field zero-padded.
std::string DateTimeString(const Time& t);

enum class SpanRead { kOk, kSyntax, kRange };

// Reads the span notation alone: an optional sign, then one or more groups of a decimal number
// with an optional fraction and a unit (ns, us, µs, μs, ms, s, m, h), as in "1h30m", "-1.5s",
// ".5ms"; a lone "0" is zero. kRange when the span is outside the signed 64-bit range.
SpanRead ReadSpan(std::string_view text, int64_t& out);

// A span in nanoseconds read from `text`; 0 when the text cannot be read. Never fails.
//
// First the span notation of ReadSpan. Otherwise a time of day, chosen by length: "hh:mm" (5),
// "hh:mm:ss" (8), "hhmm" (4), "hh" (2), giving the span from midnight: "08:30" and "0830" are
// 8h30m, "12" is 12h, "24:00" is 0.
int64_t ParseDuration(std::string_view text);

// Reads `text` with the one `layout` in `loc`; an empty text, or one that does not match the
// whole layout, gives `def`.
//
// Layout notation, case-sensitive, read left to right:
//   YYYY  year, four digits
//   MM    month, two digits, 01-12
//   DD    day, two digits, which must exist in its month
//   hh    hours, one or two digits, 0-23
//   mm    minutes, two digits, 00-59
//   ss    seconds, two digits, 00-59, optionally followed by a fraction of the second: a point or
//         a comma, then one to nine digits
// Every other character stands for itself. Fields the layout lacks take the start of year 0:
// January 1, 00:00:00.
Time StrToTimeDef(std::string_view text, std::string_view layout, const Location& loc,
                  const Time& def);

// Reads `text` in `loc` with the first of these layouts that matches it whole, or gives `def`:
//   "YYYY-MM-DD hh:mm:ss" (with or without a fraction of the second), "YYYY/MM/DD hh:mm:ss",
//   "YYYY-MM-DD/hh:mm:ss", "YYYY-MM-DDThh:mm:ssZ" (the Z is only a letter: the time is still read
//   in `loc`), "YYYYMMDDhhmmss", "YYYY/MM/DD", "YYYY-MM-DD".
Time TryStrToTime(std::string_view text, const Location& loc, const Time& def);

// Computes the process-wide start of day zero once; the process start-up calls it before anything
// reads it. (The machine id is made on its first use: most runs never need it.)
void InitDateText();

}  // namespace utils

#endif  // UTILS_TEXT_DATE_TEXT_H_
