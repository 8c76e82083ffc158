/*
 * Starts threads after asking an optional process-wide hook, and prepares each new thread before
 * its body runs.
 */
#include "platform/thread_start.h"

#include <atomic>
#include <system_error>

#include "platform/fault_dump.h"
#include "platform/throw_stack.h"

namespace platform {
namespace {

std::atomic<ThreadStartHook>& startHook() {
  static std::atomic<ThreadStartHook> hook{nullptr};
  return hook;
}

}  // namespace

std::thread StartThread(std::function<void()> body) {
  // Pairs with the release store in SetThreadStartHook.
  ThreadStartHook hook = startHook().load(std::memory_order_acquire);
  if (hook != nullptr && !hook()) {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                            "thread start refused");
  }
  return std::thread([body = std::move(body)] {
    // Must run on the new thread, as it touches that thread's own thread-local records.
    detail::PrepareThrowRecords();
    PrepareThreadForFaults();
    body();
  });
}

void SetThreadStartHook(ThreadStartHook hook) {
  startHook().store(hook, std::memory_order_release);
}

}  // namespace platform
