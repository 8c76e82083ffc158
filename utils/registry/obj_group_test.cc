/*
 * Checks that a group key leads to one group, also when threads race to create it, and that
 * records are found by id. Groups are compared as pointers, so equality means the same object and
 * not merely equal content. Most checks use local maps, which keeps their counts independent of
 * the process-wide groups.
 */
#include "utils/registry/obj_group.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/barrier.h"
#include "utils/core/any.h"

namespace utils {
namespace {

TEST(ObjGroupTest, CheckGetGroupKeepsOneGroupPerKey) {
  GSyncMap groups;
  std::shared_ptr<GSyncMapGroup> plugs = groups.CheckGetGroup("plugs");
  ASSERT_NE(plugs, nullptr);
  EXPECT_EQ(groups.CheckGetGroup("plugs"), plugs);
  EXPECT_NE(groups.CheckGetGroup("other"), plugs);
  EXPECT_NE(groups.CheckGetGroup(Any(1)), groups.CheckGetGroup("1"));  // keys compare by kind too
  // The keys are "plugs", "other", the number 1 and the text "1"; asking again for "plugs" added
  // nothing.
  EXPECT_EQ(SyncMapLength(groups.groups), 4);

  EXPECT_EQ(CheckGetObjGroup("plugs"), CheckGetObjGroup("plugs"));
  EXPECT_EQ(CheckGetObjGroup("plugs"), objGroups().CheckGetGroup("plugs"));
}

// Threads that ask for the same new keys at the same moment all get the same groups.
TEST(ObjGroupTest, ConcurrentCheckGetGroupAgrees) {
  constexpr int kThreads = 8;
  constexpr int kKeys = 64;
  GSyncMap groups;
  std::vector<std::vector<std::shared_ptr<GSyncMapGroup>>> seen(kThreads);
  testsupport::Barrier start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.ArriveAndWait();
      // All threads walk the keys in the same order, so they meet on the same new key, and
      // seen[t][k] is the group that thread t got for key k.
      for (int k = 0; k < kKeys; ++k) seen[t].push_back(groups.CheckGetGroup(std::to_string(k)));
    });
  }
  for (std::thread& thread : threads) thread.join();
  // Counted before the loop below, whose CheckGetGroup calls would themselves create a missing
  // group.
  EXPECT_EQ(SyncMapLength(groups.groups), kKeys);
  for (int k = 0; k < kKeys; ++k) {
    std::shared_ptr<GSyncMapGroup> stored = groups.CheckGetGroup(std::to_string(k));
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(seen[t][k], stored) << "key " << k;
  }
}

TEST(ObjGroupTest, FindObjPojoByGroup) {
  GSyncMapGroup group;
  EXPECT_EQ(FindObjPojoByGroup(group, "a"), nullptr);

  auto pojo = std::make_shared<ObjPojo>(ObjPojo{"a", "text", Any("object"), 7});
  group.storeMap.Store("a", pojo);
  EXPECT_EQ(FindObjPojoByGroup(group, "a"), pojo);
  EXPECT_EQ(FindObjPojoByGroup(group, "a")->GetObject(), Any("object"));
  EXPECT_EQ(FindObjPojoByGroup(group, "b"), nullptr);
  EXPECT_EQ(FindObjPojoByGroup(group, ""), nullptr);
}

}  // namespace
}  // namespace utils
