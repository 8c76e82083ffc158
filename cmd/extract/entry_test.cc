#include "cmd/extract/entry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <sstream>
#include <streambuf>

#include "PrjConf/prj_conf.h"
#include "platform/thread_start.h"
#include "proj/log_config.h"
#include "testsupport/allocation_seam.h"
#include "testsupport/rtcm_encoder.h"
#include "testsupport/run_program.h"
#include "utils/core/switches.h"
#include "utils/log/safe_logger.h"
#include "utils/registry/create_factory.h"

namespace extract {
namespace {

// Leaves a closed logger of an earlier run in AppLogger, as a run that made none would find it,
// and returns it (held, so that no new logger can take its address).
std::shared_ptr<utils::ILogger> LeaveClosedLogger() {
  auto [earlier, err] = utils::NewSafeLogger(1024);
  if (earlier) earlier->Close();
  PrjConf::AppLogger().Store(earlier);
  return earlier;
}

// True when AppLogger holds the application logger made since `earlier` was left there, and that
// logger has been closed.
bool AppLoggerClosed(const std::shared_ptr<utils::ILogger>& earlier) {
  auto logger = std::dynamic_pointer_cast<utils::SafeLogger>(PrjConf::AppLogger().Load());
  return logger != nullptr && logger != earlier && logger == proj::appSafeLogger() &&
         logger->closeFlag == 1;
}

TEST(EntryRoutineTest, WithoutArgumentsTheLoggerIsStillCreatedAndClosed) {
  auto earlier = LeaveClosedLogger();
  ASSERT_NE(earlier, nullptr);
  std::ostringstream out;
  EXPECT_EQ(EntryRoutine(out, [] { return std::vector<std::string>{"prog"}; }), 0);
  EXPECT_EQ(out.str(), "使用方法:\nprog filename\n");
  EXPECT_TRUE(AppLoggerClosed(earlier));
}

// The order of the start-up: the modules first, then the debug switch, then the application
// logger, whose worker is the first thread the run starts. Seen from a fresh process, with the
// switch at 0 beforehand.
TEST(EntryRoutineTest, ModulesThenTheDebugSwitchThenTheLogger) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto child = [] {
    static std::atomic<int> starts{0};
    static std::atomic<int> mode_at_first_start{-1};
    static std::atomic<bool> modules_at_first_start{false};
    const auto earlier = LeaveClosedLogger();
    utils::DebugMode() = 0;
    platform::SetThreadStartHook([] {
      if (starts++ == 0) {
        mode_at_first_start = utils::DebugMode().load();
        // The plug-in base, the last module, has registered its loader.
        modules_at_first_start =
            static_cast<bool>(utils::createFactory().FindCreate("plg.fileloader"));
      }
      return true;
    });
    std::ostringstream out;
    const int status = EntryRoutine(out, [] { return std::vector<std::string>{"prog"}; });
    platform::SetThreadStartHook(nullptr);
    std::exit(status != 0                 ? 1
              : starts == 0               ? 2
              : mode_at_first_start != 1  ? 3
              : !modules_at_first_start   ? 4
              : !AppLoggerClosed(earlier) ? 5
                                          : 0);
  };
  EXPECT_EXIT(child(), testing::ExitedWithCode(0), "");
}

// Output that fails at the first write, with failures raised as exceptions.
class FailingOutput : public std::streambuf {
 protected:
  int_type overflow(int_type) override { return traits_type::eof(); }
  std::streamsize xsputn(const char*, std::streamsize) override { return 0; }
};

TEST(EntryRoutineTest, AFailureUnwindsThroughTheShutdownStepAndPanics) {
  FailingOutput failing;
  std::ostream out(&failing);
  out.exceptions(std::ios::badbit);
  auto earlier = LeaveClosedLogger();
  testing::internal::CaptureStderr();
  int status = EntryRoutine(out, [] { return std::vector<std::string>{"prog"}; });
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, 2);
  EXPECT_EQ(err.rfind("panic: ", 0), 0u) << err;
  EXPECT_TRUE(AppLoggerClosed(earlier));
}

