// The entry routine of extract: the process frame around the extraction job.
#ifndef CMD_EXTRACT_ENTRY_H_
#define CMD_EXTRACT_ENTRY_H_

#include <ostream>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace extract {

// Starts the support library's modules, sets the debug switch, creates the application logger,
// runs the job on `commandLine()` writing to `out`, and runs the shutdown step on every way out.
// Every step runs inside one protected region: a part that cannot start a thread is reported on
// standard error and the run goes on without it; any other failure prints "panic: ..." on
// standard error after the shutdown step. Returns the exit status: 0; 1 when the input could not
// be read or `out` and the standard output could not be written (checked after the final flush,
// with one line on standard error); 2 after a panic.
int EntryRoutine(std::ostream& out,
                 std::vector<std::string> (*commandLine)() = platform::CommandLine);

}  // namespace extract

#endif  // CMD_EXTRACT_ENTRY_H_
