// Helpers shared by the task pool's own source files; not for use outside utils/task.
#ifndef UTILS_TASK_TASK_INTERNAL_H_
#define UTILS_TASK_TASK_INTERNAL_H_

#include <atomic>
#include <cstdint>
#include <string>

#include "utils/core/scope_exit.h"
#include "utils/core/switches.h"
#include "utils/task/task_trace.h"

namespace utils {

class MultiGroupTask;

namespace task_internal {

inline bool debugOn() { return DebugMode().load(std::memory_order_relaxed) == 1; }

inline uint64_t threadId() { return GetCurrentThreadID().value; }

// The pool whose tasks the calling thread runs (a worker's, or Stop's drain), so that Stop from
// inside a task never waits for the thread it runs on.
inline thread_local const MultiGroupTask* runningPool = nullptr;

// Makes `pool` the calling thread's running pool until the scope ends.
inline auto enterRunningPool(const MultiGroupTask* pool) {
  const MultiGroupTask* saved = runningPool;
  runningPool = pool;
  return ScopeExit([saved] { runningPool = saved; });
}

}  // namespace task_internal
}  // namespace utils

#endif  // UTILS_TASK_TASK_INTERNAL_H_
