/*
 * Exercises the ring on one thread for order, capacity and reuse of cells, then with producers and
 * consumers racing. TryPush and TryPop return false instead of waiting, so the racing threads
 * yield and retry. A tally per value exposes a lost value as 0 and a repeated one as 2.
 */
#include "utils/sync/bounded_ring.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace utils {
namespace {

TEST(BoundedRingTest, FirstInFirstOutUpToItsCapacity) {
  BoundedRing<std::unique_ptr<int>> ring(3);  // rounded up to 4
  // Later laps reuse the cells: popping position 0 sets its cell's sequence number to 4, which is
  // what the push at position 4 expects.
  for (int lap = 0; lap < 3; ++lap) {
    for (int i = 0; i < 4; ++i) {
      auto value = std::make_unique<int>(i);
      ASSERT_TRUE(ring.TryPush(value));
      EXPECT_EQ(value, nullptr);
    }
    auto extra = std::make_unique<int>(9);
    EXPECT_FALSE(ring.TryPush(extra));
    EXPECT_NE(extra, nullptr);  // a refused value stays with the caller
    for (int i = 0; i < 4; ++i) {
      std::unique_ptr<int> out;
      ASSERT_TRUE(ring.TryPop(out));
      EXPECT_EQ(*out, i);
    }
    std::unique_ptr<int> none;
    EXPECT_FALSE(ring.TryPop(none));
  }
}

// Producers and consumers race on a small ring: every value pushed is popped exactly once.
TEST(BoundedRingTest, ManyProducersAndConsumersLoseAndRepeatNothing) {
  constexpr int kProducers = 3, kConsumers = 3, kPerProducer = 20000;
  BoundedRing<int> ring(8);
  std::vector<std::atomic<int>> seen(kProducers * kPerProducer);
  std::atomic<int> popped{0};
  std::vector<std::thread> threads;
  for (int p = 0; p < kProducers; ++p) {
    threads.emplace_back([&, p] {
      for (int i = 0; i < kPerProducer; ++i) {
        // Gives each producer its own range, so no two push the same number: producer 1 pushes
        // 20000 to 39999.
        int value = p * kPerProducer + i;
        while (!ring.TryPush(value)) std::this_thread::yield();
      }
    });
  }
  for (int c = 0; c < kConsumers; ++c) {
    threads.emplace_back([&] {
      int value;
      // An empty ring does not mean the end, as producers may still be running; only the shared
      // count reaching 60000 does.
      while (popped.load() < kProducers * kPerProducer) {
        if (ring.TryPop(value)) {
          seen[value].fetch_add(1);
          popped.fetch_add(1);
        } else {
          std::this_thread::yield();
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (size_t i = 0; i < seen.size(); ++i) ASSERT_EQ(seen[i].load(), 1) << i;
}

}  // namespace
}  // namespace utils
