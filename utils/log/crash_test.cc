#include "utils/log/crash.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <set>
#include <sstream>
#include <system_error>
#include <thread>
#include <variant>

#include "platform/platform.h"
#include "testsupport/run_program.h"
#include "utils/core/failure.h"
#include "utils/core/format.h"

namespace utils {

// Outside the unnamed namespace, so that its name is exported to stack traces.
__attribute__((noinline)) void FailInsideTask() { throw Failure(Any("task failed")); }

// Raisers of values that carry no stack of their own; most are thrown inside the C++ runtime.
// Their throwing paths stay in the function's own body: an optimised build may move them to a
// separate cold part, which has no exported name for the stack text to show.
#define RAISER __attribute__((noinline, optimize("no-reorder-blocks-and-partition")))
struct Widget {
  int size;
};
RAISER void RaiseFromAt() {
  std::vector<int> v(3);
  v.at(static_cast<size_t>(v.size() + 4)) = 1;
}
RAISER void RaiseFromVariant() {
  std::variant<int, std::string> v = std::string("x");
  std::get<int>(v) = 1;
}
RAISER void RaiseFromStoi() { (void)std::stoi("not a number"); }
RAISER void RaiseSystemError() {
  throw std::system_error(std::make_error_code(std::errc::io_error), "disk");
}
RAISER void RaiseInt() { throw 42; }
RAISER void RaiseUnsigned() { throw 7ull; }
RAISER void RaiseText() { throw "plain text"; }
RAISER void RaiseString() { throw std::string("a string"); }
RAISER void RaiseWidget() { throw Widget{3}; }

namespace {

namespace fs = std::filesystem;

// Each test runs in a fresh working folder.
class CrashTest : public testing::Test {
 protected:
  static std::vector<fs::path> Dumps() {
    std::vector<fs::path> files;
    if (fs::is_directory("log")) {
      for (const auto& entry : fs::directory_iterator("log")) files.push_back(entry.path());
    }
    return files;
  }
  static std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // The name the next dump gets.
  static std::string NextDumpName(int seq) {
    auto now = std::chrono::system_clock::now().time_since_epoch();
    platform::LocalTimeParts d =
        platform::LocalTime(std::chrono::duration_cast<std::chrono::seconds>(now).count());
    return Sprintf("utils_log_test-%d-%d-%04d%02d%02d-dump.log", platform::ProcessId(), seq, d.year,
                   d.month, d.day);
  }
  testsupport::ScopedWorkDir work_;
};

TEST_F(CrashTest, NormalEndWritesNothing) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  bool ran = false;
  RunProtected([&] { ran = true; });
  PanicHandler(nullptr);
  EXPECT_TRUE(ran);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(fs::exists("log"));
  EXPECT_EQ(LogFolder(), std::string("log") + platform::PathSeparator());
}

TEST_F(CrashTest, FailureIsDumpedWithTheStackWhereItWasRaised) {
  int first = dumpSeq() + 1;
  testing::internal::CaptureStdout();
  RunProtected(FailInsideTask);
  RunProtected([] { throw std::runtime_error("second"); });
  std::string out = testing::internal::GetCapturedStdout();

  std::string name = NextDumpName(first);
  ASSERT_TRUE(fs::exists(fs::path("log") / name)) << out;
  std::string dump = Read(fs::path("log") / name);
  EXPECT_EQ(dump.rfind("task failed\r\n========\r\n", 0), 0u) << dump;
  EXPECT_NE(dump.find("FailInsideTask"), std::string::npos) << dump;
  EXPECT_EQ(out.rfind("存储异常到文件:  " + LogFolder() + name +
                          "\nhas error\ntask failed\ndebug stack output:\n",
                      0),
            0u)
      << out;
  std::string second = Read(fs::path("log") / NextDumpName(first + 1));
  EXPECT_EQ(second.rfind("second\r\n========\r\n", 0), 0u) << second;
}

// Every kind of thrown value is dumped with the stack of the function that raised it, and with
// what can be shown of a value that is no exception class.
TEST_F(CrashTest, DumpNamesTheRaisingFunctionOfEveryThrownValue) {
  struct Case {
    void (*raise)();
    const char* function;
    const char* first_line;  // the dump's first line up to CR LF; null: any text
  };
  const Case cases[] = {
      {RaiseFromAt, "RaiseFromAt", nullptr},
      {RaiseFromVariant, "RaiseFromVariant", nullptr},
      {RaiseFromStoi, "RaiseFromStoi", "stoi"},
      {RaiseSystemError, "RaiseSystemError", nullptr},
      {RaiseInt, "RaiseInt", "thrown int: 42"},
      {RaiseUnsigned, "RaiseUnsigned", "thrown unsigned long long: 7"},
      {RaiseText, "RaiseText", "thrown char const*: plain text"},
      {RaiseString, "RaiseString", "thrown std::string: a string"},
      {RaiseWidget, "RaiseWidget", "thrown utils::Widget"},
  };
  std::vector<std::string> dumps;
  testing::internal::CaptureStdout();
  for (const Case& c : cases) {
    int seq = dumpSeq() + 1;
    RunProtected(c.raise);
    dumps.push_back(Read(fs::path("log") / NextDumpName(seq)));
  }
  testing::internal::GetCapturedStdout();
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const std::string& dump = dumps[i];
    size_t end = dump.find("\r\n========\r\n");
    ASSERT_NE(end, std::string::npos) << c.function << ": " << dump;
    if (c.first_line != nullptr) {
      EXPECT_EQ(dump.substr(0, end), c.first_line) << c.function;
    }
    // The raiser, not only the handler that caught it.
    EXPECT_NE(dump.find(c.function, end), std::string::npos) << c.function << ": " << dump;
  }
}

