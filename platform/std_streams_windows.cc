#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/std_streams.h"

namespace platform {

int64_t ReadStandardInput(void* buf, size_t n, std::string& error) {
  // The C runtime opens standard input in text mode, which would turn CR LF into LF.
  static std::once_flag binary;
  std::call_once(binary, [] { _setmode(_fileno(stdin), _O_BINARY); });
  unsigned chunk = static_cast<unsigned>(std::min<size_t>(n, 1u << 30));
  int got = _read(_fileno(stdin), buf, chunk);
  if (got < 0) {
    error = std::string("read standard input: ") + std::strerror(errno);
    return -1;
  }
  return got;
}

bool StandardErrorIsTerminal() { return _isatty(_fileno(stderr)) != 0; }

}  // namespace platform
