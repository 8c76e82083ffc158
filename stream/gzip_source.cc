#include "stream/gzip_source.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "utils/core/format.h"

namespace stream {
namespace {

constexpr size_t kInputChunk = 64 * 1024;

class GunzipSource : public ByteSource {
 public:
  explicit GunzipSource(std::unique_ptr<ByteSource> raw) : raw_(std::move(raw)), in_(kInputChunk) {}
  ~GunzipSource() override {
    if (inflating_) inflateEnd(&zs_);
  }

  utils::Result<size_t> Read(std::span<uint8_t> buf) override {
    if (err_) return {0, err_};
    if (buf.empty()) return {};  // no room: inflate could make no progress
    if (!sniffed_ && !sniff()) return {0, err_};
    if (!compressed_) return passThrough(buf);
    return inflateInto(buf);
  }
  const std::string& Name() const override { return raw_->Name(); }

 private:
  // Reads until two bytes, the end or an error are there, and decides whether they are the magic.
  bool sniff() {
    while (held_ < 2) {
      utils::Result<size_t> r = raw_->Read(std::span(in_).subspan(held_));
      if (r.err) return fail(r.err);
      if (r.value == 0) {
        rawEnded_ = true;
        break;
      }
      held_ += r.value;
    }
    sniffed_ = true;
    compressed_ = held_ >= 2 && in_[0] == 0x1F && in_[1] == 0x8B;
    if (!compressed_) return true;
    std::memset(&zs_, 0, sizeof zs_);
    // 16 + 15: a gzip wrapper around a deflate stream with the largest window.
    if (inflateInit2(&zs_, 16 + MAX_WBITS) != Z_OK) {
      return fail(utils::Errorf("%s: cannot start gzip decompression", Name()));
    }
    inflating_ = true;
    zs_.next_in = in_.data();
    zs_.avail_in = static_cast<uInt>(held_);
    return true;
  }

  utils::Result<size_t> passThrough(std::span<uint8_t> buf) {
    if (given_ < held_) {
      size_t n = std::min(buf.size(), held_ - given_);
      std::memcpy(buf.data(), in_.data() + given_, n);
      given_ += n;
      return {n, {}};
    }
    if (rawEnded_) return {0, {}};
    utils::Result<size_t> r = raw_->Read(buf);
    if (r.err) fail(r.err);
    return r;
  }

  utils::Result<size_t> inflateInto(std::span<uint8_t> buf) {
    size_t room = std::min<size_t>(buf.size(), UINT_MAX);
    while (true) {
      if (zs_.avail_in == 0 && !rawEnded_) {
        utils::Result<size_t> r = raw_->Read(in_);
        if (r.err) {
          fail(r.err);
          return {0, err_};
        }
        if (r.value == 0) {
          rawEnded_ = true;
        } else {
          zs_.next_in = in_.data();
          zs_.avail_in = static_cast<uInt>(r.value);
        }
      }
      if (zs_.avail_in == 0 && rawEnded_) {
        if (memberEnded_) return {0, {}};
        fail(utils::Errorf("%s: gzip data cut short", Name()));
        return {0, err_};
      }
      if (memberEnded_) {
        // Another member follows the one that ended.
        inflateReset(&zs_);
        memberEnded_ = false;
      }
      zs_.next_out = buf.data();
      zs_.avail_out = static_cast<uInt>(room);
      int ret = inflate(&zs_, Z_NO_FLUSH);
      size_t produced = room - zs_.avail_out;
      if (ret == Z_STREAM_END) {
        memberEnded_ = true;
      } else if (ret != Z_OK && ret != Z_BUF_ERROR) {
        fail(utils::Errorf("%s: corrupt gzip data (%s)", Name(),
                           zs_.msg != nullptr ? zs_.msg : zError(ret)));
        // What decompressed before the fault is still given; the error comes next.
        if (produced > 0) return {produced, {}};
        return {0, err_};
      }
      if (produced > 0) return {produced, {}};
    }
  }

  // Keeps `err` for every later read; always false.
  bool fail(const utils::Error& err) {
    err_ = err;
    return false;
  }

  std::unique_ptr<ByteSource> raw_;
  std::vector<uint8_t> in_;
  size_t held_ = 0;   // bytes of in_ read while sniffing
  size_t given_ = 0;  // of those, handed out unchanged
  bool sniffed_ = false;
  bool compressed_ = false;
  bool rawEnded_ = false;
  bool inflating_ = false;
  bool memberEnded_ = false;
  z_stream zs_;
  utils::Error err_;
};

}  // namespace

std::unique_ptr<ByteSource> GunzipIfCompressed(std::unique_ptr<ByteSource> raw) {
  return std::make_unique<GunzipSource>(std::move(raw));
}

}  // namespace stream
