/*
 * Checks registration, lookup and start-up of the creator registry, and the sequence of numbers
 * from NewObjectDNA. The registry tests register creators that return a known text, then look one
 * up and run it, so the text tells which registration was kept. The concurrent tests join their
 * threads before they compare results.
 */
#include "utils/registry/create_factory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/barrier.h"
#include "utils/registry/object_dna.h"

namespace utils {
namespace {

t_createfun creatorOf(std::string made) {
  return [made](std::span<const Any>) { return Result<Any>{Any(made), Error()}; };
}

Any createBy(const CreateFactory& factory, const std::string& name) {
  t_createfun fn = factory.FindCreate(name);
  // An unknown name gives an empty function, and calling an empty std::function throws, so it is
  // tested first.
  return fn ? fn({}).value : Any();
}

TEST(CreateFactoryTest, DuplicateRegistrationKeepsTheFirstCreator) {
  std::shared_ptr<CreateFactory> factory = newCreateFactory();
  // An Error tests true when it holds a failure, so EXPECT_FALSE here means that the registration
  // succeeded.
  EXPECT_FALSE(factory->RegisterCreate("plg.fileloader", creatorOf("first")));

  testing::internal::CaptureStderr();
  Error err = factory->RegisterCreate("plg.fileloader", creatorOf("second"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "plg.fileloader is registed\n");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "plg.fileloader is registed!");
  EXPECT_EQ(createBy(*factory, "plg.fileloader"), Any("first"));
  EXPECT_EQ(createBy(*factory, "missing"), Any());
}

// An empty function does not count as registered.
TEST(CreateFactoryTest, EmptyCreatorCanBeReplaced) {
  std::shared_ptr<CreateFactory> factory = newCreateFactory();
  EXPECT_FALSE(factory->RegisterCreate("t", t_createfun()));
  testing::internal::CaptureStderr();
  EXPECT_FALSE(factory->RegisterCreate("t", creatorOf("made")));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(createBy(*factory, "t"), Any("made"));
}

TEST(CreateFactoryTest, ConcurrentRegistrationsOfOneNameHaveOneWinner) {
  constexpr int kThreads = 8;
  std::shared_ptr<CreateFactory> factory = newCreateFactory();
  std::atomic<int> succeeded{0};
  testsupport::Barrier start(kThreads);
  testing::internal::CaptureStderr();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Lines the threads up so that their registrations compete for the name instead of running
      // one after another.
      start.ArriveAndWait();
      if (!factory->RegisterCreate("same", creatorOf(std::to_string(t)))) ++succeeded;
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::string messages = testing::internal::GetCapturedStderr();
  EXPECT_EQ(succeeded.load(), 1);
  std::string expected;
  // Eight threads with one winner leave seven refusals, so t starts at 1. The lines are identical,
  // so the order in which threads write them does not matter.
  for (int t = 1; t < kThreads; ++t) expected += "same is registed\n";
  EXPECT_EQ(messages, expected);
}

TEST(CreateFactoryTest, InitRegistryMakesTheProcessRegistries) {
  InitRegistry();
  EXPECT_NE(createFactory().lock, nullptr);
  EXPECT_EQ(&createFactory(), &createFactory());
  EXPECT_TRUE(typeFactory().typeMap.empty());
  // The process-wide factory keeps its entries after this test, so the name must not be shared
  // with another one.
  EXPECT_FALSE(RegisterCreate("create_factory_test.unique", creatorOf("x")));
  EXPECT_EQ(createBy(createFactory(), "create_factory_test.unique"), Any("x"));
}

TEST(ObjectDnaTest, ConcurrentDrawsAreDistinctAndConsecutive) {
  constexpr int kThreads = 4;
  constexpr int kDraws = 1000;
  std::vector<std::vector<uint32_t>> drawn(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Each thread appends only to its own inner vector, and the outer one is already at full
      // size, so no lock is needed.
      for (int i = 0; i < kDraws; ++i) drawn[t].push_back(NewObjectDNA());
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::set<uint32_t> all;
  for (const auto& list : drawn) all.insert(list.begin(), list.end());
  ASSERT_EQ(all.size(), size_t{kThreads * kDraws});
  // No gaps: if the lowest of the 4000 distinct draws were 5, the highest would have to be 4004,
  // as 4004 - 5 + 1 = 4000.
  EXPECT_EQ(*all.rbegin() - *all.begin() + 1, uint32_t{kThreads * kDraws});
  EXPECT_EQ(NewObjectDNA(), *all.rbegin() + 1);
}

}  // namespace
}  // namespace utils
