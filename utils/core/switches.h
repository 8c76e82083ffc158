// Process-wide switches of the support library, set at start and only read afterwards.
#ifndef UTILS_CORE_SWITCHES_H_
#define UTILS_CORE_SWITCHES_H_

#include <atomic>

namespace utils {

// 1 (the default): the task pool keeps call stacks and trace lines.
std::atomic<int>& DebugMode();
// true (the default): background units of work run under the crash handler.
std::atomic<bool>& CatchFailures();

}  // namespace utils

#endif  // UTILS_CORE_SWITCHES_H_
