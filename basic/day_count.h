// TDateTime: dates and times as a day count since 1899-12-30 00:00:00 local time.
#ifndef BASIC_DAY_COUNT_H_
#define BASIC_DAY_COUNT_H_

#include "utils/text/time.h"

namespace basic {

// Days since the epoch 1899-12-30 00:00:00 in the local zone; the fraction is the part of the
// day (0.5 is noon).
using TDateTime = double;

// Makes the process-wide epoch in the local zone; the process start-up calls it once, after the
// zone is settled.
void InitDayCount();
// The epoch, 1899-12-30 00:00:00 in the local zone.
const utils::Time& DayCountEpoch();

// The epoch plus the whole days of `dt` (truncated toward zero) as 24-hour spans, plus the
// fraction in whole milliseconds (truncated toward zero); in the local zone. Days are fixed
// 24-hour spans, so across a daylight-saving change the wall clock moves by the change.
// Not-a-number reads as 0; counts beyond +-100,000,000 days are clamped.
utils::Time ToTime(TDateTime dt);

// The zero time gives 0. Otherwise the whole 24-hour days from the epoch to `t` (truncated
// toward zero), plus the span from local midnight of `t`'s calendar date (read in `t`'s own zone)
// to `t`, divided by 24 hours. Instants more than 100,000,000 days from the epoch give
// +-100,000,000, the bound of ToTime.
TDateTime TimeToTDateTime(const utils::Time& t);

}  // namespace basic

#endif  // BASIC_DAY_COUNT_H_
