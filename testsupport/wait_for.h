// WaitFor: the bounded wait of tests for a condition another thread brings about.
#ifndef TESTSUPPORT_WAIT_FOR_H_
#define TESTSUPPORT_WAIT_FOR_H_

#include <chrono>
#include <thread>

namespace testsupport {

// Waits until `done` holds, for at most ten seconds; false when the time ran out.
template <typename Condition>
bool WaitFor(Condition done) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace testsupport

#endif  // TESTSUPPORT_WAIT_FOR_H_
