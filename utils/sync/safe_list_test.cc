/*
 * Tests the list through ForEach, with Collect copying each walk into a plain vector for
 * comparison. The cases go from insertion order, through a visitor that appends to the list it
 * walks, to adders and walkers running together past the initial room of 1024, so that walks also
 * overlap the switch to a larger array.
 */
#include "utils/sync/safe_list.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace utils {
namespace {

Values Collect(const SafeList& list) {
  Values values;
  list.ForEach([&](const Any& v) { values.push_back(v); });
  return values;
}

TEST(SafeListTest, ForEachVisitsInInsertionOrder) {
  SafeList list = NewSafeList();
  EXPECT_TRUE(Collect(list).empty());
  EXPECT_GE(list.list->capacity(), 1024u);
  const Values added = {"w1", 2, Any(), "w1"};
  for (const Any& v : added) list.Add(v);
  EXPECT_EQ(Collect(list), added);
}

TEST(SafeListTest, ForEachMayAddWithoutVisitingTheAddedValues) {
  SafeList list = NewSafeList();
  list.Add(1);
  list.Add(2);
  Values visited;
  list.ForEach([&](const Any& v) {
    visited.push_back(v);
    list.Add(v.AsInt() * 10);  // would deadlock if the walk held the lock
  });
  EXPECT_EQ(visited, (Values{1, 2}));
  EXPECT_EQ(Collect(list), (Values{1, 2, 10, 20}));
}

// Walks running beside adders see growing prefixes of the list, each adder's values in order.
TEST(SafeListTest, ConcurrentAddsAndWalks) {
  constexpr int kAdders = 2, kWalkers = 2, kPerAdder = 2000;
  SafeList list = NewSafeList();
  std::atomic<int> addersDone{0};
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int a = 0; a < kAdders; ++a) {
    threads.emplace_back([&, a] {
      for (int i = 0; i < kPerAdder; ++i) list.Add(int64_t{a} * kPerAdder + i);
      ++addersDone;
    });
  }
  for (int w = 0; w < kWalkers; ++w) {
    threads.emplace_back([&] {
      size_t before = 0;
      bool last = false;
      while (!last) {
        // Read before the walk, so a walk that starts after both adders finished is the last one
        // and must see all 4000 values. Read afterwards, it could end the loop on a walk that
        // missed the final adds.
        last = addersDone.load() == kAdders;
        std::vector<int64_t> next(kAdders);
        for (int a = 0; a < kAdders; ++a) next[a] = int64_t{a} * kPerAdder;
        size_t count = 0;
        list.ForEach([&](const Any& v) {
          // Each value names its adder and position: 2005 / 2000 gives adder 1, whose sixth value
          // it is. A gap, repeat or swap breaks the expected sequence.
          int64_t adder = v.AsInt() / kPerAdder;
          if (v.AsInt() != next[adder]) ++failures;
          next[adder] = v.AsInt() + 1;
          ++count;
        });
        if (count < before) ++failures;
        before = count;
      }
      if (before != size_t{kAdders * kPerAdder}) ++failures;
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
}  // namespace utils
