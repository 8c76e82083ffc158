// BufferedFileWriter: a write buffer in front of an append file, grown as data arrives.
#ifndef UTILS_LOGFILE_BUFFERED_FILE_WRITER_H_
#define UTILS_LOGFILE_BUFFERED_FILE_WRITER_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <utility>

#include "platform/platform.h"
#include "utils/core/error.h"

namespace utils {

// Buffers writes to a file; writes larger than the buffer go straight through. The buffer grows
// as data arrives, up to `size` and never beyond it (nothing is reserved up front); when it
// cannot grow, the data is written straight through after what is buffered. Errors carry the
// system's reason.
class BufferedFileWriter {
 public:
  // Room for `n` bytes of buffer, or std::bad_alloc; tests make it fail.
  using Allocator = std::function<std::unique_ptr<char[]>(size_t n)>;

  BufferedFileWriter(platform::AppendFile* file, size_t size, Allocator allocate = {})
      : file_(file), size_(size), allocate_(std::move(allocate)) {}
  Error Write(std::string_view data);
  Error Flush();
  // The room the buffer has now: at most `size`.
  size_t capacity() const { return capacity_; }
  // How many Write calls a failed write or flush has lost since the last call (their data, or
  // part of it, never reached the file).
  int64_t TakeLost();

 private:
  // Makes room for `needed` bytes (at most size_); false when none can be had.
  bool grow(size_t needed);

  platform::AppendFile* file_;
  size_t size_;
  Allocator allocate_;
  std::unique_ptr<char[]> buffer_;
  size_t used_ = 0;
  size_t capacity_ = 0;
  int64_t buffered_ = 0;  // Write calls whose data is in the buffer
  int64_t lost_ = 0;
};

}  // namespace utils

#endif  // UTILS_LOGFILE_BUFFERED_FILE_WRITER_H_
