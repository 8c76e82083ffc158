/*
 * Checks the queue's order, its handling of empty values and its release of what it holds, then
 * puts it under load from several producers and consumers. The ownership tests queue copies of one
 * shared_ptr and read its use count, so a value kept alive by a node or a take shows up as an
 * extra hold. The threaded test encodes producer and sequence in one integer, which lets it check
 * loss, duplication and order after all threads have joined.
 */
#include "utils/sync/sync_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace utils {
namespace {

TEST(SyncQueueTest, EmptyQueuePopsNothing) {
  SyncQueue queue = NewSyncQueue();
  // The second round shows that popping an empty queue leaves it intact and its count at 0, not
  // below.
  for (int i = 0; i < 2; ++i) {
    auto [taken, value] = queue.Pop();
    EXPECT_FALSE(taken);
    EXPECT_TRUE(value.IsEmpty());
    EXPECT_EQ(queue.Count(), 0);
  }
}

TEST(SyncQueueTest, PopsInPushOrderAndKeepsEmptyValues) {
  SyncQueue queue = NewSyncQueue();
  auto object = std::make_shared<int>(7);
  const Values pushed = {"A", Any(), Any(object), 3};
  for (const Any& value : pushed) queue.Push(value);
  EXPECT_EQ(queue.Count(), 4);
  for (const Any& want : pushed) {
    auto [taken, value] = queue.Pop();
    EXPECT_TRUE(taken);  // the empty value too: it is a value like any other
    EXPECT_EQ(value, want);
  }
  EXPECT_FALSE(queue.Pop().taken);
  EXPECT_EQ(queue.Count(), 0);
}

TEST(SyncQueueTest, TakeAllTakesEveryValueInOrderAndLeavesTheQueueUsable) {
  SyncQueue queue = NewSyncQueue();
  EXPECT_EQ(queue.TakeAll().size(), 0);
  for (Any v : {Any("a"), Any(), Any(3)}) queue.Push(v);
  TakenValues taken = queue.TakeAll();
  EXPECT_EQ(taken.size(), 3);
  EXPECT_EQ(queue.Count(), 0);
  EXPECT_FALSE(queue.Pop().taken);
  // Pushed after the take: a queue of its own, not part of what was taken.
  queue.Push(Any("d"));
  queue.Push(Any("e"));
  Values out;
  // The later pushes of "d" and "e" must not appear here, because the taken chain was detached
  // before they were queued.
  for (Any value; taken.Next(value);) out.push_back(value);
  EXPECT_EQ(taken.size(), 0);
  EXPECT_EQ(out, (Values{Any("a"), Any(), Any(3)}));
  // The temporary result is destroyed unread at the end of this statement, which also releases "d"
  // and "e".
  EXPECT_EQ(queue.TakeAll().size(), 2);
  EXPECT_EQ(queue.Count(), 0);
}

TEST(SyncQueueTest, TakenValuesNotMovedOutAreReleasedWithTheTake) {
  auto object = std::make_shared<int>(1);
  SyncQueue queue = NewSyncQueue();
  for (int i = 0; i < 3; ++i) queue.Push(Any(object));
  {
    TakenValues taken = queue.TakeAll();
    Any first;
    ASSERT_TRUE(taken.Next(first));
    // The four holds are object itself, first, and the two values still in taken.
    EXPECT_EQ(object.use_count(), 4);
  }
  // Leaving the block dropped first and the two values never moved out, so only object remains.
  EXPECT_EQ(object.use_count(), 1);
}

TEST(SyncQueueTest, ReleasesValuesWhenPoppedAndWhenItEnds) {
  auto object = std::make_shared<int>(1);
  {
    SyncQueue queue = NewSyncQueue();
    queue.Push(Any(object));
    queue.Push(Any(object));
    queue.Pop();  // result dropped: neither the queue nor its recycled node keeps a hold
    // One hold is object and the other is the value still queued.
    EXPECT_EQ(object.use_count(), 2);
  }
  EXPECT_EQ(object.use_count(), 1);
}

// Producers push (producer, sequence) pairs while consumers pop until every value is taken: each
// value must come out exactly once, and each consumer sees one producer's values in push order.
TEST(SyncQueueTest, ManyProducersAndConsumers) {
  constexpr int kProducers = 4, kConsumers = 4, kPerProducer = 10000;
  constexpr int kTotal = kProducers * kPerProducer;
  SyncQueue queue = NewSyncQueue();
  std::atomic<int> popped{0};
  std::vector<std::vector<int64_t>> seen(kConsumers);
  std::vector<std::thread> threads;
  for (int c = 0; c < kConsumers; ++c) {
    threads.emplace_back([&, c] {
      // An empty queue does not mean the producers are done, so consumers go by the number of
      // values popped and yield when they find nothing.
      while (popped.load() < kTotal) {
        auto [taken, value] = queue.Pop();
        if (!taken) {
          std::this_thread::yield();
          continue;
        }
        // Each consumer appends only to its own vector, so no lock is needed until the main thread
        // reads them after the joins.
        seen[c].push_back(value.AsInt());
        ++popped;
      }
    });
  }
  for (int p = 0; p < kProducers; ++p) {
    threads.emplace_back([&, p] {
      // Producer 2 with sequence 5 pushes 20005, and the division below recovers 20005 / 10000 =
      // 2. Values are distinct and cover 0 to kTotal - 1.
      for (int i = 0; i < kPerProducer; ++i) queue.Push(int64_t{p} * kPerProducer + i);
    });
  }
  for (std::thread& thread : threads) thread.join();

  std::vector<int> times(kTotal, 0);
  for (const std::vector<int64_t>& values : seen) {
    // Starting at -1 lets producer 0's first value, 0, pass the strict comparison.
    std::vector<int64_t> last(kProducers, -1);
    for (int64_t v : values) {
      // The range is asserted before v is used as an index, since a failed ASSERT leaves the test.
      ASSERT_GE(v, 0);
      ASSERT_LT(v, kTotal);
      ++times[v];
      int64_t producer = v / kPerProducer;
      EXPECT_GT(v, last[producer]) << "out of order after " << last[producer];
      last[producer] = v;
    }
  }
  // A count of 0 means a lost value and 2 a duplicated one.
  for (int v = 0; v < kTotal; ++v) ASSERT_EQ(times[v], 1) << "value " << v;
  EXPECT_EQ(queue.Count(), 0);
  EXPECT_FALSE(queue.Pop().taken);
}

}  // namespace
}  // namespace utils
