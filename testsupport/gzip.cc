/*
 * Compresses a whole buffer with one zlib call, which needs no loop because the output is sized
 * for the worst case first.
 */
#include "testsupport/gzip.h"

#include <zlib.h>

#include <stdexcept>

namespace testsupport {

std::vector<uint8_t> Gzip(std::span<const uint8_t> plain) {
  z_stream zs{};
  // 16 + 15: a gzip wrapper, the largest window.
  if (deflateInit2(&zs, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2 failed");
  }
  // deflateBound covers the settings given to deflateInit2, so a single Z_FINISH call has room to
  // reach Z_STREAM_END.
  std::vector<uint8_t> out(deflateBound(&zs, plain.size()) + 32);
  zs.next_in = const_cast<uint8_t*>(plain.data());
  zs.avail_in = static_cast<uInt>(plain.size());
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());
  int ret = deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  if (ret != Z_STREAM_END) throw std::runtime_error("deflate did not finish");
  return out;
}

}  // namespace testsupport