// A background unit's failure thrown inside the runtime names the function that called .at().
TEST_F(CrashTest, BackgroundFailureFromTheRuntimeNamesItsCaller) {
  GoFunc2(RaiseFromAt);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  auto dumped = [] {
    std::vector<fs::path> files = Dumps();
    return files.size() == 1 && Read(files[0]).find("RaiseFromAt") != std::string::npos;
  };
  while (!dumped() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_TRUE(dumped());
}

// A fault in any thread leaves a dump and ends the process as the fault would have.
TEST_F(CrashTest, FaultsLeaveADumpAndEndTheProcessAsTheFaultWould) {
  struct Case {
    std::vector<std::string> args;
    int posix_signal;
    unsigned windows_code;  // the exception code; below 0xC0000000, the exit status
    const char* description;
    const char* function;
    bool log_is_a_file;  // the dump cannot be made: the report goes to standard error
    bool posix_only;
  };
  const Case cases[] = {
      {{"segv"}, SIGSEGV, 0xC0000005u, "signal SIGSEGV", "FaultWithNull", false, false},
      {{"segv", "main"}, SIGSEGV, 0xC0000005u, "signal SIGSEGV", "FaultWithNull", false, false},
      {{"ill"}, SIGILL, 0xC000001Du, "signal SIGILL", "FaultWithBadInstruction", false, false},
      {{"fpe"}, SIGFPE, 0xC0000094u, "signal SIGFPE", "FaultWithDivision", false, false},
      {{"abort"}, SIGABRT, 3, "signal SIGABRT", "FaultWithAbort", false, false},
      {{"segv"}, SIGSEGV, 0xC0000005u, "signal SIGSEGV", "FaultWithNull", true, false},
      // A stack overflow can be dumped only from the alternate signal stack of the thread.
      {{"stack"}, SIGSEGV, 0, "signal SIGSEGV", "FaultWithRecursion", false, true},
      {{"stack", "main"}, SIGSEGV, 0, "signal SIGSEGV", "FaultWithRecursion", false, true},
  };
  const std::string program = fs::absolute(CRASH_CHILD_PROGRAM).string();
  int run = 0;
  for (const Case& c : cases) {
    std::string label = c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : "");
#ifdef _WIN32
    // A stack overflow leaves the unhandled-exception filter no stack to run on.
    if (c.posix_only) continue;
    // The runtime's abort raises no exception: it ends the process with a status.
    const bool exits = c.windows_code < 0xC0000000u;
    const std::string description =
        exits ? std::string(c.description) : "exception 0x" + Sprintf("%08x", c.windows_code);
    // Windows frames show the module, not the function.
    const std::string function = "crash_test_child";
#else
    const std::string description = c.description;
    const std::string function = c.function;
#endif
    fs::path dir = work_.path() / std::to_string(++run);
    fs::create_directories(dir);
    if (c.log_is_a_file) std::ofstream(dir / "log") << "a file";
    testsupport::ProgramResult result = testsupport::RunProgram(program, c.args, dir);
#ifdef _WIN32
    EXPECT_EQ(result.status, exits ? static_cast<int>(c.windows_code) : -1) << label;
    EXPECT_EQ(static_cast<unsigned>(result.end_signal), exits ? 0u : c.windows_code) << label;
#else
    EXPECT_EQ(result.status, -1) << label;
    EXPECT_EQ(result.end_signal, c.posix_signal) << label << "\n" << result.err;
#endif
    if (c.log_is_a_file) {
      EXPECT_TRUE(fs::is_regular_file(dir / "log"));
      EXPECT_EQ(result.err.rfind("存储异常文件失败: open log", 0), 0u) << label << result.err;
      EXPECT_NE(result.err.find("\n捕捉到的异常: " + description), std::string::npos) << result.err;
      EXPECT_NE(result.err.find(function), std::string::npos) << label << result.err;
      continue;
    }
    std::vector<fs::path> dumps;
    if (fs::is_directory(dir / "log")) {
      for (const auto& entry : fs::directory_iterator(dir / "log")) dumps.push_back(entry.path());
    }
    ASSERT_EQ(dumps.size(), 1u) << label << "\n" << result.out << result.err;
    const std::string name = dumps[0].filename().string();
    // crash_test_child-PID-1-YYYYMMDD-dump.log, the date today's
    const std::string today = NextDumpName(1).substr(NextDumpName(1).size() - 17);
    const std::string rest = name.substr(std::min(name.size(), size_t{17}));
    const size_t dash = rest.find('-');
    EXPECT_TRUE(name.starts_with("crash_test_child-") && dash != std::string::npos && dash > 0 &&
                rest.find_first_not_of("0123456789") == dash && rest.substr(dash) == "-1-" + today)
        << name;
    std::string dump = Read(dumps[0]);
    EXPECT_EQ(dump.rfind(description, 0), 0u) << label << ": " << dump;
    size_t bar = dump.find("\r\n========\r\n");
    ASSERT_NE(bar, std::string::npos) << label << ": " << dump;
    EXPECT_NE(dump.find(function, bar), std::string::npos) << label << ": " << dump;
    EXPECT_NE(result.out.find("存储异常到文件:  " + LogFolder() + name), std::string::npos)
        << result.out;
  }
}

