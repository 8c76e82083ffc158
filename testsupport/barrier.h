// Barrier: lets a fixed number of threads meet, round after round, to start racing together.
// Made of a mutex and a condition variable: the standard library's std::barrier and std::latch
// can miss a wake-up with the GCC 12 library on systems without a futex (MinGW-w64), which hangs
// a test under Wine.
#ifndef TESTSUPPORT_BARRIER_H_
#define TESTSUPPORT_BARRIER_H_

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <utility>

namespace testsupport {

class Barrier {
 public:
  // `completion` runs once per round, in the last thread to arrive, before any thread goes on.
  explicit Barrier(int count, std::function<void()> completion = {})
      : count_(count), completion_(std::move(completion)) {}

  void ArriveAndWait() {
    std::unique_lock<std::mutex> lock(mu_);
    const uint64_t round = round_;
    if (++arrived_ == count_) {
      if (completion_) completion_();
      arrived_ = 0;
      ++round_;
      all_arrived_.notify_all();
      return;
    }
    all_arrived_.wait(lock, [&] { return round_ != round; });
  }

 private:
  std::mutex mu_;
  std::condition_variable all_arrived_;
  const int count_;
  int arrived_ = 0;
  uint64_t round_ = 0;
  std::function<void()> completion_;
};

}  // namespace testsupport

#endif  // TESTSUPPORT_BARRIER_H_
