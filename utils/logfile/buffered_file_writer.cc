// The buffered file: whole writes in order, straight through when the buffer cannot take them.
#include "utils/logfile/buffered_file_writer.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

namespace utils {

Error BufferedFileWriter::Write(std::string_view data) {
  if (used_ + data.size() > size_) {
    if (Error err = Flush()) {
      ++lost_;
      return err;
    }
  }
  if (data.size() < size_ && (used_ + data.size() <= capacity_ || grow(used_ + data.size()))) {
    std::memcpy(buffer_.get() + used_, data.data(), data.size());
    used_ += data.size();
    ++buffered_;
    return Error();
  }
  // Larger than the buffer, or no memory for it to grow: straight through, in order.
  Error err = Flush();
  std::string error;
  if (!err && !file_->Write(data, error)) err = Error::New(error);
  if (err) ++lost_;
  return err;
}

int64_t BufferedFileWriter::TakeLost() {
  const int64_t lost = lost_;
  lost_ = 0;
  return lost;
}

bool BufferedFileWriter::grow(size_t needed) {
  // Doubles, so that a buffer filled record by record is copied only a few times, but never past
  // size_: the room is chosen here, not by a string's own growth.
  constexpr size_t kFirstRoom = 256;
  const size_t room = std::min(std::max({needed, capacity_ * 2, kFirstRoom}), size_);
  try {
    std::unique_ptr<char[]> bigger =
        allocate_ ? allocate_(room) : std::make_unique_for_overwrite<char[]>(room);
    if (used_ > 0) std::memcpy(bigger.get(), buffer_.get(), used_);
    buffer_ = std::move(bigger);
    capacity_ = room;
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

Error BufferedFileWriter::Flush() {
  if (used_ == 0) return Error();
  std::string error;
  bool ok = file_->Write(std::string_view(buffer_.get(), used_), error);
  used_ = 0;
  if (!ok) lost_ += buffered_;
  buffered_ = 0;
  return ok ? Error() : Error::New(error);
}

}  // namespace utils