TEST_F(CrashTest, UnmakeableFolderFallsBackToStandardError) {
  std::ofstream("log") << "a file, not a folder";
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  RunProtected(FailInsideTask);
  std::string out = testing::internal::GetCapturedStdout();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(out, "");
  EXPECT_EQ(err.rfind("存储异常文件失败: open " + LogFolder(), 0), 0u) << err;
  EXPECT_NE(err.find("\n捕捉到的异常: task failed\n异常堆栈信息: "), std::string::npos) << err;
  EXPECT_NE(err.find("FailInsideTask"), std::string::npos) << err;
  EXPECT_TRUE(fs::is_regular_file("log"));
}

#ifndef _WIN32
// A dump is never written through a link or into a FIFO, and never into a folder log that is a
// link: the name is made new (another one when taken), or the report goes to standard error.
TEST_F(CrashTest, PanicDumpsAreMadeNewInAnOwnLogFolder) {
  std::ofstream("victim") << "mine";
  fs::create_directories("elsewhere");
  struct Case {
    const char* label;
    std::function<void(const std::string& name)> plant;  // gets the dump's name
    bool made;  // a dump file is made, under the name with "-2"
  };
  const Case cases[] = {
      {"a link at the name",
       [](const std::string& name) {
         fs::create_directories("log");
         fs::create_symlink("../victim", fs::path("log") / name);
       },
       true},
      {"a FIFO at the name",
       [](const std::string& name) {
         fs::create_directories("log");
         ASSERT_EQ(testsupport::RunProgram("mkfifo", {"log/" + name}).status, 0);
       },
       true},
      {"log a link", [](const std::string&) { fs::create_directory_symlink("elsewhere", "log"); },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all("log");
    const int seq = dumpSeq() + 1;
    const std::string name = NextDumpName(seq);
    c.plant(name);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    RunProtected(FailInsideTask);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    if (c.made) {
      const std::string made = name.substr(0, name.size() - 4) + "-2.log";
      EXPECT_EQ(out.rfind("存储异常到文件:  " + LogFolder() + made + "\n", 0), 0u) << out;
      EXPECT_EQ(Read(fs::path("log") / made).rfind("task failed\r\n========\r\n", 0), 0u);
      EXPECT_EQ(err, "");
    } else {
      EXPECT_EQ(out, "");
      EXPECT_EQ(err.rfind("存储异常文件失败: open " + LogFolder() + name +
                              ": not a folder (a link or a file); refused\n",
                          0),
                0u)
          << err;
    }
    EXPECT_EQ(Read("victim"), "mine");
    EXPECT_TRUE(fs::is_empty("elsewhere"));
  }
}

TEST_F(CrashTest, FaultDumpsAreMadeNewInAnOwnLogFolder) {
  const std::string program = fs::absolute(CRASH_CHILD_PROGRAM).string();
  struct Case {
    const char* label;
    std::string plant;  // the child's second argument
    bool linked_log;
    bool made;
  };
  const Case cases[] = {
      {"a link at the name", "plant-link", false, true},
      {"a FIFO at the name", "plant-fifo", false, true},
      {"log a link", "", true, false},
  };
  int run = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path dir = work_.path() / ("fault" + std::to_string(++run));
    fs::create_directories(dir / "elsewhere");
    std::ofstream(dir / "victim") << "mine";
    if (c.linked_log) fs::create_directory_symlink("elsewhere", dir / "log");
    std::vector<std::string> args = {"30", program, "segv"};
    if (!c.plant.empty()) args.push_back(c.plant);
    // Bounded: a dump opened on a FIFO would wait for a reader for ever.
    testsupport::ProgramResult result = testsupport::RunProgram("timeout", args, dir);
    EXPECT_EQ(result.end_signal, SIGSEGV) << result.status << result.out << result.err;
    std::vector<std::string> made;
    if (c.made) {
      for (const auto& entry : fs::directory_iterator(dir / "log")) {
        if (fs::is_regular_file(entry.symlink_status())) {
          made.push_back(entry.path().filename().string());
        }
      }
      ASSERT_EQ(made.size(), 1u);
      EXPECT_TRUE(made[0].ends_with("-dump-2.log")) << made[0];
      EXPECT_EQ(Read(dir / "log" / made[0]).rfind("signal SIGSEGV", 0), 0u);
      EXPECT_NE(result.out.find("存储异常到文件:  log/" + made[0] + "\n"), std::string::npos)
          << result.out;
    } else {
      EXPECT_EQ(result.err.rfind("存储异常文件失败: open log/crash_test_child-", 0), 0u)
          << result.err;
    }
    EXPECT_EQ(Read(dir / "victim"), "mine");
    EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
  }
}
#endif

