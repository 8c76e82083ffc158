// Thread ids, call-stack records and atomic time stamps of the task pool.
#include "utils/task/task_trace.h"

#include "platform/platform.h"
#include "utils/text/date_text.h"

namespace utils {

Result<uint64_t> GetCurrentThreadID() {
  // Relaxed order is enough, since ids need only be distinct and the counter orders nothing else.
  // It starts at 1, so the first thread to ask gets 1.
  static std::atomic<uint64_t> next{1};
  thread_local const uint64_t id = next.fetch_add(1, std::memory_order_relaxed);
  return {id, Error()};
}

std::string GetCallStack() { return platform::StackTrace(1); }

void TaskCallStack::Capture(bool stamped) {
  stamped_ = stamped;
  unix_nanos_ = stamped ? Time::NowUnixNanos() : 0;
  frame_count_ = platform::CaptureStackFramesQuick(frames_.data(), kFrames, 1);
  // String returns a non-empty text first, so one left from an earlier SetText would hide the
  // frames just captured.
  text_.clear();
}

void TaskCallStack::SetText(std::string text) {
  // With the stamp and the frames dropped, setting an empty text makes empty() true again.
  stamped_ = false;
  unix_nanos_ = 0;
  frame_count_ = 0;
  text_ = std::move(text);
}

std::string TaskCallStack::String() const {
  if (!text_.empty()) return text_;
  std::string stack = platform::StackFramesText(std::span(frames_.data(), frame_count_));
  if (!stamped_) return stack;
  return "[" + DateTimeString(Time::FromUnixNanos(unix_nanos_, Location::Local())) + "]" + stack;
}

void AtomicTime::StoreNow() { nanos_.store(Time::NowUnixNanos(), std::memory_order_relaxed); }

void AtomicTime::StoreCoarseNow() {
  nanos_.store(platform::CoarseUnixNanos(), std::memory_order_relaxed);
}

void AtomicTime::Store(const Time& t) {
  // 0 stands for the zero time, which Load turns back into Time(), so a time exactly at the 1970
  // epoch also reads back as zero.
  nanos_.store(t.IsZero() ? 0 : t.UnixNanos(), std::memory_order_relaxed);
}

Time AtomicTime::Load() const {
  const int64_t nanos = nanos_.load(std::memory_order_relaxed);
  return nanos == 0 ? Time() : Time::FromUnixNanos(nanos, Location::Local());
}

double AtomicTime::SecondsAgo() const {
  return static_cast<double>(Time::NowUnixNanos() - nanos_.load(std::memory_order_relaxed)) / 1e9;
}

}  // namespace utils
