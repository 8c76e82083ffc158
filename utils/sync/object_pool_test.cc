#include "utils/sync/object_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace utils {
namespace {

// Counts the objects alive, so that a test sees which ones the pool dropped.
struct Counted {
  static inline std::atomic<int> alive{0};
  Counted() { alive.fetch_add(1); }
  ~Counted() { alive.fetch_sub(1); }
  int value = 0;
};

using Pool = ObjectPool<std::unique_ptr<Counted>, 4>;

TEST(ObjectPoolTest, HandsBackWhatWasGivenBackAndNothingWhenEmpty) {
  Pool pool;
  EXPECT_EQ(pool.Take(), nullptr);
  auto object = std::make_unique<Counted>();
  Counted* given = object.get();
  pool.GiveBack(std::move(object));
  std::unique_ptr<Counted> again = pool.Take();
  EXPECT_EQ(again.get(), given);
  EXPECT_EQ(pool.Take(), nullptr);
}

TEST(ObjectPoolTest, KeepsNoMoreThanItsLimitAndDropsTheRest) {
  const int before = Counted::alive.load();
  {
    Pool pool;
    for (int i = 0; i < 10; ++i) pool.GiveBack(std::make_unique<Counted>());
    EXPECT_EQ(pool.KeptCount(), Pool::kLimit);
    EXPECT_EQ(Counted::alive.load() - before, static_cast<int>(Pool::kLimit));

    // Batches obey the same bound, and keep the last `keep` objects with the giver.
    std::vector<std::unique_ptr<Counted>> batch;
    pool.TakeBatch(batch, 3);
    EXPECT_EQ(batch.size(), 3u);
    EXPECT_EQ(pool.KeptCount(), 1u);
    for (int i = 0; i < 5; ++i) batch.push_back(std::make_unique<Counted>());
    Counted* last = batch.back().get();
    pool.GiveBackAllBut(batch, 1);
    ASSERT_EQ(batch.size(), 1u);
    EXPECT_EQ(batch.front().get(), last);
    EXPECT_EQ(pool.KeptCount(), Pool::kLimit);
    EXPECT_EQ(Counted::alive.load() - before, static_cast<int>(Pool::kLimit) + 1);
    pool.TakeBatch(batch, 100);
    EXPECT_EQ(batch.size(), 1 + Pool::kLimit);
    EXPECT_EQ(pool.KeptCount(), 0u);
  }
  EXPECT_EQ(Counted::alive.load(), before);
}

TEST(ObjectPoolTest, ObjectsMadeOnOneThreadAreReusedOnAnother) {
  // A producer makes objects and a consumer gives them back, as the logger's and the task pool's
  // records go: every object the producer takes is one the pool kept, or a new one.
  ObjectPool<std::shared_ptr<Counted>, 64> pool;
  const int before = Counted::alive.load();
  std::atomic<bool> done{false};
  std::atomic<size_t> published{0};
  constexpr int kRounds = 20000;
  std::vector<std::shared_ptr<Counted>> slots(kRounds);
  std::thread giver([&] {
    for (size_t next = 0; next < static_cast<size_t>(kRounds);) {
      if (next < published.load(std::memory_order_acquire)) {
        slots[next]->value = 0;
        pool.GiveBack(std::move(slots[next++]));
      } else if (done.load()) {
        break;
      } else {
        std::this_thread::yield();
      }
    }
  });
  for (int i = 0; i < kRounds; ++i) {
    std::shared_ptr<Counted> object = pool.Take();
    if (object) {
      EXPECT_EQ(object->value, 0);  // given back, and reset by the giver
    } else {
      object = std::make_shared<Counted>();
    }
    object->value = i + 1;
    slots[i] = std::move(object);
    published.store(i + 1, std::memory_order_release);
  }
  done.store(true);
  giver.join();
  EXPECT_LE(pool.KeptCount(), 64u);
  EXPECT_EQ(Counted::alive.load() - before, static_cast<int>(pool.KeptCount()));
}

}  // namespace
}  // namespace utils
