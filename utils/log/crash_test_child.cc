// Started by the crash tests: installs the fault handlers, then faults in the way its argument
// names ("segv", "ill", "fpe", "abort" or "stack", an overflow of the stack), in a thread of its
// own unless a second argument "main" is given. With a second argument "plant-link" or "plant-fifo"
// it first puts a link to ../victim, or a FIFO, at the name of its first dump in the folder log.
// A fault ends the process, so reaching the end of main is a failure (status 2).
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/platform.h"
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
}

int main() {
  platform::SetUpConsole();
  utils::InstallCrashHandlers();
  std::vector<std::string> args = platform::CommandLine();
  if (args.size() < 2) return 2;
  const std::string mode = args[1];
  auto fault = [mode] {
    if (mode == "segv") FaultWithNull();
    if (mode == "ill") FaultWithBadInstruction();
    if (mode == "fpe") FaultWithDivision();
    if (mode == "abort") FaultWithAbort();
    if (mode == "stack") (void)FaultWithRecursion(0);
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
  if (second == "main") {
    fault();
  } else {
    platform::StartThread(fault).join();
  }
  return 2;
}
