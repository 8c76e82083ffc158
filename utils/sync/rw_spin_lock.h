// RwSpinLock: a read-write lock for critical sections of a few instructions, such as linking a
// node into a queue. It spins briefly and then yields instead of sleeping in the kernel, which is
// where a contended blocking lock spends most of its time on such short sections.
#ifndef UTILS_SYNC_RW_SPIN_LOCK_H_
#define UTILS_SYNC_RW_SPIN_LOCK_H_

#include <atomic>
#include <cstdint>
#include <thread>

#include "utils/sync/cpu_hints.h"

namespace utils {

class RwSpinLock {
 public:
  void lock() {
    for (int spins = 0;; ++spins) {
      int32_t free = 0;
      if (state_.load(std::memory_order_relaxed) == 0 &&
          state_.compare_exchange_weak(free, kWriter, std::memory_order_acquire,
                                       std::memory_order_relaxed)) {
        return;
      }
      backoff(spins);
    }
  }
  void unlock() { state_.store(0, std::memory_order_release); }

  void lock_shared() {
    for (int spins = 0;; ++spins) {
      int32_t readers = state_.load(std::memory_order_relaxed);
      if (readers >= 0 &&
          state_.compare_exchange_weak(readers, readers + 1, std::memory_order_acquire,
                                       std::memory_order_relaxed)) {
        return;
      }
      backoff(spins);
    }
  }
  void unlock_shared() { state_.fetch_sub(1, std::memory_order_release); }

 private:
  static constexpr int32_t kWriter = -1;
  // Spins through a few hold times of the lock before it gives the processor away: giving it
  // away is a system call, which costs more than a hold.
  static void backoff(int spins) {
    if (spins < 64) {
      CpuRelax();
    } else {
      std::this_thread::yield();
    }
  }
  std::atomic<int32_t> state_{0};  // kWriter while written, else the number of readers
};

}  // namespace utils

#endif  // UTILS_SYNC_RW_SPIN_LOCK_H_
