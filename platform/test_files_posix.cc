// POSIX file facilities for tests.
#include <errno.h>
#include <fcntl.h>

#include <cstring>

#include "platform/internal.h"
#include "platform/test_files.h"

namespace platform {

std::unique_ptr<AppendFile> OpenFullDevice(std::string& error) {
  const char* path = "/dev/full";
  int fd;
  do {
    // A signal may interrupt the open, which is then tried again. O_CLOEXEC keeps the descriptor
    // from passing to programs that other code starts meanwhile.
    fd = ::open(path, O_WRONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    error = std::string("open ") + path + ": " + std::strerror(errno);
    return nullptr;
  }
  return detail::FileAccess::Wrap(fd);
}

}  // namespace platform
