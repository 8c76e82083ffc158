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
// runtime's abort, which raises no exception there). On a fault the handler writes
// the file `folder` + `prefix` + N + "-" + YYYYMMDD + "-dump.log" (N = ++*seq, the date the local
// one, read with the zone offset in force at installation) in the folder `folder` (made when
// missing, one level only), holding the fault's description, CR LF, "========", CR LF and the raw
// frames of the faulting thread, announces it on standard output (on standard error when the file
// cannot be made), then ends the process as the fault would have: with the signal's default action
// (POSIX) or with the exception's code (Windows; an abort with status 3, as the runtime's own). The
// handler uses only async-signal-safe calls; everything else is prepared here. Call it once, at
// start; `seq` must live until the process ends.
void InstallFaultHandlers(const std::string& folder, const std::string& prefix,
                          std::atomic<int32_t>* seq);

// True when the handlers of InstallFaultHandlers are the process's handlers of faults (POSIX: the
// action of SIGSEGV, as the system reports it; Windows: InstallFaultHandlers has set them).
bool FaultHandlersInstalled();

// Gives the calling thread its alternate signal stack (POSIX), so that a stack overflow can be
// dumped too; released when the thread ends. Does nothing before InstallFaultHandlers, or when the
// thread has one already. StartThread calls it for every thread it starts.
void PrepareThreadForFaults();

}  // namespace platform

#endif  // PLATFORM_FAULT_DUMP_H_
