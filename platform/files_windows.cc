// Windows files: the append and input files.
#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <windows.h>

#include <algorithm>
#include <cstring>

#include "platform/internal.h"
#include "platform/platform.h"

namespace platform {
namespace {

using detail::Widen;

}  // namespace

// Offers the append and input files on the C runtime's descriptors, with wide paths for opening
// and the system handle beneath for telling the file's type. Regular-only opening builds on the
// plain one and then checks the result. Each object closes its descriptor when destroyed.
AppendFile::~AppendFile() { _close(handle_); }

bool AppendFile::Write(std::string_view data) {
  std::string error;
  return Write(data, error);
}

bool AppendFile::Write(std::string_view data, std::string& error) {
  while (!data.empty()) {
    // The runtime takes an unsigned count and returns an int, so a call is capped at 1 GiB: 2.5
    // GiB needs at least three calls.
    unsigned chunk = static_cast<unsigned>(std::min<size_t>(data.size(), 1u << 30));
    int n = _write(handle_, data.data(), chunk);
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
  int fd = -1;
  // Binary mode keeps line endings and Ctrl-Z bytes as stored; the sharing mode lets others read
  // and write the file meanwhile.
  if (_wsopen_s(&fd, Widen(path).c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT, _SH_DENYNO, 0) !=
      0) {
    const std::string why = std::strerror(errno);
    error = "open " + path + ": " + why;
    if (reason != nullptr) *reason = why;
    return nullptr;
  }
  return std::unique_ptr<InputFile>(new InputFile(fd, path));
}

std::unique_ptr<InputFile> InputFile::OpenRegular(const std::string& path, std::string& error) {
  // A folder cannot be opened this way; a device or pipe opens and is refused by its type.
  std::unique_ptr<InputFile> file = Open(path, error);
  if (!file) return nullptr;
  // Returning null here destroys `file`, which closes the descriptor.
  if (!file->IsRegular()) {
    error = "open " + path + ": not a regular file";
    return nullptr;
  }
  return file;
}

bool InputFile::IsRegular() const {
  HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(handle_));
  // Consoles and pipes have types of their own, so they fail this comparison.
  return handle != INVALID_HANDLE_VALUE && GetFileType(handle) == FILE_TYPE_DISK;
}

InputFile::~InputFile() { _close(handle_); }

bool InputFile::OwnedByUser(std::string& /*why*/) const { return true; }

bool InputFile::Seek(int64_t offset) { return _lseeki64(handle_, offset, SEEK_SET) >= 0; }

int64_t InputFile::Read(void* buf, size_t n, std::string& error, std::string* reason) {
  // A larger request is cut to 1 GiB, so a count below `n` doesn't mean the end of the file; for a
  // nonzero `n`, 0 does.
  unsigned chunk = static_cast<unsigned>(std::min<size_t>(n, 1u << 30));
  int got = _read(handle_, buf, chunk);
  if (got < 0) {
    const std::string why = std::strerror(errno);
    error = "read " + path_ + ": " + why;
    if (reason != nullptr) *reason = why;
    return -1;
  }
  return got;
}

}  // namespace platform
