/*
 * Checks topic lookup and the removal of subscribers, both on one thread and with eight racing
 * threads. Subscribers are stored straight into a channel's listMap, and the effects are read back
 * through Count, SyncMapLength and a recording OnUnSubChannel callback. The UnsubscribeTest
 * fixture sets up the same topic afresh for each of its tests, while the other tests build their
 * own center.
 */
#include "utils/registry/subscribe_center.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "testsupport/barrier.h"
#include "utils/core/format.h"

namespace utils {
namespace {

TEST(SubscribeCenterTest, NewSubscribeCenterDefaults) {
  std::shared_ptr<SubscribeCenter> center = NewSubscribeCenter();
  EXPECT_FALSE(center->asynExec);
  EXPECT_EQ(center->DispMode, 0);
  ASSERT_NE(center->task, nullptr);
  ASSERT_NE(center->allTopic, nullptr);
  EXPECT_EQ(center->allTopic->id, "allTopic");
  EXPECT_EQ(center->allTopic->owner, center.get());
  EXPECT_NE(center->allTopic->popMonitor, nullptr);
  // The two records must be separate objects, or counts kept in one would show up in the other.
  EXPECT_NE(center->Monitor_Exec, center->Monitor_Push);
  EXPECT_EQ(center->checkGetChannel("allTopic", false), nullptr);  // not one of the topics
  EXPECT_EQ(SyncMapLength(center->listMap), 0);
  center->ConfigDispMode(1);
  EXPECT_EQ(center->DispMode, 1);
}

TEST(SubscribeCenterTest, CheckGetChannel) {
  std::shared_ptr<SubscribeCenter> center = NewSubscribeCenter();
  EXPECT_EQ(center->checkGetChannel("t", false), nullptr);
  // A lookup without create must leave the map as empty as it was.
  EXPECT_EQ(SyncMapLength(center->listMap), 0);

  std::shared_ptr<subscribeChannel> made = center->checkGetChannel("t", true);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->id, "t");
  EXPECT_EQ(made->owner, center.get());
  EXPECT_EQ(made->Count(), 0);
  // Comparing pointers shows that create returns the existing channel, not a second one with the
  // same id.
  EXPECT_EQ(center->checkGetChannel("t", true), made);
  EXPECT_EQ(center->checkGetChannel("t", false), made);
}

TEST(SubscribeCenterTest, ConcurrentCheckGetChannelAgrees) {
  constexpr int kThreads = 8;
  std::shared_ptr<SubscribeCenter> center = NewSubscribeCenter();
  // Each thread writes only its own slot, so the vector needs no lock; the slots are read after
  // the joins.
  std::vector<std::shared_ptr<subscribeChannel>> seen(kThreads);
  testsupport::Barrier start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Lining the threads up makes it likely that several miss the first lookup together and meet
      // in LoadOrStore.
      start.ArriveAndWait();
      seen[t] = center->checkGetChannel("new", true);
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (const auto& channel : seen) EXPECT_EQ(channel, center->checkGetChannel("new", false));
  EXPECT_EQ(SyncMapLength(center->listMap), 1);
}

// A center with topic "t" holding subscribers "a" and "b", recording OnUnSubChannel calls.
class UnsubscribeTest : public testing::Test {
 protected:
  void SetUp() override {
    center->OnUnSubChannel = [this](const std::string& topic, int count) {
      calls.emplace_back(topic, count);
    };
    std::shared_ptr<subscribeChannel> channel = center->checkGetChannel("t", true);
    // The subscriber is the key. Its registration can stay empty, since removal looks only at the
    // key.
    channel->listMap.Store("a", Any());
    channel->listMap.Store("b", Any());
  }

  std::shared_ptr<SubscribeCenter> center = NewSubscribeCenter();
  std::vector<std::pair<std::string, int>> calls;
};

TEST_F(UnsubscribeTest, MissingTopicOrSubscriberChangesNothing) {
  // In order: a topic that does not exist, a subscriber not in the topic, an empty value as
  // subscriber, and an empty topic name, which must count as just another missing topic.
  struct Case {
    const char* topic;
    Any subscriber;
  } cases[] = {{"never", "a"}, {"t", "c"}, {"t", Any()}, {"", "a"}};
  for (const Case& c : cases) {
    EXPECT_FALSE(center->UnsubscribeChannel(c.topic, c.subscriber)) << c.topic;
  }
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(SyncMapLength(center->listMap), 1);  // no topic was made
  EXPECT_EQ(center->checkGetChannel("t", false)->Count(), 2);
}

TEST_F(UnsubscribeTest, RemovingSubscribersReportsWhatIsLeft) {
  EXPECT_TRUE(center->UnsubscribeChannel("t", "a"));
  EXPECT_FALSE(center->UnsubscribeChannel("t", "a"));  // already gone
  EXPECT_TRUE(center->UnsubscribeChannel("t", "b"));
  // Two successful removals give two entries, with 1 and then 0 subscribers left; the failed
  // repeat in between adds none.
  std::vector<std::pair<std::string, int>> expected = {{"t", 1}, {"t", 0}};
  EXPECT_EQ(calls, expected);
  ASSERT_NE(center->checkGetChannel("t", false), nullptr);  // the empty topic stays
  EXPECT_EQ(center->checkGetChannel("t", false)->Count(), 0);
}

// Calling an empty std::function throws std::bad_function_call, so this passes only because
// UnsubscribeChannel tests the callback first.
TEST(SubscribeCenterTest, UnsetCallbackIsSkipped) {
  std::shared_ptr<SubscribeCenter> center = NewSubscribeCenter();
  center->checkGetChannel("t", true)->listMap.Store("a", Any());
  EXPECT_TRUE(center->UnsubscribeChannel("t", "a"));
}

// Of several threads removing the same subscriber, exactly one succeeds and reports.
TEST(SubscribeCenterTest, ConcurrentUnsubscribeHasOneWinner) {
  constexpr int kThreads = 8;
  constexpr int kSubscribers = 100;
  std::shared_ptr<SubscribeCenter> center = NewSubscribeCenter();
  std::atomic<int> reported{0};
  // The count is ignored because it varies with the interleaving. The tally is atomic because the
  // callback runs on whichever thread did the removal.
  center->OnUnSubChannel = [&](const std::string&, int) { ++reported; };
  std::shared_ptr<subscribeChannel> channel = center->checkGetChannel("t", true);
  for (int i = 0; i < kSubscribers; ++i) channel->listMap.Store(Any(i), Any());
  std::atomic<int> removed{0};
  testsupport::Barrier start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      start.ArriveAndWait();
      // All threads walk the same 100 keys in the same order, so they compete for each key: of 800
      // attempts, 100 must succeed and 700 must return false.
      for (int i = 0; i < kSubscribers; ++i) {
        if (center->UnsubscribeChannel("t", Any(i))) ++removed;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(removed.load(), kSubscribers);
  EXPECT_EQ(reported.load(), kSubscribers);
  EXPECT_EQ(channel->Count(), 0);
}

TEST(SubscribeCenterTest, StringShowsTheAddress) {
  std::shared_ptr<SubscribeCenter> center = NewSubscribeCenter();
  std::string text = center->String();
  EXPECT_EQ(text, "SubscribeCenter-" + Sprintf("%p", static_cast<const void*>(center.get())));
  // rfind with position 0 can match only at the start, which makes this a prefix test.
  EXPECT_EQ(text.rfind("SubscribeCenter-0x", 0), 0u) << text;
  EXPECT_EQ(Sprintf("%v", Any(center)), text);  // its text form as a value
}

}  // namespace
}  // namespace utils