// A logger that cannot start its worker, whether the system has no thread or no memory to give,
// leaves the job to a logger that writes every record straight to standard output.
TEST(EntryRoutineTest, WithoutALoggerThreadRecordsGoStraightToStandardOutput) {
  PrjConf::InitModules();  // the process-wide modules start as usual
  testsupport::Bytes payload = testsupport::StationPayload({.x = 1, .y = 2, .z = 3});
  payload.resize(14);  // no room for Z
  testsupport::Bytes recording = testsupport::Frame(payload);
  testsupport::Bytes good =
      testsupport::StationFrame({.x = -3869297.5138, .y = 3436571.3345, .z = 3717369.3757});
  recording.insert(recording.end(), good.begin(), good.end());
  static std::string path;
  path = (testsupport::FreshDir("entry_no_thread") / "st.rtcm3").string();
  testsupport::WriteFile(path, recording);

  struct Case {
    platform::ThreadStartHook refuse;
    const char* reason;
  };
  const Case cases[] = {
      {[] { return false; },
       "cannot start the logger's worker thread: thread start refused: Resource temporarily "
       "unavailable"},
      {[]() -> bool { throw std::bad_alloc(); }, "cannot make the logger: std::bad_alloc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    platform::SetThreadStartHook(c.refuse);
    std::ostringstream out;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int status = EntryRoutine(out, [] { return std::vector<std::string>{"prog", path}; });
    std::string records = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    platform::SetThreadStartHook(nullptr);

    EXPECT_EQ(status, 0);
    EXPECT_EQ(out.str(),
              "[st] xyz:-3869297.5138, 3436571.3345, 3717369.3757, blh:35.872988846, "
              "138.389665471, 1003.8599");
    EXPECT_EQ(err, std::string("CreateAppLogger: Error: ") + c.reason +
                       "; records go to standard output\n");
    EXPECT_NE(records.find("] [EROR] 解码rtcm,msm出现了异常:"), std::string::npos) << records;
    EXPECT_NE(records.find(" (gnss::DecodeRtcm1005V1:"), std::string::npos) << records;
  }
}

// A failure for lack of memory still ends in the panic line, which needs no memory of its own.
TEST(EntryRoutineTest, APanicForLackOfMemoryIsReported) {
  std::ostringstream out;
  auto earlier = LeaveClosedLogger();
  testing::internal::CaptureStderr();
  int status = EntryRoutine(out, []() -> std::vector<std::string> {
    testsupport::FailThreadAllocationsAfter(0);
    throw std::bad_alloc();
  });
  testsupport::StopFailingThreadAllocations();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, 2);
  // Closing the logger needs no memory: the logger closes, and the panic line is all.
  EXPECT_EQ(err, "panic: std::bad_alloc\n");
  EXPECT_TRUE(AppLoggerClosed(earlier));
}

// Memory that runs out at any point after the application logger's worker started: however far
// the run got, it ends normally, with its output reported unwritten, or in a panic, and the logger
// it made is closed, also when making it failed halfway (while it was being configured).
TEST(EntryRoutineTest, LackOfMemoryAfterTheLoggerWasMadeStillClosesIt) {
  PrjConf::InitModules();
  static int64_t budget;  // allocations the run may make once the logger's worker is started
  int failed_with_logger_made = 0;
  for (budget = 0; budget < 2000; ++budget) {
    SCOPED_TRACE(testing::Message() << "allocations allowed: " << budget);
    auto earlier = LeaveClosedLogger();
    auto earlier_app = proj::appSafeLogger();
    platform::SetThreadStartHook([] {
      testsupport::FailThreadAllocationsAfter(budget);
      return true;
    });
    std::ostringstream out;
    testing::internal::CaptureStderr();
    int status = EntryRoutine(out, [] { return std::vector<std::string>{"prog"}; });
    testsupport::StopFailingThreadAllocations();
    platform::SetThreadStartHook(nullptr);
    std::string err = testing::internal::GetCapturedStderr();
    // Output that memory did not allow to be written is reported as such.
    ASSERT_TRUE(status == 0 || status == 2 ||
                (status == 1 && err.starts_with("extract: cannot write standard output: ")))
        << status << ": " << err;
    if (auto made = proj::appSafeLogger(); made != earlier_app) {
      EXPECT_EQ(made->closeFlag, 1);
      if (PrjConf::AppLogger().Load() != made) ++failed_with_logger_made;
      made->Close();  // with memory back, its worker surely ends
    }
    if (status == 0 && err.empty()) break;  // the whole run fitted in the budget
  }
  EXPECT_LT(budget, 2000);
  EXPECT_GT(failed_with_logger_made, 0);
}

}  // namespace
}  // namespace extract
