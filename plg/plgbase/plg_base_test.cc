/*
 * Tests the plug-in base against the real registry, start-up state and subscription centers rather
 * than mocks. The loader tests call the creator both directly and through the factory. PlugsTest
 * puts objects into the process-wide group "plugs", lets extensions find them by id, and then
 * checks which way an unsubscription went and what a release left behind. CenterHolder and
 * BothWays stand for the two ways a plug-in can offer unsubscription beyond being a center itself.
 */
#include "plg/plgbase/plg_base.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "plg/plgbase/plg_file_loader.h"
#include "plg/plgbase/plg_init.h"
#include "testsupport/run_program.h"
#include "utils/core/format.h"
#include "utils/fs/paths.h"
#include "utils/registry/create_factory.h"
#include "utils/registry/obj_group.h"

namespace plgbase {
namespace {

// Calls the creator directly, without the factory. An error is recorded but does not stop the
// test, so callers check the pointer themselves where they go on to use it.
std::shared_ptr<PlgFileLoader> create(std::vector<utils::Any> args) {
  auto [made, err] = CreatePlgFileLoaderFunc(args);
  EXPECT_FALSE(err);
  return made.As<PlgFileLoader>();
}

// Runs before any other serial number is drawn in its process (ctest runs each test alone, and
// it is the first test of this file).
TEST(PlgFileLoaderTest, CreatorSetsIdAndConsecutiveSerialNumbers) {
  std::shared_ptr<PlgFileLoader> first = create({});
  ASSERT_NE(first, nullptr);
  // Serial numbers start at 1 because 0 means that none has been drawn.
  EXPECT_EQ(first->PlugDNA, 1u);
  EXPECT_EQ(first->PlugId, "");
  EXPECT_EQ(create({"abc"})->PlugDNA, 2u);

  // Only the first value counts: {"abc", 5} gives "abc", while {5, "abc"} gives an empty id
  // because 5 is not a text and the second value is not tried.
  struct Case {
    std::vector<utils::Any> args;
    const char* id;
  } cases[] = {
      {{}, ""}, {{"abc"}, "abc"}, {{"abc", 5}, "abc"}, {{5, "abc"}, ""}, {{utils::Any()}, ""}};
  for (const Case& c : cases) {
    std::shared_ptr<PlgFileLoader> loader = create(c.args);
    ASSERT_NE(loader, nullptr);
    EXPECT_EQ(loader->PlugId, c.id);
    EXPECT_EQ(loader->String(), c.id);
    EXPECT_EQ(utils::Sprintf("%v", utils::Any(loader)), c.id);
    EXPECT_EQ(loader->ReleaseFlag, 0);
    EXPECT_EQ(loader->InputEx, nullptr);
    EXPECT_TRUE(loader->RealPlg.IsEmpty());
  }
  PlgFileLoader kept;
  // A number that is already set must survive: CheckDNA draws a new one only when it finds 0.
  kept.PlugDNA = 42;
  kept.CheckDNA();
  EXPECT_EQ(kept.PlugDNA, 42u);
}

TEST(PlgInitTest, StartUpMakesStateAndRegistersTheLoader) {
  // The registry comes first, since making the state looks up the group "plugs" and registers a
  // creator.
  utils::InitRegistry();
  InitPlgBase();
  const PlgBaseState& state = plgBaseState();
  EXPECT_EQ(state.plugGroup, utils::CheckGetObjGroup("plugs"));
  ASSERT_NE(state.center, nullptr);
  EXPECT_EQ(state.center->DispMode, 1);
  // makeState configures only cycleList2, so this 1024 is the list's own default.
  EXPECT_EQ(state.cycleList->max_size.load(), 1024);
  EXPECT_EQ(state.cycleList2->max_size.load(), 1024);
  EXPECT_EQ(state.executeFileName, std::string("plgbase_test") + testsupport::kProgramSuffix);
  EXPECT_EQ(state.executeFileDirectory, utils::GetExecuteFileDirectory().value);

  // Capturing has to begin before the second registration, which writes its complaint to stderr as
  // well as returning it.
  testing::internal::CaptureStderr();
  // This creator returns a text, not a loader, so the checks below would fail if it had replaced
  // the first one.
  utils::Error err = utils::RegisterCreate("plg.fileloader", [](std::span<const utils::Any>) {
    return utils::Result<utils::Any>{utils::Any("other"), utils::Error()};
  });
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "plg.fileloader is registed\n");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "plg.fileloader is registed!");
  utils::t_createfun kept = utils::createFactory().FindCreate("plg.fileloader");
  ASSERT_TRUE(kept);
  std::vector<utils::Any> args = {"x"};
  utils::Any made = kept(args).value;
  ASSERT_NE(made.As<PlgFileLoader>(), nullptr);
  EXPECT_EQ(made.As<PlgFileLoader>()->PlugId, "x");
}

