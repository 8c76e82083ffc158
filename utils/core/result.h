// Result<T>: what an operation gives back together with its error value.
#ifndef UTILS_CORE_RESULT_H_
#define UTILS_CORE_RESULT_H_

#include "utils/core/error.h"

namespace utils {

// The value is meaningful as the operation documents it, also beside an error (a count of what
// was done before the failure, for one). Read it with a structured binding:
// `auto [value, err] = Operation();`.
template <class T>
struct [[nodiscard]] Result {
  T value{};
  Error err;
};

}  // namespace utils

#endif  // UTILS_CORE_RESULT_H_
