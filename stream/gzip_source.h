// Transparent gzip decompression of a byte source.
#ifndef STREAM_GZIP_SOURCE_H_
#define STREAM_GZIP_SOURCE_H_

#include <memory>

#include "stream/byte_source.h"

namespace stream {

// A source with the name of `raw` that gives, when the first two bytes of `raw` are the gzip magic
// (1F 8B), the decompressed bytes of the gzip members that follow one another in it, and
// otherwise the bytes of `raw` unchanged. Compressed data that ends inside a member gives the
// error "NAME: gzip data cut short"; data that does not decompress gives "NAME: corrupt gzip data
// (REASON)". Errors of `raw` pass through.
std::unique_ptr<ByteSource> GunzipIfCompressed(std::unique_ptr<ByteSource> raw);

}  // namespace stream

#endif  // STREAM_GZIP_SOURCE_H_