// A plug-in that offers its center through IGetSubscriber.
class CenterHolder : public PlgBase, public IGetSubscriber {
 public:
  std::shared_ptr<utils::SubscribeCenter> GetSubscriber() override { return center; }
  std::shared_ptr<utils::SubscribeCenter> center = utils::NewSubscribeCenter();
};

// A plug-in that offers both interfaces: IUnSubscribe must be asked first.
class BothWays : public CenterHolder, public utils::IUnSubscribe {
 public:
  bool UnsubscribeChannel(const std::string& topic, const utils::Any& subscriber) override {
    // Only records the call and leaves the center alone, so a test can tell this path from one
    // through GetSubscriber.
    direct.emplace_back(topic, subscriber);
    return true;
  }
  std::vector<std::pair<std::string, utils::Any>> direct;
};

// Registers plug-ins in "plugs" for one test and removes them afterwards.
class PlugsTest : public testing::Test {
 protected:
  // Repeated calls are harmless: the state is made once per process and later calls only return
  // it.
  void SetUp() override { InitPlgBase(); }
  // The group outlives the test, so entries left in it would be visible to later tests of the same
  // process.
  void TearDown() override {
    for (const std::string& id : ids_) plgBaseState().plugGroup->storeMap.Delete(id);
  }
  // The id is noted for TearDown, then the entry is written straight into the group's map.
  void put(const std::string& id, utils::Any obj) {
    ids_.push_back(id);
    plgBaseState().plugGroup->storeMap.Store(
        id, std::make_shared<utils::ObjPojo>(utils::ObjPojo{id, obj.TypeName(), obj, 0}));
  }
  // An extension subscribed to `topic` at plug-in `plug_id`, registered in `center`.
  static std::shared_ptr<InnerEx> subscribed(const std::shared_ptr<utils::SubscribeCenter>& center,
                                             const std::string& plug_id, const std::string& topic) {
    // Owned by a shared_ptr so that UnSubscribePre passes a shared reference, the same form that
    // is stored as the key in the channel below.
    auto ex = std::make_shared<InnerEx>();
    ex->plugID = plug_id;
    ex->subscribeTopic = topic;
    // A null center skips the registration and leaves just the fields set, for cases where no
    // subscription could be removed anyway.
    if (center) center->checkGetChannel(topic, true)->listMap.Store(utils::Any(ex), utils::Any());
    return ex;
  }

 private:
  std::vector<std::string> ids_;
};

TEST_F(PlugsTest, FindPluginByIdAndCheckGetPlug) {
  EXPECT_TRUE(FindPluginByID("plg_base_test.absent").IsEmpty());
  auto loader = std::make_shared<PlgFileLoader>();
  put("plg_base_test.loader", loader);
  EXPECT_EQ(FindPluginByID("plg_base_test.loader"), utils::Any(loader));

  // An extension on the stack is enough here, because the lookup does not need a shared owner.
  InnerEx ex;
  ex.plugID = "plg_base_test.loader";
  EXPECT_EQ(ex.checkGetPlug(), utils::Any(loader));
  EXPECT_EQ(ex.plug, utils::Any(loader));  // cached
  ex.plugID = "plg_base_test.absent";
  EXPECT_EQ(ex.checkGetPlug(), utils::Any(loader));  // the cache wins over the id
}

TEST_F(PlugsTest, UnSubscribePreAsksThePlugInInOrder) {
  auto center = utils::NewSubscribeCenter();
  auto holder = std::make_shared<CenterHolder>();
  auto both = std::make_shared<BothWays>();
  put("plg_base_test.center", center);
  put("plg_base_test.holder", holder);
  put("plg_base_test.both", both);
  put("plg_base_test.neither", std::make_shared<PlgFileLoader>());

  // The plug-in is a center itself.
  std::shared_ptr<InnerEx> ex = subscribed(center, "plg_base_test.center", "t");
  ex->UnSubscribePre();
  EXPECT_EQ(ex->subscribeTopic, "");
  EXPECT_EQ(center->checkGetChannel("t", false)->Count(), 0);

  // The plug-in hands out its center.
  ex = subscribed(holder->center, "plg_base_test.holder", "t");
  ex->UnSubscribePre();
  EXPECT_EQ(ex->subscribeTopic, "");
  EXPECT_EQ(holder->center->checkGetChannel("t", false)->Count(), 0);

  // IUnSubscribe is asked before IGetSubscriber; the result is not looked at.
  ex = subscribed(both->center, "plg_base_test.both", "t");
  ex->UnSubscribePre();
  EXPECT_EQ(ex->subscribeTopic, "");
  ASSERT_EQ(both->direct.size(), 1u);
  EXPECT_EQ(both->direct[0].first, "t");
  // The subscriber handed over is the extension itself, as a shared reference.
  EXPECT_EQ(both->direct[0].second, utils::Any(ex));
  // Still 1: the recorder removed nothing, and the center was not asked after IUnSubscribe had
  // been found.
  EXPECT_EQ(both->center->checkGetChannel("t", false)->Count(), 1);
  ex->Release();  // drops the cached plug-in, which holds the extension

  // No way to unsubscribe, or no plug-in: the topic stays.
  for (const char* id : {"plg_base_test.neither", "plg_base_test.absent"}) {
    // The first id is found but offers neither interface; the second is not found, so
    // UnSubscribePre returns before asking for one.
    ex = subscribed(nullptr, id, "t");
    ex->UnSubscribePre();
    EXPECT_EQ(ex->subscribeTopic, "t") << id;
  }
}

