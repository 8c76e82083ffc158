/*
 * Tests the bound, removal reports, walks and callbacks of the list. The fixture collects each
 * reported entry in removed_, and numbered entries let a test compare what is still held and what
 * was removed with plain ranges. The last test checks the same accounting with several threads
 * pushing at once.
 */
#include "utils/sync/sync_cycle_list.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace utils {
namespace {

// A list whose removal reports are collected.
class SyncCycleListTest : public testing::Test {
 protected:
  void SetUp() override {
    list_->OnRemoveEvent = [this](const Values& entry) {
      // Reports run on the pushing threads without the list's lock, so concurrent trims can get
      // here together.
      std::lock_guard<std::mutex> guard(mu_);
      removed_.push_back(entry);
    };
  }
  std::vector<Values> Entries() {
    std::vector<Values> entries;
    list_->Range([&](const Values& entry) {
      entries.push_back(entry);
      return true;
    });
    return entries;
  }
  // Entry i as pushed by PushNumbered: {"entry", i, i * i}.
  static Values Numbered(int i) { return {"entry", i, i * i}; }
  void PushNumbered(int from, int to) {
    for (int i = from; i <= to; ++i) list_->Push(Numbered(i));
  }
  static std::vector<Values> NumberedRange(int from, int to) {
    std::vector<Values> entries;
    for (int i = from; i <= to; ++i) entries.push_back(Numbered(i));
    return entries;
  }

  std::unique_ptr<SyncCycleList> list_ = NewSyncCycleList();
  std::mutex mu_;
  std::vector<Values> removed_;  // guarded by mu_
};

TEST_F(SyncCycleListTest, KeepsTheNewestAndReportsTheOldestInOrder) {
  EXPECT_EQ(list_->max_size.load(), 1024);
  list_->ConfigMaxSize(20);
  PushNumbered(1, 25);
  EXPECT_EQ(Entries(), NumberedRange(6, 25));
  EXPECT_EQ(removed_, NumberedRange(1, 5));
}

TEST_F(SyncCycleListTest, NoBoundForZeroOrNegativeMaxSize) {
  constexpr int kMore = SyncCycleList::kDefaultMaxSize + 5;
  list_->ConfigMaxSize(0);
  PushNumbered(1, kMore);
  list_->ConfigMaxSize(-1);
  PushNumbered(kMore + 1, kMore + 5);
  EXPECT_EQ(Entries(), NumberedRange(1, kMore + 5));
  EXPECT_TRUE(removed_.empty());
}

TEST_F(SyncCycleListTest, LoweringTheBoundTrimsOnTheNextPush) {
  PushNumbered(1, 10);
  list_->ConfigMaxSize(3);
  EXPECT_EQ(Entries().size(), 10u);
  EXPECT_TRUE(removed_.empty());
  // The push makes 11 entries against a bound of 3, so this one call trims eight of them, 1 to 8.
  PushNumbered(11, 11);
  EXPECT_EQ(Entries(), NumberedRange(9, 11));
  EXPECT_EQ(removed_, NumberedRange(1, 8));
}

TEST_F(SyncCycleListTest, RemoveFirstReturnsAndReportsTheOldest) {
  auto [none, empty] = list_->RemoveFirst();
  EXPECT_FALSE(none);
  EXPECT_TRUE(empty.empty());
  EXPECT_TRUE(removed_.empty());

  // An entry without values must still come back as removed, unlike the empty list above.
  list_->Push({});
  PushNumbered(1, 1);
  for (const Values& want : {Values{}, Numbered(1)}) {
    auto [removed, entry] = list_->RemoveFirst();
    EXPECT_TRUE(removed);
    EXPECT_EQ(entry, want);
  }
  EXPECT_EQ(removed_, (std::vector<Values>{{}, Numbered(1)}));
  EXPECT_FALSE(list_->RemoveFirst().removed);
}

TEST_F(SyncCycleListTest, RangeStopsAtTheFirstFalse) {
  int calls = 0;
  auto stopAtThird = [&](const Values&) { return ++calls < 3; };
  EXPECT_EQ(list_->Range(stopAtThird), 0);
  EXPECT_EQ(calls, 0);
  PushNumbered(1, 5);
  // The third call returns false and is counted, so two of the five entries are never visited.
  EXPECT_EQ(list_->Range(stopAtThird), 3);
  EXPECT_EQ(calls, 3);
}

// Callbacks run with no lock held, so they may call back into the list.
TEST_F(SyncCycleListTest, CallbacksMayUseTheList) {
  list_->ConfigMaxSize(2);
  size_t seenByRemoval = 0;
  list_->OnRemoveEvent = [&](const Values&) { seenByRemoval = Entries().size(); };
  // The third push brings the list to 3 entries; the oldest is unlinked before the report, so the
  // callback counts 2.
  PushNumbered(1, 3);
  EXPECT_EQ(seenByRemoval, 2u);

  // The walk sees 2 and 3. Pushing 2 again leaves 3, 2 and pushing 3 leaves 2, 3, so the list ends
  // as it began, and the two calls show that the added entries were not visited.
  EXPECT_EQ(list_->Range([&](const Values& entry) {
    list_->Push(entry);  // trims the oldest too, outside the walk's snapshot
    return true;
  }),
            2);
  EXPECT_EQ(Entries(), NumberedRange(2, 3));
}

// Threads push (thread, sequence) entries into a small list: every entry is either reported
// removed or still held, exactly once, and trimming never takes the list below its bound.
TEST_F(SyncCycleListTest, ConcurrentPushesWithTrimming) {
  constexpr int kThreads = 4, kPerThread = 2000, kBound = 50;
  list_->ConfigMaxSize(kBound);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) list_->Push({t, i});
    });
  }
  for (std::thread& thread : threads) thread.join();

  std::vector<Values> held = Entries();
  // Each push trims until it sees at most 50 entries, so once all threads are joined, exactly 50
  // of the 8000 remain.
  EXPECT_EQ(held.size(), size_t{kBound});
  std::vector<int> times(kThreads * kPerThread, 0);
  for (const std::vector<Values>* entries : {&held, &removed_}) {
    for (const Values& entry : *entries) {
      ASSERT_EQ(entry.size(), 2u);
      // Gives each pushed pair its own slot: thread 2, sequence 5 counts in slot 4005. A lost
      // entry leaves 0 there, and one both held and reported leaves 2.
      ++times[entry[0].AsInt() * kPerThread + entry[1].AsInt()];
    }
  }
  for (size_t i = 0; i < times.size(); ++i) ASSERT_EQ(times[i], 1) << "entry " << i;
}

}  // namespace
}  // namespace utils
