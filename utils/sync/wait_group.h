// WaitGroup: waits for a set of units of work to finish.
#ifndef UTILS_SYNC_WAIT_GROUP_H_
#define UTILS_SYNC_WAIT_GROUP_H_

#include <condition_variable>
#include <mutex>

namespace utils {

class WaitGroup {
 public:
  // Adds `delta` (may be negative) to the count of running units.
  void Add(int delta) {
    std::lock_guard<std::mutex> lock(mu_);
    count_ += delta;
    if (count_ <= 0) done_.notify_all();
  }
  void Done() { Add(-1); }
  // Returns once the count is 0.
  void Wait() {
    std::unique_lock<std::mutex> lock(mu_);
    done_.wait(lock, [this] { return count_ <= 0; });
  }

 private:
  std::mutex mu_;
  std::condition_variable done_;
  int count_ = 0;  // guarded by mu_
};

}  // namespace utils

#endif  // UTILS_SYNC_WAIT_GROUP_H_
