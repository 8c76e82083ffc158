#include "utils/sync/node_pool.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <thread>
#include <vector>

#include "testsupport/barrier.h"

namespace utils {
namespace {

TEST(NodePoolTest, HandsOutFreshThenReusedNodes) {
  NodePool pool;
  DLinkNode* fresh = pool.Take();
  EXPECT_EQ(fresh->poolflag.load(), kNodeInPool);
  EXPECT_TRUE(fresh->Value.IsEmpty());
  EXPECT_EQ(fresh->pre, nullptr);
  EXPECT_EQ(fresh->next, nullptr);

  // A node given back is what the next taker gets, emptied: pushes on a busy queue reuse nodes.
  fresh->Value = "held";
  pool.GiveBack(fresh);
  DLinkNode* again = pool.Take();
  EXPECT_EQ(again, fresh);
  EXPECT_TRUE(again->Value.IsEmpty());
  EXPECT_EQ(again->next, nullptr);

  // Beyond its bound the pool frees what it is given (LeakSanitizer checks the rest is freed).
  std::vector<DLinkNode*> many;
  for (int i = 0; i < NodePool::kMaxFreeNodes + 10; ++i) many.push_back(pool.Take());
  for (DLinkNode* node : many) pool.GiveBack(node);
  pool.GiveBack(again);
}

TEST(NodePoolTest, Release2PoolGivesBackOnceAndNeverASentinel) {
  std::unique_ptr<DLinkNode> sentinel = NewDlinknode("fixHead");
  EXPECT_FALSE(sentinel->release2Pool());
  EXPECT_EQ(sentinel->poolflag.load(), kNodeNotPooled);

  DLinkNode* node = NewDlinknodeFromPool("v");
  EXPECT_EQ(node->poolflag.load(), kNodeInUse);
  EXPECT_EQ(node->Value, Any("v"));
  EXPECT_TRUE(node->release2Pool());
  EXPECT_FALSE(node->release2Pool());

  // Had the node gone back twice, the pool would now hand it out twice.
  DLinkNode* first = NewDlinknodeFromPool(1);
  DLinkNode* second = NewDlinknodeFromPool(2);
  EXPECT_NE(first, second);
  EXPECT_EQ(first->Value, Any(1));
  first->release2Pool();
  second->release2Pool();
}

TEST(NodePoolTest, ContendedTakersNeverShareANode) {
  constexpr int kThreads = 4, kRounds = 2000, kBatch = 8;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &failures] {
      std::array<DLinkNode*, kBatch> held;
      for (int round = 0; round < kRounds; ++round) {
        for (int i = 0; i < kBatch; ++i) {
          held[i] = NewDlinknodeFromPool(int64_t{t} << 32 | (round * kBatch + i));
        }
        std::this_thread::yield();
        // A node handed to two takers would carry the other taker's value (and race under
        // ThreadSanitizer).
        for (int i = 0; i < kBatch; ++i) {
          if (!(held[i]->Value == Any(int64_t{t} << 32 | (round * kBatch + i)))) ++failures;
          if (!held[i]->release2Pool()) ++failures;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
}

TEST(NodePoolTest, RacingGiveBacksOfOneNodeSucceedOnce) {
  constexpr int kThreads = 4, kRounds = 300;
  DLinkNode* shared = nullptr;
  int round = 0;
  std::atomic<int> givenBack{0};
  // Between rounds one thread checks the round just run and takes the next node to fight over.
  testsupport::Barrier sync(kThreads, [&] {
    if (round > 0) {
      EXPECT_EQ(givenBack.exchange(0), 1) << "round " << round;
    }
    shared = ++round <= kRounds ? NewDlinknodeFromPool(round) : nullptr;
  });
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (;;) {
        sync.ArriveAndWait();
        DLinkNode* node = shared;
        if (node == nullptr) break;
        if (node->release2Pool()) ++givenBack;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
}

}  // namespace
}  // namespace utils
