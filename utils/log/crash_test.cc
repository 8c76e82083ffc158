#include "utils/log/crash.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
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
RAISER void RaiseNested() {
  try {
    RaiseFromAt();
  } catch (...) {
    std::throw_with_nested(std::runtime_error("outer"));
  }
}
RAISER void RaiseOlder() { throw std::runtime_error("older"); }

namespace {

namespace fs = std::filesystem;

// A sanitizer's report of a deadly signal is a handler installed before the crash handlers: the
// dump chains to it, and it ends the process with a status of its own. The tests of the fault's
// own status turn those reports off; SanitizerReportStillFollowsTheDump checks the chain.
const std::vector<std::string> kNoSanitizerReports = {
    "ASAN_OPTIONS=handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0",
    "TSAN_OPTIONS=handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0"};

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
  EXPECT_EQ(second.rfind("std::runtime_error: second\r\n========\r\n", 0), 0u) << second;
  // Names outside a signal handler are demangled (with their parameters where the platform's
  // lookup gives them); the dump ends with how to get files and lines.
  EXPECT_TRUE(dump.find(" in utils::FailInsideTask()+0x") != std::string::npos ||
              dump.find(" in utils::FailInsideTask+0x") != std::string::npos)
      << dump;
  EXPECT_TRUE(dump.ends_with(platform::FrameLookupHint())) << dump;
}

// Every kind of thrown value is dumped with the stack of the function that raised it, and with
// what can be shown of a value that is no exception class.
TEST_F(CrashTest, DumpNamesTheRaisingFunctionOfEveryThrownValue) {
  struct Case {
    void (*raise)();
    const char* function;
    const char* first_line;  // the start of the dump's first line, up to CR LF
  };
  const Case cases[] = {
      {RaiseFromAt, "RaiseFromAt", "std::out_of_range: vector::_M_range_check"},
      {RaiseFromVariant, "RaiseFromVariant", "std::bad_variant_access: "},
      {RaiseFromStoi, "RaiseFromStoi", "std::invalid_argument: stoi"},
      {RaiseSystemError, "RaiseSystemError", "std::system_error: disk: "},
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
    EXPECT_TRUE(dump.substr(0, end).starts_with(c.first_line)) << c.function << ": " << dump;
    // The raiser, not only the handler that caught it.
    EXPECT_NE(dump.find(c.function, end), std::string::npos) << c.function << ": " << dump;
    // Every frame with its module and the offset in it; no empty frame.
    std::istringstream lines(dump.substr(end + 12));
    int frames = 0;
    for (std::string line; std::getline(lines, line);) {
      if (!line.starts_with("#")) continue;
      ++frames;
      EXPECT_TRUE(line.ends_with(")") && line.find("+0x", line.rfind(" (")) != std::string::npos)
          << line;
      EXPECT_EQ(line.find(" 0x0 "), std::string::npos) << line;
    }
    EXPECT_GT(frames, 2) << dump;
  }
}

// A failure that holds its causes (std::throw_with_nested) shows each, with its type, its text
// and where it was raised.
TEST_F(CrashTest, DumpShowsTheChainOfNestedCauses) {
  int seq = dumpSeq() + 1;
  testing::internal::CaptureStdout();
  RunProtected(RaiseNested);
  testing::internal::GetCapturedStdout();
  std::string dump = Read(fs::path("log") / NextDumpName(seq));
  EXPECT_EQ(dump.rfind("std::runtime_error: outer\r\n========\r\n", 0), 0u) << dump;
  size_t cause = dump.find("\ncaused by std::out_of_range: vector::_M_range_check");
  ASSERT_NE(cause, std::string::npos) << dump;
  EXPECT_NE(dump.find("RaiseFromAt", cause), std::string::npos) << dump;
  EXPECT_NE(dump.find("RaiseNested"), std::string::npos) << dump;
}

