// ByteSource: where a reader's bytes come from (a file, standard input, a decompressor; later a
// socket or serial port), read in order in pieces of any size.
#ifndef STREAM_BYTE_SOURCE_H_
#define STREAM_BYTE_SOURCE_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "utils/core/error.h"

namespace stream {

struct ReadCount {
  size_t n = 0;      // bytes placed at the front of the buffer; 0 with no error: the end
  utils::Error err;  // why no more bytes come
};

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Places the next bytes of the source at the front of `buf` (not empty), waiting until at least
  // one byte, the end or an error is there. After the end or an error, every call gives the same
  // again.
  virtual ReadCount Read(std::span<uint8_t> buf) = 0;
  // The name the source was opened with, for messages.
  virtual const std::string& Name() const = 0;
};

}  // namespace stream

#endif  // STREAM_BYTE_SOURCE_H_
