// ByteSource: where a reader's bytes come from (a file, standard input, a decompressor; later a
// socket or serial port), read in order in pieces of any size.
#ifndef STREAM_BYTE_SOURCE_H_
#define STREAM_BYTE_SOURCE_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "utils/core/error.h"
#include "utils/core/result.h"

namespace stream {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Places the next bytes of the source at the front of `buf` (not empty), waiting until at least
  // one byte, the end or an error is there, and gives their count: 0 with no error is the end,
  // the error tells why no more bytes come. After the end or an error, every call gives the same
  // again.
  virtual utils::Result<size_t> Read(std::span<uint8_t> buf) = 0;
  // The name the source was opened with, for messages.
  virtual const std::string& Name() const = 0;
};

}  // namespace stream

#endif  // STREAM_BYTE_SOURCE_H_