// An exception object made without a throw has no raising stack, even where an older thrown
// object of the same type lay at the same address.
TEST_F(CrashTest, NeverThrownFailureGetsNoStackOfAnOlderThrow) {
  for (int i = 0; i < 3; ++i) {
    try {
      RaiseOlder();
    } catch (const std::exception&) {
    }
  }
  int seq = dumpSeq() + 1;
  testing::internal::CaptureStdout();
  PanicHandler(std::make_exception_ptr(std::runtime_error("made")));
  testing::internal::GetCapturedStdout();
  std::string dump = Read(fs::path("log") / NextDumpName(seq));
  EXPECT_EQ(dump.rfind("std::runtime_error: made\r\n", 0), 0u) << dump;
  EXPECT_EQ(dump.find("RaiseOlder"), std::string::npos) << dump;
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

// The crash child, and where the build makes it, the same child linked as the release programs
// are: a static program, without a dynamic symbol table.
std::vector<std::string> ChildPrograms() {
  std::vector<std::string> programs = {fs::absolute(CRASH_CHILD_PROGRAM).string()};
#ifdef CRASH_CHILD_STATIC_PROGRAM
  programs.push_back(fs::absolute(CRASH_CHILD_STATIC_PROGRAM).string());
#endif
  return programs;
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
    const char* err_text = "";  // found on standard error
  };
  const Case cases[] = {
      {{"segv"}, SIGSEGV, 0xC0000005u, "signal SIGSEGV", "FaultWithNull", false, false},
      {{"segv", "main"}, SIGSEGV, 0xC0000005u, "signal SIGSEGV", "FaultWithNull", false, false},
      {{"ill"}, SIGILL, 0xC000001Du, "signal SIGILL", "FaultWithBadInstruction", false, false},
      {{"fpe"}, SIGFPE, 0xC0000094u, "signal SIGFPE", "FaultWithDivision", false, false},
      {{"abort"}, SIGABRT, 3, "signal SIGABRT", "FaultWithAbort", false, false},
      {{"segv"}, SIGSEGV, 0xC0000005u, "signal SIGSEGV", "FaultWithNull", true, false},
      // The type, text and raising stack of an exception that nothing caught; no second dump of
      // the abort that follows.
      {{"uncaught"},
       SIGABRT,
       3,
       "uncaught: std::runtime_error: nobody catches this",
       "RaiseUncaught",
       false,
       false},
      // A stack overflow can be dumped only from the alternate signal stack of the thread.
      {{"stack"}, SIGSEGV, 0, "signal SIGSEGV", "FaultWithRecursion", false, true},
      {{"stack", "main"}, SIGSEGV, 0, "signal SIGSEGV", "FaultWithRecursion", false, true},
      {{"foreign-stack"}, SIGSEGV, 0, "signal SIGSEGV", "FaultWithRecursion", false, true},
      // The application's own handler still runs after the dump.
      {{"chain"},
       SIGSEGV,
       0,
       "signal SIGSEGV",
       "FaultWithNull",
       false,
       true,
       "application handler ran\n"},
  };
  int run = 0;
  for (const std::string& program : ChildPrograms())
    for (const Case& c : cases) {
      std::string label =
          c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : "") + " (" + program + ")";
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
      testsupport::ProgramResult result =
          testsupport::RunProgram(program, c.args, dir, kNoSanitizerReports);
#ifdef _WIN32
      EXPECT_EQ(result.status, exits ? static_cast<int>(c.windows_code) : -1) << label;
      EXPECT_EQ(static_cast<unsigned>(result.end_signal), exits ? 0u : c.windows_code) << label;
#else
      EXPECT_EQ(result.status, -1) << label;
      EXPECT_EQ(result.end_signal, c.posix_signal) << label << "\n" << result.err;
#endif
      EXPECT_NE(result.err.find(c.err_text), std::string::npos) << label << "\n" << result.err;
      if (c.log_is_a_file) {
        EXPECT_TRUE(fs::is_regular_file(dir / "log"));
        EXPECT_EQ(result.err.rfind("存储异常文件失败: open log", 0), 0u) << label << result.err;
        EXPECT_NE(result.err.find("\n捕捉到的异常: " + description), std::string::npos)
            << result.err;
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
                  rest.find_first_not_of("0123456789") == dash &&
                  rest.substr(dash) == "-1-" + today)
          << name;
      std::string dump = Read(dumps[0]);
      EXPECT_EQ(dump.rfind(description, 0), 0u) << label << ": " << dump;
      size_t bar = dump.find("\r\n========\r\n");
      ASSERT_NE(bar, std::string::npos) << label << ": " << dump;
      EXPECT_NE(dump.find(function, bar), std::string::npos) << label << ": " << dump;
      EXPECT_TRUE(dump.ends_with(platform::FrameLookupHint())) << label << ": " << dump;
      EXPECT_NE(result.out.find("存储异常到文件:  " + LogFolder() + name), std::string::npos)
          << result.out;
    }
}

#ifndef _WIN32
// Runs the crash child through the shell, with `prelude` (shell commands ending in "&&" or ";")
// preparing what the child inherits.
testsupport::ProgramResult RunChildAfter(const std::string& prelude,
                                         const std::vector<std::string>& args, const fs::path& dir,
                                         const std::vector<std::string>& env = kNoSanitizerReports,
                                         const std::string& program = ChildPrograms()[0]) {
  std::vector<std::string> shell_args = {"-c", prelude + " exec \"$0\" \"$@\"", program};
  shell_args.insert(shell_args.end(), args.begin(), args.end());
  fs::create_directories(dir);
  return testsupport::RunProgram("/bin/sh", shell_args, dir, env);
}