TEST_F(CrashTest, ConcurrentFailuresGetTheirOwnDumps) {
  constexpr int kThreads = 8;
  testing::internal::CaptureStdout();
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) threads.emplace_back([] { RunProtected(FailInsideTask); });
  for (std::thread& t : threads) t.join();
  testing::internal::GetCapturedStdout();
  std::set<std::string> names;
  for (const fs::path& p : Dumps()) {
    names.insert(p.filename().string());
    EXPECT_NE(Read(p).find("FailInsideTask"), std::string::npos);
  }
  EXPECT_EQ(names.size(), static_cast<size_t>(kThreads));
}

TEST_F(CrashTest, GoFunc2RunsInTheBackgroundAndCatchesFailures) {
  std::promise<std::thread::id> ran;
  GoFunc2([&] {
    ran.set_value(std::this_thread::get_id());
    FailInsideTask();
  });
  EXPECT_NE(ran.get_future().get(), std::this_thread::get_id());
  // The thread ends normally once its dump is complete; the process keeps running.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  auto dumped = [] {
    std::vector<fs::path> files = Dumps();
    return files.size() == 1 && Read(files[0]).find("FailInsideTask") != std::string::npos;
  };
  while (!dumped() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_TRUE(dumped());
}

}  // namespace
}  // namespace utils
