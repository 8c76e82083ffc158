/*
 * Reads descriptor 0 directly, below stdio and iostreams, so bytes those have already buffered do
 * not appear here; a read interrupted by a signal is retried.
 */
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/std_streams.h"

namespace platform {

int64_t ReadStandardInput(void* buf, size_t n, std::string& error) {
  ssize_t got;
  do {
    got = ::read(STDIN_FILENO, buf, n);
  } while (got < 0 && errno == EINTR);
  if (got < 0) {
    error = std::string("read standard input: ") + std::strerror(errno);
    return -1;
  }
  return got;
}

bool StandardErrorIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

}  // namespace platform
