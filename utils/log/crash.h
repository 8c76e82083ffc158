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
// writes "%s%s-%d-%d-%s-dump.log" of LogFolder, the program name, the process id (at the time of
// the dump), the dump number and the local date, holding the failure value, "========" and the
// stack where it was raised (from the value itself, or recorded by the throw_capture library's
// hooks; else the stack of the handler), followed by the chain of its nested causes
// (std::nested_exception), each with where it was raised, and a line that tells how to get files
// and lines. The value is a Failure's own, "TYPE: TEXT" of an exception class, or "thrown TYPE:
// VALUE" of any other thrown value. Only once the file is complete is the dump announced on
// standard output (a reader gone from a pipe cannot end the process there); when the file cannot
// be made or written, standard error gets the reason and the dump's text instead.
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
// instruction, a division trap, an abort, an exception that nothing caught, in any thread): the
// first leaves a dump file of the same name pattern and layout as PanicHandler's (the fault's
// description, or "uncaught: " and the value, "========", the faulting thread's stack or the
// uncaught value's raising stack), then the process ends as the fault would have ended it, after
// the handlers that were in place before have run (platform::InstallFaultHandlers tells the
// details). The process start-up calls it once, after the program name and the dump folder are
// known.
void InstallCrashHandlers();

// Prepares the calling thread, started by other code than this library's, so that a fault in it,
// a stack overflow included, is dumped like one in the library's own threads (an alternate signal
// stack where the platform has them). Threads that GoFunc2, the task pool and
// platform::StartThread start are prepared already.
void PrepareThreadForCrashDumps();

// Starts `work` on a new background thread, under RunProtected while CatchFailures is on. Throws
// std::system_error when no thread can be started.
void GoFunc2(GoFunc2Type work);

}  // namespace utils

#endif  // UTILS_LOG_CRASH_H_
