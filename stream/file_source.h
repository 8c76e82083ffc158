// Byte sources over files and standard input.
#ifndef STREAM_FILE_SOURCE_H_
#define STREAM_FILE_SOURCE_H_

#include <memory>
#include <string>

#include "stream/byte_source.h"

namespace stream {

// The file at `path` (a regular file, a FIFO or a device; a folder fails at the first read), or
// null with the error "open PATH: REASON".
utils::Result<std::unique_ptr<ByteSource>> OpenFileSource(const std::string& path);

// The process's standard input, named "-".
std::unique_ptr<ByteSource> StandardInputSource();

}  // namespace stream

#endif  // STREAM_FILE_SOURCE_H_
