// Started by the crash tests: installs the fault handlers, then faults in the way its argument
// names, in a thread of its own unless a second argument "main" is given:
//   segv, ill, fpe, abort, stack (an overflow of the stack): the fault;
//   segv-together: two threads fault at the same moment;
//   chain: an application's own SIGSEGV handler, installed first, then segv;
//   foreign-stack: an overflow in a thread this library did not start, prepared by the
//     documented call;
//   uncaught: an exception that nothing catches;
//   throw: a background unit's failure, caught and dumped; the process then ends normally (0);
//   fork: a dumped failure, then a copy of the process faults (POSIX).
// With a second argument "plant-link" or "plant-fifo" it first puts a link to ../victim, or a
// FIFO, at the name of its first dump in the folder log.
// A fault ends the process, so reaching the end of main is a failure (status 2).
#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "platform/test_process.h"
#include "platform/thread_start.h"
#include "utils/core/format.h"
#include "utils/log/crash.h"

// Outside any namespace and not inlined, so that the dump names them. Sanitizers would report the
// faults themselves: they are told to leave these functions alone.
extern "C" {
__attribute__((noinline, no_sanitize_address, no_sanitize_undefined)) void FaultWithNull() {
  // A volatile store through an address the compiler cannot know: it is neither dropped nor
  // turned into a trap.
  static volatile uintptr_t nowhere = 0;
  *reinterpret_cast<volatile int*>(nowhere) = 1;
}
__attribute__((noinline)) void FaultWithBadInstruction() { __builtin_trap(); }
__attribute__((noinline, no_sanitize_undefined)) int FaultWithDivision() {
  volatile int zero = 0;
  volatile int one = 1;
  return one / zero;
}
__attribute__((noinline)) void FaultWithAbort() { std::abort(); }
// Recursion without end: the stop depth is never reached, and each call uses its frame after the
// inner call returns, so the call is no tail call and the stack overflows.
volatile int recursionStop = -1;
__attribute__((noinline, no_sanitize_address)) int FaultWithRecursion(int depth) {
  volatile char frame[256];
  frame[depth % sizeof frame] = static_cast<char>(depth);
  if (depth == recursionStop) return 0;
  return FaultWithRecursion(depth + 1) + frame[(depth + 1) % sizeof frame];
}
__attribute__((noinline)) void RaiseUncaught() { throw std::runtime_error("nobody catches this"); }
__attribute__((noinline)) void RaiseFromAt() {
  std::vector<int> v(3);
  v.at(static_cast<size_t>(v.size() + 4)) = 1;
}
// The application's own handler: it says that it ran and leaves the rest to the default action.
void ApplicationHandler(int) {
  static const char kText[] = "application handler ran\n";
  std::fwrite(kText, 1, sizeof kText - 1, stderr);
}
}

int main(int argc, char** argv) {
  // From main: the child also runs where /proc is not mounted.
  platform::KeepCommandLine(argc, argv);
  std::vector<std::string> args = platform::CommandLine();
  if (args.size() < 2) return 2;
  const std::string mode = args[1];
  if (mode == "chain") std::signal(SIGSEGV, ApplicationHandler);
  platform::SetUpConsole();
  utils::InstallCrashHandlers();
  auto fault = [mode] {
    if (mode == "segv" || mode == "chain") FaultWithNull();
    if (mode == "ill") FaultWithBadInstruction();
    if (mode == "fpe") FaultWithDivision();
    if (mode == "abort") FaultWithAbort();
    if (mode == "stack") (void)FaultWithRecursion(0);
    if (mode == "uncaught") RaiseUncaught();
  };
  const std::string second = args.size() > 2 ? args[2] : "";
  if (second == "plant-link" || second == "plant-fifo") {
    platform::LocalTimeParts d = platform::LocalTime(static_cast<int64_t>(std::time(nullptr)));
    const std::string name = utils::Sprintf("crash_test_child-%d-1-%04d%02d%02d-dump.log",
                                            platform::ProcessId(), d.year, d.month, d.day);
    std::filesystem::create_directory("log");
    if (second == "plant-link") {
      std::filesystem::create_symlink("../victim", std::filesystem::path("log") / name);
    } else if (platform::RunProgram("mkfifo", {"log/" + name}, "", "/dev/null", "/dev/null") != 0) {
      return 3;
    }
  }
  if (mode == "segv-together") {
    std::atomic<int> ready{0};
    auto together = [&ready] {
      ready.fetch_add(1);
      while (ready.load() < 2) {
      }
      FaultWithNull();
    };
    std::thread one = platform::StartThread(together);
    std::thread other = platform::StartThread(together);
    one.join();
    other.join();
  } else if (mode == "foreign-stack") {
    std::thread([] {
      utils::PrepareThreadForCrashDumps();
      (void)FaultWithRecursion(0);
    }).join();
  } else if (mode == "throw") {
    platform::StartThread([] { utils::RunProtected(RaiseFromAt); }).join();
    return 0;
  } else if (mode == "fork") {
    utils::RunProtected(RaiseFromAt);
    int end_signal = 0;
    platform::RunForked(FaultWithNull, &end_signal);
    return end_signal == SIGSEGV ? 0 : 3;
  } else if (second == "main") {
    fault();
  } else {
    platform::StartThread(fault).join();
  }
  return 2;
}
