// Fuzzes RTCM 3 framing, the bit readers, the station message and the extraction job's station
// step.
//
// The input is one byte stream. It is fed to a decoder byte by byte and to another in pieces cut
// at points taken from the input; both must give the same results, frames, errors and end state,
// and the per-byte results must match a plain model of the framing rules. Every delivered frame
// must carry a preamble, zero reserved bits, its length and a correct CRC (checked bit by bit, not
// with the table), and must still hold the same bytes once the whole input has been fed. The bit
// readers are called at positions and counts taken from the input and may only succeed or raise
// utils::Failure for a read past the data. The extraction job reads the input as a recording and
// must report the station that the frames say it should.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <source_location>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "cmd/extract/extract_job.h"
#include "fuzz/fuzz_check.h"
#include "gis/tools.h"
#include "gnss/bits.h"
#include "gnss/rtcm3.h"
#include "gnss/station.h"
#include "utils/core/crc24q.h"
#include "utils/core/failure.h"
#include "utils/core/format.h"
#include "utils/log/logger.h"

namespace {

using Bytes = std::vector<uint8_t>;

// CRC-24Q bit by bit, as the standard defines it: an independent check of the table.
uint32_t crcBitwise(std::span<const uint8_t> data) {
  uint32_t crc = 0;
  for (uint8_t b : data) {
    crc ^= uint32_t{b} << 16;
    for (int i = 0; i < 8; ++i) {
      crc <<= 1;
      if (crc & 0x1000000) crc ^= 0x1864CFB;
    }
  }
  return crc & 0xFFFFFF;
}

// The framing rules, written as plainly as possible: the result of every byte.
class FramingModel {
 public:
  int Input(uint8_t b) {
    if (reset_) {
      buf_.clear();
      msg_len_ = 0;
      reset_ = false;
    }
    const size_t before = buf_.size();
    buf_.push_back(b);
    if (before == 0) return b == 0xD3 ? 0 : end(-1);
    if (before == 1) return b <= 3 ? 0 : end(-1);
    if (before == 3) {
      msg_len_ = ((buf_[1] << 8) | buf_[2]) & 0x3FF;
      return 0;
    }
    if (buf_.size() >= gnss::MaxRtcmBufLen) return end(-1);
    if (buf_.size() != msg_len_ + 6) return 0;
    const size_t n = buf_.size();
    const uint32_t received = (uint32_t{buf_[n - 3]} << 16) | (buf_[n - 2] << 8) | buf_[n - 1];
    return end(crcBitwise(std::span(buf_).first(n - 3)) == received ? 1 : -2);
  }

