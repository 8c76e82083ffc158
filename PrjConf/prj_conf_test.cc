#include "PrjConf/prj_conf.h"

#include <gtest/gtest.h>

#include "basic/time_wheel.h"
#include "platform/fault_dump.h"
#include "platform/platform.h"
#include "platform/thread_start.h"
#include "utils/fs/paths.h"
#include "utils/log/default_logger.h"
#include "utils/registry/create_factory.h"

namespace PrjConf {
namespace {

int thread_starts = 0;

TEST(InitModulesTest, EveryModuleIsReadyBeforeTheEntryRoutineAndAgainIsHarmless) {
  // The start-up itself starts no thread; the timing wheel starts its worker on first use.
  platform::SetThreadStartHook([] {
    ++thread_starts;
    return true;
  });
  ASSERT_FALSE(platform::FaultHandlersInstalled());
  InitModules();
  EXPECT_EQ(thread_starts, 0);
  // Faults of any thread are dumped from now on.
  EXPECT_TRUE(platform::FaultHandlersInstalled());
  ASSERT_NE(basic::DefaultTimeWheel(), nullptr);
  EXPECT_EQ(thread_starts, 1);
  platform::SetThreadStartHook(nullptr);
  for (int round = 0; round < 2; ++round) {
    InitModules();
    // utils: the default logger in both slots, the program folder, the factory registry.
    EXPECT_NE(dynamic_cast<utils::DefaultLogger*>(utils::Logger().Load().get()), nullptr);
    EXPECT_EQ(utils::LibLogger().Load(), utils::Logger().Load());
    EXPECT_EQ(utils::ProgramDir() + platform::PathSeparator(),
              platform::ExecutablePath().substr(0, utils::ProgramDir().size() + 1));
    // The timing wheel with its worker and the cached clock.
    ASSERT_NE(basic::DefaultTimeWheel(), nullptr);
    EXPECT_FALSE(basic::CachedNow().IsZero());
    // The plug-in base, which registers its loader with the factory of utils.
    EXPECT_TRUE(utils::createFactory().FindCreate("plg.fileloader"));
  }
  // No application logger until the entry routine makes one.
  EXPECT_EQ(AppLogger().Load(), nullptr);
}

}  // namespace
}  // namespace PrjConf
