#ifndef UTILS_CORE_ROUND64_H_
#define UTILS_CORE_ROUND64_H_

namespace utils {

// `value` rounded to `places` decimals (negative places round to tens, hundreds, ...), halves away
// from zero. The rounding acts on value × 10^places as a double, so a decimal 5 at the cut may go
// either way. Places outside -323 … 308 give NaN.
double Round64(double value, int places);

}  // namespace utils

#endif  // UTILS_CORE_ROUND64_H_
