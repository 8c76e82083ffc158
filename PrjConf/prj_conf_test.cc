#include "PrjConf/prj_conf.h"

#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <stdexcept>
#include <string>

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

// A logger whose Close cannot get memory (a writer's close, say).
struct CloseWithoutMemory : utils::FormattingLogger {
  int closes = 0;
  void Close() override {
    ++closes;
    throw std::bad_alloc();
  }
  void Log(int64_t, std::string_view, std::string, const utils::SourceLoc&) override {}
};

TEST(DeferProjTest, AFailingCloseIsReportedOnceAndNeverEndsTheProcess) {
  auto logger = std::make_shared<CloseWithoutMemory>();
  AppLogger().Store(logger);
  testing::internal::CaptureStderr();
  { DeferProjGuard shutdown; }
  // Also while a failure of the job unwinds the entry routine: that failure comes through.
  EXPECT_THROW(
      {
        DeferProjGuard shutdown;
        throw std::runtime_error("job failed");
      },
      std::runtime_error);
  std::string err = testing::internal::GetCapturedStderr();
  AppLogger().Store(nullptr);
  EXPECT_EQ(logger->closes, 2);
  const std::string line =
      "DeferProj: Error: closing the application logger: " + std::string(std::bad_alloc().what()) +
      "\n";
  EXPECT_EQ(err, line + line);
}

}  // namespace
}  // namespace PrjConf