TEST_F(PlugsTest, ReleaseOfAPlugInWithAndWithoutSubscriptions) {
  auto center = utils::NewSubscribeCenter();
  std::vector<std::pair<std::string, int>> calls;
  // Logs each notification in order, so the test can check both the sequence of topics and that no
  // further ones arrive later.
  center->OnUnSubChannel = [&](const std::string& topic, int count) {
    calls.emplace_back(topic, count);
  };
  put("plg_base_test.center", center);

  PlgFileLoader plug;
  std::shared_ptr<InnerEx> input = subscribed(center, "plg_base_test.center", "in");
  std::shared_ptr<InnerEx> output = subscribed(center, "plg_base_test.center", "out");
  auto status = std::make_shared<InnerEx>();  // not subscribed
  // Set directly, so that the checks after Close can show that StatusEx kept its plug-in.
  status->plug = center;
  auto status_output = std::make_shared<InnerOutput>();
  status_output->plug = center;
  plug.InputEx = input;
  plug.OutputEx = output;
  plug.StatusEx = status;
  plug.StatusOutputEx = status_output;

  // Close returns an empty error, which converts to false.
  EXPECT_FALSE(plug.Close());
  EXPECT_EQ(plug.ReleaseFlag, 1);
  EXPECT_EQ(plug.InputEx, nullptr);
  EXPECT_EQ(plug.OutputEx, nullptr);
  EXPECT_EQ(plug.StatusOutputEx, nullptr);
  EXPECT_EQ(plug.StatusEx, status);
  EXPECT_EQ(status->ReleaseFlag, 0);
  EXPECT_FALSE(status->plug.IsEmpty());
  // The local references keep both extensions alive after the plug-in has dropped its own, so
  // their fields can still be read.
  for (const auto& ex : {input, output}) {
    EXPECT_EQ(ex->ReleaseFlag, 1);
    EXPECT_TRUE(ex->plug.IsEmpty());
    EXPECT_EQ(ex->subscribeTopic, "");
  }
  EXPECT_EQ(status_output->ReleaseFlag, 1);
  EXPECT_TRUE(status_output->plug.IsEmpty());
  // "in" comes first because Release handles InputEx before OutputEx. Each topic had a single
  // subscriber, hence the zeros. The status output adds no entry, as InnerOutput::Release does not
  // unsubscribe.
  std::vector<std::pair<std::string, int>> expected = {{"in", 0}, {"out", 0}};
  EXPECT_EQ(calls, expected);

  plug.Release();  // again: nothing left to release
  EXPECT_EQ(plug.ReleaseFlag, 1);
  EXPECT_EQ(calls.size(), 2u);

  // An extension without a subscription is released without asking anyone.
  InnerEx plain;
  // The id names a registered center, yet the empty topic ends UnSubscribePre before any lookup.
  plain.plugID = "plg_base_test.center";
  plain.Release();
  EXPECT_EQ(plain.ReleaseFlag, 1);
  EXPECT_TRUE(plain.plug.IsEmpty());
  EXPECT_EQ(calls.size(), 2u);
}

TEST(InnerExTest, StringNamesTheOwnerOrTheAddress) {
  auto owner = std::make_shared<PlgFileLoader>();
  owner->PlugId = "abc";
  InnerEx owned;
  owned.ownerPlug = owner;
  // The owner prints as its PlugId, "abc", followed by its type name with the namespace.
  EXPECT_EQ(owned.String(), "abc(plgbase::PlgFileLoader)-InnerEx");
  InnerEx alone;
  EXPECT_EQ(alone.String(), utils::Sprintf("%p-InnerEx", static_cast<const void*>(&alone)));
}

}  // namespace
}  // namespace plgbase
