/*
 * Keeps each switch in a function-local static, so even a caller running during static
 * initialization finds the default set.
 */
#include "utils/core/switches.h"

namespace utils {

std::atomic<int>& DebugMode() {
  static std::atomic<int> mode{1};
  return mode;
}

std::atomic<bool>& CatchFailures() {
  static std::atomic<bool> on{true};
  return on;
}

}  // namespace utils
