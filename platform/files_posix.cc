// POSIX files: the append and input files.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "platform/platform.h"

namespace platform {

// Wraps POSIX descriptors in two owning types: append files push out whole buffers, while input
// files come from a factory, can be checked for type and ownership, and are then read piece by
// piece. A factory that fails returns null with the reason in `error`, so an input file that
// exists holds a descriptor until its destructor closes it. The checks ask the descriptor, not the
// path, and so describe the very file that later reads use.
AppendFile::~AppendFile() { ::close(handle_); }

bool AppendFile::Write(std::string_view data) {
  std::string error;
  return Write(data, error);
}

bool AppendFile::Write(std::string_view data, std::string& error) {
  // One call may take only part of the data: if 4 of 10 bytes are accepted, the next call gets the
  // last 6. After a failure, the parts already accepted stay written.
  while (!data.empty()) {
    ssize_t n = ::write(handle_, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = std::string("write: ") + (n < 0 ? std::strerror(errno) : "nothing written");
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

std::unique_ptr<InputFile> InputFile::Open(const std::string& path, std::string& error,
                                           std::string* reason) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    // Turned into text first, because the concatenation below may allocate and change errno.
    const std::string why = std::strerror(errno);
    error = "open " + path + ": " + why;
    if (reason != nullptr) *reason = why;
    return nullptr;
  }
  return std::unique_ptr<InputFile>(new InputFile(fd, path));
}

std::unique_ptr<InputFile> InputFile::OpenRegular(const std::string& path, std::string& error) {
  int fd;
  // Without blocking: opening a FIFO that has no writer would wait for one.
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    error = "open " + path + ": " + std::strerror(errno);
    return nullptr;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    error = "open " + path + ": not a regular file";
    return nullptr;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return std::unique_ptr<InputFile>(new InputFile(fd, path));
}

InputFile::~InputFile() { ::close(handle_); }

bool InputFile::OwnedByUser(std::string& why) const {
  struct stat st {};
  if (::fstat(handle_, &st) != 0) {
    why = std::string("fstat: ") + std::strerror(errno);
    return false;
  }
  // Tested before the owner, so even the user's own file is refused with mode 0664, while 0644
  // goes on to the owner check, which also accepts root.
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    why = "writable by other users";
    return false;
  }
  if (st.st_uid != ::geteuid() && st.st_uid != 0) {
    why = "owned by another user";
    return false;
  }
  return true;
}

bool InputFile::IsRegular() const {
  struct stat st {};
  return ::fstat(handle_, &st) == 0 && S_ISREG(st.st_mode);
}

bool InputFile::Seek(int64_t offset) {
  return ::lseek(handle_, static_cast<off_t>(offset), SEEK_SET) >= 0;
}

// Makes one successful read at most, so fewer than `n` bytes may arrive; callers needing more call
// again until 0, the end of the file.
int64_t InputFile::Read(void* buf, size_t n, std::string& error, std::string* reason) {
  ssize_t got;
  do {
    got = ::read(handle_, buf, n);
  } while (got < 0 && errno == EINTR);
  if (got < 0) {
    const std::string why = std::strerror(errno);
    error = "read " + path_ + ": " + why;
    if (reason != nullptr) *reason = why;
    return -1;
  }
  return got;
}

}  // namespace platform