// The dump files of `dir`, each a complete one (it ends with the line that closes every dump).
std::vector<std::string> CompleteDumps(const fs::path& dir, std::string& problems) {
  std::vector<std::string> dumps;
  if (!fs::is_directory(dir / "log")) return dumps;
  for (const auto& entry : fs::directory_iterator(dir / "log")) {
    dumps.push_back(testsupport::ReadFile(entry.path()));
    if (!dumps.back().ends_with(platform::FrameLookupHint())) {
      problems += entry.path().string() + " incomplete: " + dumps.back() + "\n";
    }
  }
  return dumps;
}

// Two threads that fault at once: the first writes its dump completely, the second waits, and the
// process ends with the fault's signal.
TEST_F(CrashTest, ThreadsFaultingTogetherLeaveOneCompleteDump) {
  // A run without the one-dumper rule fails about once in 15; sanitizer builds start each process
  // several times slower and run fewer rounds.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  constexpr int kRuns = 30;
#else
  constexpr int kRuns = 100;
#endif
  int failed_runs = 0;
  for (int run = 0; run < kRuns && failed_runs < 3; ++run) {
    fs::path dir = work_.path() / std::to_string(run);
    testsupport::ProgramResult result = RunChildAfter("", {"segv-together"}, dir);
    std::string problems;
    std::vector<std::string> dumps = CompleteDumps(dir, problems);
    if (result.end_signal != SIGSEGV || dumps.size() != 1 || !problems.empty()) {
      ++failed_runs;
      ADD_FAILURE() << "run " << run << ": signal " << result.end_signal << ", " << dumps.size()
                    << " dumps\n"
                    << problems << result.err;
    }
  }
}

// Standard output is a pipe whose reader is gone (as in `program | true`): the dump is complete,
// a fault still ends the process with its own signal, and a background unit's failure does not
// end the process.
TEST_F(CrashTest, ReaderGoneFromStandardOutputEndsNeitherTheDumpNorTheProcess) {
  // A FIFO opened for reading and writing, then for writing, then closed for reading: a pipe
  // without reader on standard output.
  const std::string broken_pipe = "mkfifo out && exec 3<>out 4>out 3<&- >&4 4>&- &&";
  struct Case {
    const char* mode;
    int status;
    int end_signal;
  };
  for (const Case& c : {Case{"segv", -1, SIGSEGV}, Case{"throw", 0, 0}}) {
    fs::path dir = work_.path() / c.mode;
    testsupport::ProgramResult result = RunChildAfter(broken_pipe, {c.mode}, dir);
    EXPECT_EQ(result.status, c.status) << c.mode << "\n" << result.err;
    EXPECT_EQ(result.end_signal, c.end_signal) << c.mode << "\n" << result.err;
    std::string problems;
    EXPECT_EQ(CompleteDumps(dir, problems).size(), 1u) << c.mode;
    EXPECT_EQ(problems, "") << c.mode;
  }
}

// A dump that cannot be written (here: no file may grow beyond 0 bytes) is not announced;
// standard error gets the reason and the dump's text.
TEST_F(CrashTest, UnwritableDumpGoesToStandardErrorWithTheReason) {
  struct Case {
    const char* mode;
    const char* status;  // as the shell reports it
    const char* description;
    const char* function;
  };
  const Case cases[] = {
      {"segv", "status 139", "signal SIGSEGV", "FaultWithNull"},
      {"throw", "status 0", "std::out_of_range", "RaiseFromAt"},
  };
  for (const Case& c : cases) {
    // Both outputs go to a pipe, which the limit does not touch.
    testsupport::ProgramResult result = RunChildAfter(
        "{ ulimit -f 0; trap '' XFSZ; \"$0\" \"$@\"; echo \"status $?\"; } 2>&1 | cat; exit;",
        {c.mode}, work_.path() / c.mode);
    const std::string& out = result.out;
    EXPECT_NE(out.find("存储异常文件失败: write " + LogFolder() + "crash_test_child-"),
              std::string::npos)
        << c.mode << "\n"
        << out;
    EXPECT_NE(out.find(": File too large\n捕捉到的异常: " + std::string(c.description)),
              std::string::npos)
        << c.mode << "\n"
        << out;
    EXPECT_NE(out.find(c.function), std::string::npos) << c.mode << "\n" << out;
    EXPECT_NE(out.find(platform::FrameLookupHint()), std::string::npos) << c.mode << "\n" << out;
    EXPECT_EQ(out.find("存储异常到文件"), std::string::npos) << c.mode << "\n" << out;
    EXPECT_NE(out.find(c.status), std::string::npos) << c.mode << "\n" << out;
  }
}

