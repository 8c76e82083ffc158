#ifndef UTILS_CORE_STR_TO_INT_H_
#define UTILS_CORE_STR_TO_INT_H_

#include <string_view>

namespace utils {

// `text` as a decimal integer (an optional sign, then digits) in the signed 32-bit range, or
// `def` when it is not such a number.
int StrToIntDef(std::string_view text, int def);

}  // namespace utils

#endif  // UTILS_CORE_STR_TO_INT_H_
