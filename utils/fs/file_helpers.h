// Path and file helpers. Paths may use "/" or "\" as separators; each function says which it knows.
#ifndef UTILS_FS_FILE_HELPERS_H_
#define UTILS_FS_FILE_HELPERS_H_

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "utils/core/error.h"
#include "utils/core/result.h"

namespace utils {

// The last element of `path`, with both "/" and "\" as separators: "." for an empty path, "/" for
// a path of separators only; trailing separators are ignored.
std::string PathBase(std::string_view path);

// PathBase of `path` without its extension (the text from the last "." on): a.b.c gives a.b.
std::string ExtractFileNameWithOutPathAndExt(std::string_view path);

// True when the file system reports status for `path` (a file or a directory).
bool FileIsExists(const std::string& path);
// Why FileIsExists(path) is false: the system's reason ("No such file or directory"); empty when
// it is true.
Error FileStatusError(const std::string& path);

// Reads `fileName` from `offset` on, block by block: each block goes into a buffer taken from
// `newBuffer` (one read that does not wait to fill it) and is handed to `onBlock`, whose false
// stops the reading. Gives the count of bytes in blocks `onBlock` accepted. A failed seek is
// ignored; end of file ends the reading without error, and a failing open or read ends it with
// the error "open PATH: REASON" or "read PATH: REASON", whose Reason() is the system's REASON.
Result<int64_t> ReadFileBlockBufOffset(const std::string& fileName, int64_t offset,
                                       const std::function<bool(std::span<const uint8_t>)>& onBlock,
                                       const std::function<std::vector<uint8_t>()>& newBuffer);

// Hands `onBlock` the blocks ReadFileBlockBufOffset(fileName, 0, onBlock, newBuffer) would hand it
// when newBuffer gives buffers of `blockSize` bytes (a multiple of 4096), with the same count and
// error, using less time: a regular file is read in large chunks, ahead on a second thread while
// `onBlock` works on the blocks before; anything else (a pipe, a device) is read as
// ReadFileBlockBufOffset reads it. Reading ahead may read past the block that stops the reading.
// When no thread can be started, the chunks are read on the calling thread; so are the chunks from
// the first one the reader thread gets no memory for.
Result<int64_t> ReadFileBlocksAhead(const std::string& fileName, size_t blockSize,
                                    const std::function<bool(std::span<const uint8_t>)>& onBlock,
                                    const std::function<std::vector<uint8_t>()>& newBuffer);

}  // namespace utils

#endif  // UTILS_FS_FILE_HELPERS_H_