// The script named by the dump's last line turns its frames into files and lines.
TEST_F(CrashTest, SymbolizeScriptGivesTheFileAndLineOfTheFaultingFunction) {
  for (const std::string& program : ChildPrograms()) {
    fs::remove_all(work_.path() / "log");
    testsupport::ProgramResult fault =
        RunChildAfter("", {"segv"}, work_.path(), kNoSanitizerReports, program);
    ASSERT_EQ(fault.end_signal, SIGSEGV) << fault.err;
    std::vector<fs::path> dumps = Dumps();
    ASSERT_EQ(dumps.size(), 1u);
    testsupport::ProgramResult symbols =
        testsupport::RunProgram("/bin/sh", {SYMBOLIZE_SCRIPT, dumps[0].string(), program});
    EXPECT_EQ(symbols.status, 0) << symbols.err;
    // The frame line, then the function with its file and line.
    EXPECT_NE(symbols.out.find("in FaultWithNull+0x"), std::string::npos) << symbols.out;
    EXPECT_NE(symbols.out.find("    FaultWithNull at "), std::string::npos) << symbols.out;
    EXPECT_NE(symbols.out.find("crash_test_child.cc:"), std::string::npos) << symbols.out;
  }
}

#ifdef CRASH_CHILD_STATIC_PROGRAM
// Without /proc the static program finds its file by the path it was started by, relative to the
// working folder of its start; a fault and a caught failure still name their functions.
TEST_F(CrashTest, StaticProgramNamesFunctionsWithoutProc) {
  if (testsupport::RunProgram("/bin/sh", {"-c", "unshare -m umount -l /proc"}).status != 0) {
    GTEST_SKIP() << "cannot unmount /proc here";
  }
  fs::create_directories(work_.path() / "bin");
  fs::copy_file(CRASH_CHILD_STATIC_PROGRAM, work_.path() / "bin" / "crash_test_child");
  struct Case {
    const char* mode;
    const char* function;
  };
  for (const Case& c : {Case{"segv", "in FaultWithNull+0x"}, Case{"throw", "in RaiseFromAt+0x"}}) {
    fs::remove_all(work_.path() / "log");
    testsupport::ProgramResult result = testsupport::RunProgram(
        "unshare",
        {"-m", "/bin/sh", "-c",
         "umount -l /proc && test ! -e /proc/self && exec bin/crash_test_child \"$0\"", c.mode},
        work_.path(), kNoSanitizerReports);
    std::vector<fs::path> dumps = Dumps();
    ASSERT_EQ(dumps.size(), 1u) << c.mode << "\n" << result.out << result.err;
    const std::string dump = Read(dumps[0]);
    EXPECT_NE(dump.find(c.function), std::string::npos) << c.mode << ": " << dump;
    EXPECT_NE(dump.find("(bin/crash_test_child+0x"), std::string::npos) << c.mode << ": " << dump;
  }
}
#endif

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizer's own report of the fault still comes, after the complete dump.
TEST_F(CrashTest, SanitizerReportStillFollowsTheDump) {
  testsupport::ProgramResult result = RunChildAfter("", {"segv"}, work_.path(), {});
  EXPECT_NE(result.err.find("Sanitizer"), std::string::npos) << result.err;
  std::string problems;
  EXPECT_EQ(CompleteDumps(work_.path(), problems).size(), 1u);
  EXPECT_EQ(problems, "");
}
#endif

// A copy of the process made by fork dumps under its own process id, numbering from 1.
TEST_F(CrashTest, ForkedProcessDumpsUnderItsOwnIdFromOne) {
  testsupport::ProgramResult result = RunChildAfter("", {"fork"}, work_.path());
  EXPECT_EQ(result.status, 0) << result.err;
  std::map<std::string, std::string> by_pid;  // process id -> dump
  for (const auto& entry : fs::directory_iterator(work_.path() / "log")) {
    const std::string name = entry.path().filename().string();
    const std::string rest = name.substr(std::string("crash_test_child-").size());
    const std::string pid = rest.substr(0, rest.find('-'));
    EXPECT_EQ(rest.substr(pid.size(), 3), "-1-") << name;
    by_pid[pid] = Read(entry.path());
  }
  ASSERT_EQ(by_pid.size(), 2u);
  int faults = 0;
  for (const auto& [pid, dump] : by_pid) {
    faults += dump.starts_with("signal SIGSEGV") ? 1 : 0;
    EXPECT_TRUE(dump.starts_with("signal SIGSEGV") || dump.starts_with("std::out_of_range"))
        << dump;
  }
  EXPECT_EQ(faults, 1);
}
#endif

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
    testsupport::ProgramResult result =
        testsupport::RunProgram("timeout", args, dir, kNoSanitizerReports);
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
