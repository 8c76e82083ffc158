// Helpers shared by the task pool's own source files; not for use outside utils/task.
#ifndef UTILS_TASK_TASK_INTERNAL_H_
#define UTILS_TASK_TASK_INTERNAL_H_

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>

#include "utils/core/switches.h"
#include "utils/task/task_trace.h"

namespace utils {

class MultiGroupTask;

namespace task_internal {

inline void writeStderr(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

inline bool debugOn() { return DebugMode().load(std::memory_order_relaxed) == 1; }

inline uint64_t threadId() { return GetCurrentThreadID().value; }

// The pool whose tasks the calling thread runs (a worker's, or Stop's drain), so that Stop from
// inside a task never waits for the thread it runs on.
inline thread_local const MultiGroupTask* runningPool = nullptr;

class RunningPool {
 public:
  explicit RunningPool(const MultiGroupTask* pool) : saved_(runningPool) { runningPool = pool; }
  ~RunningPool() { runningPool = saved_; }
  RunningPool(const RunningPool&) = delete;
  RunningPool& operator=(const RunningPool&) = delete;

 private:
  const MultiGroupTask* saved_;
};

}  // namespace task_internal
}  // namespace utils

#endif  // UTILS_TASK_TASK_INTERNAL_H_
