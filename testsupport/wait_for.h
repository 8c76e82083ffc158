// WaitFor: the bounded wait of tests for a condition another thread brings about.
#ifndef TESTSUPPORT_WAIT_FOR_H_
#define TESTSUPPORT_WAIT_FOR_H_

#include <chrono>
#include <thread>

namespace testsupport {

// Waits until `done` holds, for at most `limit`; false when the time ran out.
template <typename Condition>
bool WaitFor(Condition done, std::chrono::seconds limit = std::chrono::seconds(10)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace testsupport

#endif  // TESTSUPPORT_WAIT_FOR_H_
