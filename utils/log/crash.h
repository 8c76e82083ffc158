// Crash capture: a failure that ends a unit of work is caught, written to a dump file in the
// folder log of the working folder, and announced on the console; the process goes on.
#ifndef UTILS_LOG_CRASH_H_
#define UTILS_LOG_CRASH_H_

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <string>

namespace utils {

using GoFunc2Type = std::function<void()>;

// "log" followed by the platform's path separator: the folder of dump files.
const std::string& LogFolder();
// Numbers the dumps of this process; the first dump is 1.
std::atomic<int32_t>& dumpSeq();

// Reports `failure` (the failure ending a unit of work, or null for a unit that ended normally):
// writes "%s%s-%d-%d-%s-dump.log" of LogFolder, the program name, the process id, the dump number
// and the local date, holding the failure value, "========" and the stack trace of the failing
// thread; falls back to standard error when the file cannot be made.
void PanicHandler(std::exception_ptr failure);

// Runs `work`; a failure raised inside is caught and reported by PanicHandler, and RunProtected
// returns normally.
template <typename Work>
void RunProtected(Work&& work) {
  try {
    work();
  } catch (...) {
    PanicHandler(std::current_exception());
  }
}

// Installs the handlers of faults that no unit of work can survive (a bad memory access, a bad
// instruction, a division trap, an abort, in any thread): each leaves a dump file of the same
// name pattern and layout as PanicHandler's (the fault's description, "========", the faulting
// thread's raw stack), then the process ends as the fault would have ended it. The process
// start-up calls it once, after the program name and the dump folder are known.
void InstallCrashHandlers();

// Starts `work` on a new background thread, under RunProtected while CatchFailures is on. Throws
// std::system_error when no thread can be started.
void GoFunc2(GoFunc2Type work);

}  // namespace utils

#endif  // UTILS_LOG_CRASH_H_
