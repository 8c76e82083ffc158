/*
 * Checks the reader-writer contract through the standard lock guards: two writers keep a pair of
 * counters equal while two readers look for a moment when they differ.
 */
#include "utils/sync/rw_spin_lock.h"

#include <gtest/gtest.h>

#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

namespace utils {
namespace {

TEST(RwSpinLockTest, WritersExcludeEveryoneReadersShare) {
  RwSpinLock lock;
  int64_t a = 0, b = 0;  // guarded by lock; always equal outside a writer
  std::atomic<int> torn{0};
  std::vector<std::thread> threads;
  for (int w = 0; w < 2; ++w) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        std::unique_lock<RwSpinLock> guard(lock);
        ++a;
        ++b;
      }
    });
  }
  for (int r = 0; r < 2; ++r) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        std::shared_lock<RwSpinLock> guard(lock);
        if (a != b) ++torn;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(a, 40000);
  EXPECT_EQ(b, 40000);
  EXPECT_EQ(torn, 0);

  // Two readers hold the lock at once.
  std::shared_lock<RwSpinLock> first(lock);
  // The join returns only if the second reader gets in while `first` is still held; if readers
  // excluded each other, the test would hang here.
  std::thread([&] { std::shared_lock<RwSpinLock> second(lock); }).join();
}

}  // namespace
}  // namespace utils