 private:
  int end(int code) {
    reset_ = true;
    return code;
  }
  Bytes buf_;
  size_t msg_len_ = 0;
  bool reset_ = true;
};

// A logger that only counts and remembers the station decoder's reports.
class CountingLogger : public utils::FormattingLogger {
 public:
  void Close() override {}
  void Log(int64_t level, std::string_view, std::string message, const utils::SourceLoc&) override {
    check(level == utils::kLevelError);
    check(message.starts_with("解码rtcm,msm出现了异常:"));
    ++errors;
  }
  int errors = 0;
};

struct Run {
  std::vector<int> results;  // per byte (byte-wise run only)
  std::vector<Bytes> frame_copies;
  std::vector<gnss::RtcmFrame> frames;
  std::vector<std::pair<int, std::string>> errors;
};

void attach(gnss::Rtcm3RawBufDecoder& d, Run& run) {
  d.Name = "fz";
  d.OnRtcm = [&run](const gnss::RtcmFrame& frame) {
    const auto bytes = frame.bytes();
    check(bytes.size() >= 6 && bytes.size() <= gnss::MaxRtcmPayloadLen + 6u);
    check(bytes[0] == 0xD3 && (bytes[1] & 0xFC) == 0);
    check(bytes.size() == (((bytes[1] << 8) | bytes[2]) & 0x3FFu) + 6);
    const size_t n = bytes.size();
    const uint32_t received = (uint32_t{bytes[n - 3]} << 16) | (bytes[n - 2] << 8) | bytes[n - 1];
    check(crcBitwise(bytes.first(n - 3)) == received);
    check(utils::CRC24QBuf(bytes.first(n - 3)) == received);
    check(frame.message().size() == n - 3);
    run.frames.push_back(frame);
    run.frame_copies.emplace_back(bytes.begin(), bytes.end());
  };
  d.OnError = [&run](int code, const utils::Error& err) {
    check(code == -1 || code == -2);
    check(err.Text().starts_with(code == -1 ? "[fz]数据长度(" : "[fz]CRC校验失败,"));
    run.errors.emplace_back(code, err.Text());
  };
}

// Every bit read at a position and count from the input: success exactly when the data holds the
// bits, with the value a plain loop reads; otherwise utils::Failure and nothing else.
void checkBitReads(std::span<const uint8_t> data, int pos, int count) {
  const int64_t available = static_cast<int64_t>(data.size()) * 8;
  const bool fits = pos >= 0 && count >= 0 && int64_t{pos} + count <= available;
  uint64_t want = 0;
  if (fits) {
    for (int64_t i = pos; i < int64_t{pos} + count; ++i) {
      want = (want << 1) | ((data[i / 8] >> (7 - i % 8)) & 1u);
    }
  }
  int64_t want_signed = static_cast<int64_t>(want);
  if (count >= 1 && count <= 63 && ((want >> (count - 1)) & 1u)) {
    want_signed = static_cast<int64_t>(want | (~uint64_t{0} << count));
  }
  auto expect = [&](auto read, uint64_t value) {
    try {
      const auto got = read();
      check(fits && static_cast<uint64_t>(got) == value);
    } catch (const utils::Failure&) {
      check(!fits);
    }
  };
  expect([&] { return gnss::GetBitU64(data, pos, count); }, want);
  expect([&] { return gnss::GetBitU(data, pos, count); }, want & 0xFFFFFFFFu);
  expect([&] { return gnss::GetBitU16(data, pos, count); }, want & 0xFFFFu);
  expect([&] { return gnss::GetBitU8(data, pos, count); }, want & 0xFFu);
  expect([&] { return gnss::GetBitI64(data, pos, count); }, static_cast<uint64_t>(want_signed));

  const int id = gnss::GetRtcmMsgId(data, pos);
  if (pos < 0) {
    check(id == 0);
  } else if (int64_t{pos} + 12 > available) {
    check(id == -1);
  } else {
    check(id >= 0 && id <= 4095);
  }
}

// The station step on one frame, as the job takes it: the usable station or nothing.
struct Station {
  bool found = false;
  double x = 0, y = 0, z = 0;
};

Station stationOf(const gnss::RtcmFrame& frame, CountingLogger& log) {
  const auto message = frame.message();
  const int msg = gnss::GetRtcmMsgId(message, 24);
  if (msg != 1005 && msg != 1006) return {};
  gnss::GnssStation st;
  const int before = log.errors;
  const int end = gnss::DecodeRtcm1005V1(st, message, 24);
  check(end == -1 || end == 24 + 152);
  check((end == -1) == (log.errors == before + 1));
  if (end < 0) return {};
  check(st.MsgID == msg);
  for (double v : st.Pos) check(std::isfinite(v) && std::fabs(v) <= 13743895.3472);
  if (st.Pos[0] == 0 || st.Pos[1] == 0 || st.Pos[2] == 0) return {};
  return {true, st.Pos[0], st.Pos[1], st.Pos[2]};
}

// The scratch file the job reads, in a folder of this process that goes at exit.
class ScratchFile {
 public:
  ScratchFile()
      : dir_(std::filesystem::temp_directory_path() /
             ("rtcm3_fuzz." + std::to_string(static_cast<long>(::getpid())))) {
    std::filesystem::create_directories(dir_);
    path_ = (dir_ / "input.rtcm3").string();
  }
  ~ScratchFile() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::filesystem::path dir_;
  std::string path_;
};

const std::string& scratchFile() {
  static const ScratchFile file;
  return file.path();
}

// The job on the input as a recording: the station of the first 4096-byte block that has a
// usable one (the last of that block), when any frame passed its CRC.
void checkJob(std::span<const uint8_t> data, CountingLogger& log) {
  gnss::Rtcm3RawBufDecoder d = gnss::NewRtcm32RawBufDecoder();
  bool seen = false;
  Station want, in_block;
  d.OnRtcm = [&](const gnss::RtcmFrame& frame) {
    seen = true;
    if (Station s = stationOf(frame, log); s.found) in_block = s;
  };
  for (size_t at = 0; at < data.size() && !want.found; at += 4096) {
    d.InputBuf(data.subspan(at, std::min<size_t>(4096, data.size() - at)));
    want = in_block;
  }
  {
    std::ofstream out(scratchFile(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()),
              static_cast<std::streamsize>(data.size()));
  }
  extract::ExtractionJob job;
  check(!job.Read(scratchFile()).err);  // the file was just written
  check(seen);
  double b = 0, l = 0, h = 0;
  if (want.found) {
    const gis::LatLngH p = gis::EcefXyz2PosiLatLngH(want.x, want.y, want.z);
    b = p.lat;
    l = p.lng;
    h = p.h;
  }
  check(job.ResultLine("input.rtcm3") ==
        utils::Sprintf("[input] xyz:%.4f, %.4f, %.4f, blh:%.9f, %.9f, %.4f", want.x, want.y, want.z,
                       b, l, h));
}

// The input read as chunks, each a length byte and up to that many payload bytes, every chunk
// framed with a correct CRC: the fuzzer controls whole frames without having to find CRCs. After
// 32 chunks the rest is appended as it is (every frame costs a fresh buffer, which is slow).
Bytes framedChunks(std::span<const uint8_t> in) {
  Bytes out;
  size_t i = 0;
  for (int chunks = 0; i < in.size() && chunks < 32; ++chunks) {
    const size_t want = in[i++];
    const size_t n = std::min(want, in.size() - i);
    const size_t head = out.size();
    out.insert(out.end(), {0xD3, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)});
    out.insert(out.end(), in.begin() + static_cast<ptrdiff_t>(i),
               in.begin() + static_cast<ptrdiff_t>(i + n));
    const uint32_t crc = crcBitwise(std::span(out).subspan(head));
    out.insert(out.end(), {static_cast<uint8_t>(crc >> 16), static_cast<uint8_t>(crc >> 8),
                           static_cast<uint8_t>(crc)});
    i += n;
  }
  out.insert(out.end(), in.begin() + static_cast<ptrdiff_t>(i), in.end());
  return out;
}

