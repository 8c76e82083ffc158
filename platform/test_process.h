// Process facilities for tests only: the platform_testsupport library, which is not installed.
#ifndef PLATFORM_TEST_PROCESS_H_
#define PLATFORM_TEST_PROCESS_H_

#include <functional>
#include <string>
#include <vector>

namespace platform {

// Runs `program` with `args` in the folder `cwd` (the current one when empty), with standard
// output and standard error sent to the two files and the "NAME=value" entries of `env` added to
// (or replacing those of) its environment. Returns the program's exit status, or -1 when it did not
// exit normally; then `end_signal`, when given, gets the signal that ended it (POSIX) or its
// exception code (Windows), else 0.
int RunProgram(const std::string& program, const std::vector<std::string>& args,
               const std::string& cwd, const std::string& out_path, const std::string& err_path,
               const std::vector<std::string>& env = {}, int* end_signal = nullptr);

// Runs `body` in a copy of the calling process made by fork (POSIX only: Windows has no such
// copy) and waits for it; the copy ends with status 0 when `body` returns. Returns as RunProgram.
int RunForked(const std::function<void()>& body, int* end_signal = nullptr);

}  // namespace platform

#endif  // PLATFORM_TEST_PROCESS_H_
