// Dump files for faults of the hardware or the runtime (a bad memory access, a bad instruction, a
// division trap, an abort) in any thread: the process cannot go on after one, but it leaves a dump
// of the same name pattern and layout as a captured failure before it ends.
#ifndef PLATFORM_FAULT_DUMP_H_
#define PLATFORM_FAULT_DUMP_H_

#include <atomic>
#include <cstdint>
#include <string>

namespace platform {

// Installs the fault handlers (POSIX: SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGABRT, run on an
// alternate signal stack; Windows: the unhandled-exception filter, and a SIGABRT handler for the C
// runtime's abort, which raises no exception there). On a fault the first faulting thread writes
// the file `folder` + `program` + "-" + PID + "-" + N + "-" + YYYYMMDD + "-dump.log" (PID the
// process id at the time of the fault, N = ++*seq, the date the local one, read with the zone
// offset in force at installation) in the folder `folder` (made when missing, one level only),
// holding the fault's description, CR LF, "========", CR LF, the frames of the faulting thread
// (each with its module and the offset in it) and FrameLookupHint. Only once the file is complete
// is it announced on standard output (SIGPIPE blocked, so a reader gone cannot end the process
// first); when the file cannot be made or written, standard error gets the reason and the dump's
// text. Faults of other threads meanwhile wait for the process to end (at most 10 s). Then the
// handler in place before the installation runs, where there was one (an application's own, a
// sanitizer's), and the process ends as the fault would have: with the signal's default action
// (POSIX: status and core dump as without the handlers) or with the exception's code (Windows; an
// abort with status 3, as the runtime's own). A process forked afterwards numbers its dumps from 1
// again. The handler uses only async-signal-safe calls; everything else is prepared here. Call it
// once, at start, from the thread that the process starts with; `seq` must live until the
// process ends.
void InstallFaultHandlers(const std::string& folder, const std::string& program,
                          std::atomic<int32_t>* seq);

// True when the handlers of InstallFaultHandlers are the process's handlers of faults (POSIX: the
// action of SIGSEGV, as the system reports it; Windows: InstallFaultHandlers has set them).
bool FaultHandlersInstalled();

// Gives the calling thread its alternate signal stack (POSIX: 64 KiB with an inaccessible guard
// page below), so that a stack overflow can be dumped too; released when the thread ends. Does
// nothing before InstallFaultHandlers, or when the thread has one already. StartThread calls it
// for every thread it starts; a thread started otherwise calls it itself.
void PrepareThreadForFaults();

// Makes the calling thread the one that writes the process's last dump, before the process ends:
// true for the first caller. A later caller from another thread waits (at most 10 s) for the
// process to end, then gets false, as does a second call from the same thread (a fault while its
// dump is written).
bool ClaimFaultDump();

// Keeps SIGPIPE from ending the process while it lives (POSIX: blocked for the calling thread, and
// one raised meanwhile by a write to a pipe without reader taken before it is unblocked): console
// writes of a dump then fail instead. Nothing to do on Windows.
class BrokenPipeShield {
 public:
  BrokenPipeShield();
  ~BrokenPipeShield();
  BrokenPipeShield(const BrokenPipeShield&) = delete;
  BrokenPipeShield& operator=(const BrokenPipeShield&) = delete;

 private:
  [[maybe_unused]] bool was_blocked_ = false;
  [[maybe_unused]] bool was_pending_ = false;
};

}  // namespace platform

#endif  // PLATFORM_FAULT_DUMP_H_
