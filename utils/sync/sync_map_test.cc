/*
 * Exercises SyncMap through its public calls, first on one thread and then under contention. The
 * single-threaded tests fix what each operation returns and how a walk visits entries, stops early
 * and copes with a visitor that changes the map. The threaded tests let workers race on the same
 * keys, or change entries while the main thread walks, and then check properties that hold
 * whatever the interleaving: one winner per key, and no stable entry missed or repeated.
 */
#include "utils/sync/sync_map.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "utils/core/any.h"

namespace utils {
namespace {

using AnyMap = SyncMap<Any, int, AnyHash>;

TEST(SyncMapTest, LoadStoreLoadOrStoreDelete) {
  AnyMap map;
  EXPECT_EQ(SyncMapLength(map), 0);
  EXPECT_FALSE(map.Load("a").has_value());

  map.Store("a", 1);
  map.Store(Any(int64_t{1}), 2);  // an integer key is not the text "1"
  map.Store(Any("1"), 3);
  EXPECT_EQ(map.Load("a"), 1);
  // The key was stored as an int64_t and is looked up as an int, so the two must hash and compare
  // alike.
  EXPECT_EQ(map.Load(Any(1)), 2);
  EXPECT_EQ(map.Load("1"), 3);
  map.Store("a", 4);  // replaces
  EXPECT_EQ(map.Load("a"), 4);
  // Replacing "a" adds no entry, which leaves "a", the integer 1 and the text "1".
  EXPECT_EQ(SyncMapLength(map), 3);

  EXPECT_EQ(map.LoadOrStore("a", 9), std::make_pair(4, true));   // present: the old value wins
  EXPECT_EQ(map.LoadOrStore("b", 5), std::make_pair(5, false));  // absent: stored
  EXPECT_EQ(map.Load("b"), 5);

  EXPECT_TRUE(map.Delete("a"));
  EXPECT_FALSE(map.Delete("a"));
  EXPECT_FALSE(map.Load("a").has_value());
  EXPECT_EQ(SyncMapLength(map), 3);
}

TEST(SyncMapTest, RangeVisitsEveryEntryOnceAndStopsWhenAsked) {
  AnyMap map;
  for (int i = 0; i < 100; ++i) map.Store(Any(i), i * 10);
  std::map<int64_t, int> seen;
  map.Range([&](const Any& key, int value) {
    // A new key starts at 0 in the map, so the value ends as the number of visits to that key.
    ++seen[key.AsInt()];
    EXPECT_EQ(value, key.AsInt() * 10);
    return true;
  });
  ASSERT_EQ(seen.size(), 100u);
  for (const auto& [key, count] : seen) EXPECT_EQ(count, 1) << key;

  int calls = 0;
  // The seventh call evaluates 7 < 7 and returns false. That must end the whole walk, not just the
  // current shard, or calls would go past 7.
  map.Range([&](const Any&, int) { return ++calls < 7; });
  EXPECT_EQ(calls, 7);
}

TEST(SyncMapTest, VisitorMayChangeTheMap) {
  AnyMap map;
  for (int i = 0; i < 50; ++i) map.Store(Any(i), i);
  int visited = 0;
  map.Range([&](const Any& key, int) {
    ++visited;
    map.Delete(key);  // no lock is held while the visitor runs
    map.Store(Any(key.AsInt() + 1000), 0);
    return true;
  });
  // A replacement key can land in a shard the walk has not reached and be visited as well, so 50
  // is only a lower bound. Key 3, for instance, may become 1003 and later 2003. The walk still
  // ends, because each shard is copied once.
  EXPECT_GE(visited, 50);
  for (int i = 0; i < 50; ++i) EXPECT_FALSE(map.Load(Any(i)).has_value());
}

TEST(SyncMapTest, ConcurrentLoadOrStoreHasOneWinnerPerKey) {
  SyncMap<Any, std::shared_ptr<int>, AnyHash> map;
  constexpr int kThreads = 4;
  constexpr int kKeys = 200;
  std::vector<std::vector<std::shared_ptr<int>>> winners(kThreads);
  // Each thread writes only its own element here and in winners, so neither vector needs a lock.
  // Both are sized before the threads start and never resized afterwards.
  std::vector<int> stored(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int k = 0; k < kKeys; ++k) {
        auto mine = std::make_shared<int>(t);
        auto [winner, loaded] = map.LoadOrStore(Any("k" + std::to_string(k)), mine);
        if (!loaded) {
          EXPECT_EQ(winner, mine);
          ++stored[t];
        }
        winners[t].push_back(winner);
      }
    });
  }
  for (auto& t : threads) t.join();
  int total = 0;
  for (int n : stored) total += n;
  EXPECT_EQ(total, kKeys);
  for (int k = 0; k < kKeys; ++k) {
    // Comparing pointers rather than the integers they hold proves that all threads got the very
    // same object for a key.
    for (int t = 1; t < kThreads; ++t) EXPECT_EQ(winners[t][k], winners[0][k]);
  }
}

// Walks run while other threads insert and delete; entries that stay in the map all along are
// seen by every walk.
TEST(SyncMapTest, RangeToleratesConcurrentInsertsAndDeletes) {
  AnyMap map;
  for (int i = 0; i < 64; ++i) map.Store(Any("stable" + std::to_string(i)), i);
  std::atomic<bool> stop{false};
  std::vector<std::thread> changers;
  for (int t = 0; t < 2; ++t) {
    changers.emplace_back([&, t] {
      for (int i = 0; !stop; i = (i + 1) % 500) {
        // Each changer keeps to its own range, 0 to 499 or 1000 to 1499, and deletes the key half
        // a cycle away. Key 0 is stored at step 0 and deleted at step 250, so at most about 250 of
        // its keys are present at once while the shards keep changing.
        Any key(t * 1000 + i);
        map.Store(key, i);
        map.Delete(Any(t * 1000 + (i + 250) % 500));
      }
    });
  }
  for (int walk = 0; walk < 200; ++walk) {
    std::set<std::string> stable;
    map.Range([&](const Any& key, int) {
      if (key.kind() == Any::Kind::kText) {
        // The insert fails if one walk delivers the same text key twice; the changers' integer
        // keys are ignored.
        EXPECT_TRUE(stable.insert(key.AsText()).second);
      }
      return true;
    });
    EXPECT_EQ(stable.size(), 64u);
    EXPECT_GE(SyncMapLength(map), 64);
  }
  stop = true;
  for (auto& t : changers) t.join();
}

}  // namespace
}  // namespace utils
