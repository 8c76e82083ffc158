// What tasks and channels record about where and when: the calling thread's numeric id, call
// stacks, and time stamps that any thread writes and reads without a lock.
#ifndef UTILS_TASK_TASK_TRACE_H_
#define UTILS_TASK_TASK_TRACE_H_

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <utility>

#include "utils/core/error.h"
#include "utils/core/result.h"
#include "utils/text/time.h"

namespace utils {

// The calling thread's numeric id: handed out from a process-wide counter on the thread's first
// call and kept for its life, so it differs between live threads. The error is always empty.
Result<uint64_t> GetCurrentThreadID();

// Text of the calling thread's current call stack, one frame per line, innermost first.
[[gnu::noinline]] std::string GetCallStack();

// Where a task was posted from or refused at. Recording keeps the moment and the innermost
// kFrames raw stack frames only, in the record itself: the text is made when it is shown, and a
// post allocates nothing to record (a buffer allocated by the poster and freed by the worker
// that ends the task would cost more than the walk).
class TaskCallStack {
 public:
  TaskCallStack() = default;
  // Not copied: records travel by reference, and a copy would read frames never set.
  TaskCallStack(const TaskCallStack&) = delete;
  TaskCallStack& operator=(const TaskCallStack&) = delete;

  // Records the caller's stack (without the frames of this call), stamped with the current time
  // when `stamped`.
  [[gnu::noinline]] void Capture(bool stamped);
  // Replaces the content with a ready text.
  void SetText(std::string text);
  bool empty() const { return frame_count_ == 0 && text_.empty() && !stamped_; }
  // "[YYYY-MM-DD hh:mm:ss]" (local time) for a stamped record, followed by the stack text; the
  // ready text when one was set; "" when nothing was recorded.
  std::string String() const;

 private:
  static constexpr int kFrames = 32;

  bool stamped_ = false;
  int frame_count_ = 0;
  int64_t unix_nanos_ = 0;
  std::string text_;
  // Only the first frame_count_ are set; last, so that a record that never captures never
  // touches their cache lines (NewMultiGroupTaskRec leaves them unzeroed).
  std::array<void*, kFrames> frames_;
};

// A time stamp that any thread writes and reads without a lock: nanoseconds since 1970 UTC, 0 for
// the zero time.
class AtomicTime {
 public:
  void StoreNow();
  // Stores the current time of the coarse clock (a few milliseconds' resolution): for stamps
  // written on every push or pop.
  void StoreCoarseNow();
  void Store(const Time& t);
  // The stored time in the local zone, or the zero time.
  Time Load() const;
  bool IsZero() const { return nanos_.load(std::memory_order_relaxed) == 0; }
  // Seconds from the stored time to now (meaningless for the zero time).
  double SecondsAgo() const;

 private:
  std::atomic<int64_t> nanos_{0};
};

}  // namespace utils

#endif  // UTILS_TASK_TASK_TRACE_H_
