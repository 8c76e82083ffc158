// Starting background threads, with a seam for tests: a hook can make a start fail the way the
// system does when it has no thread or memory to give.
#ifndef PLATFORM_THREAD_START_H_
#define PLATFORM_THREAD_START_H_

#include <functional>
#include <thread>

namespace platform {

// Starts a thread running `body`. Throws std::system_error (resource_unavailable_try_again) when
// the system cannot start one, or when the start hook refuses.
std::thread StartThread(std::function<void()> body);

// The start hook: called before every StartThread; returning false makes that start fail. Null
// (the default) lets every start through. For tests only; set it while no thread starts.
using ThreadStartHook = bool (*)();
void SetThreadStartHook(ThreadStartHook hook);

}  // namespace platform

#endif  // PLATFORM_THREAD_START_H_