// Every check on the stream `all`; piece lengths, bit positions and counts come from `control`.
void checkStream(std::span<const uint8_t> all, std::span<const uint8_t> control,
                 CountingLogger* log) {
  const uint8_t* data = control.data();
  const size_t size = control.size();

  // Byte by byte, against the model.
  FramingModel model;
  gnss::Rtcm3RawBufDecoder bytewise = gnss::NewRtcm32RawBufDecoder();
  Run a;
  attach(bytewise, a);
  for (uint8_t b : all) {
    const int r = bytewise.InputByte(b);
    check(r == model.Input(b));
    a.results.push_back(r);
  }
  check(static_cast<size_t>(std::count(a.results.begin(), a.results.end(), 1)) == a.frames.size());

  // In pieces whose lengths are the first bytes of the input (up to 16, then the rest), with a
  // zero length standing for 1024 so that whole frames fit in one piece.
  gnss::Rtcm3RawBufDecoder piecewise = gnss::NewRtcm32RawBufDecoder();
  Run b;
  attach(piecewise, b);
  size_t at = 0;
  for (size_t i = 0; i < std::min<size_t>(size, 16) && at < all.size(); ++i) {
    const size_t n = std::min<size_t>(data[i] == 0 ? 1024 : data[i], all.size() - at);
    piecewise.InputBuf(all.subspan(at, n));
    at += n;
  }
  piecewise.InputBuf(all.subspan(at));

  check(a.frame_copies == b.frame_copies);
  check(a.errors == b.errors);
  check(bytewise.state() == piecewise.state());
  check(bytewise.msgLen() == piecewise.msgLen());
  const auto raw_a = bytewise.GetRawBuf(), raw_b = piecewise.GetRawBuf();
  check(std::equal(raw_a.begin(), raw_a.end(), raw_b.begin(), raw_b.end()));
  check(bytewise.BufAsHexStr() == piecewise.BufAsHexStr());

  // Frames kept by the callback never change, whatever the decoders did after handing them out.
  for (const Run* run : {&a, &b}) {
    for (size_t i = 0; i < run->frames.size(); ++i) {
      const auto kept = run->frames[i].bytes();
      check(std::equal(kept.begin(), kept.end(), run->frame_copies[i].begin(),
                       run->frame_copies[i].end()));
    }
  }

  // Bit reads at a position and count from the input's first five bytes, over the input and over
  // every frame. (A failed read captures a stack trace, which is slow: one position per input.)
  if (size >= 5) {
    const int pos =
        static_cast<int>((uint32_t{data[0]} << 24) | (data[1] << 16) | (data[2] << 8) | data[3]);
    const int count = static_cast<int8_t>(data[4]);
    checkBitReads(all, pos, count);
    checkBitReads(all, pos & 0x1FFF, count & 0x7F);
    gnss::GnssStation st;
    const int before = log->errors;
    const int end = gnss::DecodeRtcm1005V1(st, all, pos & 0x1FFF);
    check(end == -1 || end == (pos & 0x1FFF) + 152);
    check((end == -1) == (log->errors == before + 1));
  }
  // Every count that fits, from a bit position of the first byte: no failure, so cheap.
  if (size >= 1) {
    for (int count = 0; count <= 64 && (data[0] & 7) + count <= 8 * static_cast<int>(all.size());
         ++count) {
      checkBitReads(all, data[0] & 7, count);
    }
  }
  // The message number and the first coordinate of the first frames (a failed read is slow).
  for (size_t i = 0; i < std::min<size_t>(a.frames.size(), 4); ++i) {
    checkBitReads(a.frames[i].bytes(), 24, 12);
    checkBitReads(a.frames[i].message(), 34 + 24, 38);
  }

  // The job's result is only determined by the frames when there is one (else an NMEA position
  // may be the result); reading a file is slow, so only such inputs go through the job.
  if (!a.frames.empty()) checkJob(all, *log);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::shared_ptr<CountingLogger> log = [] {
    auto l = std::make_shared<CountingLogger>();
    utils::LibLogger().Store(l);
    return l;
  }();
  const std::span<const uint8_t> input(data, size);
  checkStream(input, input, log.get());
  checkStream(framedChunks(input), input, log.get());
  return 0;
}
