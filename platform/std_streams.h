// The process's standard input as a byte source, and whether standard error is a terminal.
#ifndef PLATFORM_STD_STREAMS_H_
#define PLATFORM_STD_STREAMS_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// One read of at most `n` bytes of standard input, unchanged (binary on every platform); waits
// until at least one byte or the end is there. Returns the count read, 0 at the end, or -1 with
// `error` set to "read standard input: REASON".
int64_t ReadStandardInput(void* buf, size_t n, std::string& error);

// True when standard error is a terminal (a console on Windows).
bool StandardErrorIsTerminal();

}  // namespace platform

#endif  // PLATFORM_STD_STREAMS_H_
