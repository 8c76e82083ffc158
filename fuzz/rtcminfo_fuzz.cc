// Fuzzes rtcminfo's whole per-input decoder: gzip detection and decompression, RTCM 3 framing,
// the station, antenna, receiver and MSM decoders, the survey and both reports.
//
// The input is one recording, compressed or not. It is read through the gzip source in pieces
// whose sizes come from the input, and the bytes it gives are surveyed at once and again in those
// pieces: both surveys must agree on everything. Each survey must be consistent (frame offsets in
// the data and at a preamble, counts adding up, markers the antenna height below the reference
// point), and both reports must show no control character but their line ends.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <source_location>
#include <span>
#include <string>
#include <vector>

#include "cmd/rtcminfo/report.h"
#include "cmd/rtcminfo/survey.h"
#include "fuzz/fuzz_check.h"
#include "stream/gzip_source.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Hands out the input in pieces of 1 to 64 bytes, sized by the input's own bytes.
class PieceSource : public stream::ByteSource {
 public:
  explicit PieceSource(std::span<const uint8_t> data) : data_(data) {}
  utils::Result<size_t> Read(std::span<uint8_t> buf) override {
    if (at_ == data_.size()) return {};
    size_t n = std::min({buf.size(), data_.size() - at_, size_t{1} + data_[at_] % 64});
    std::copy_n(data_.begin() + static_cast<ptrdiff_t>(at_), n, buf.begin());
    at_ += n;
    return {n, {}};
  }
  const std::string& Name() const override { return name_; }

 private:
  std::span<const uint8_t> data_;
  size_t at_ = 0;
  std::string name_ = "fuzz";
};

void checkConsistent(const rtcminfo::InputSurvey& s, const Bytes& bytes) {
  check(s.bytes() == bytes.size());
  check(s.unframedBytes() <= s.bytes());
  uint64_t counted = 0;
  for (uint64_t n : s.messageCounts()) counted += n;
  check(counted <= s.frames());
  check(s.shortMessages() <= counted);
  for (const rtcminfo::StationEntry& e : s.stations()) {
    check(e.count >= 1 && e.firstOffset <= e.lastOffset && e.lastOffset < bytes.size());
    check(bytes[e.firstOffset] == 0xD3 && bytes[e.lastOffset] == 0xD3);
    check(e.seen1005 || e.seen1006);
    check(e.hasHeight == e.seen1006);
    if (e.hasHeight) {
      double dx = e.marker.x - e.station.Pos[0], dy = e.marker.y - e.station.Pos[1],
             dz = e.marker.z - e.station.Pos[2];
      check(std::fabs(std::sqrt(dx * dx + dy * dy + dz * dz) - e.antennaHeight) < 1e-6);
    }
  }
  check(s.stations().size() <= rtcminfo::kMaxEntries);
}

bool sameSurvey(const rtcminfo::InputSurvey& a, const rtcminfo::InputSurvey& b) {
  return a.bytes() == b.bytes() && a.frames() == b.frames() && a.crcErrors() == b.crcErrors() &&
         a.shortMessages() == b.shortMessages() && a.messageCounts() == b.messageCounts() &&
         a.stations().size() == b.stations().size() && a.antennas().size() == b.antennas().size() &&
         a.receivers().size() == b.receivers().size();
}

void checkReport(const std::string& text, bool json) {
  for (size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<uint8_t>(text[i]);
    check(c >= 0x20 || c == '\n');
    check(c != 0x7F);
  }
  check(!text.empty() && text.back() == '\n');
  if (json) check(text.find('\n') == text.size() - 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto source = stream::GunzipIfCompressed(std::make_unique<PieceSource>(std::span(data, size)));
  Bytes bytes;
  std::vector<size_t> pieces;
  utils::Error err;
  // A bound on what decompression may give, so that a small input cannot take all memory.
  Bytes buf(4096);
  while (bytes.size() < (size_t{4} << 20)) {
    utils::Result<size_t> r = source->Read(buf);
    check(r.value <= buf.size());
    bytes.insert(bytes.end(), buf.begin(), buf.begin() + static_cast<ptrdiff_t>(r.value));
    if (r.value > 0) pieces.push_back(r.value);
    if (r.err) {
      check(r.value == 0);
      err = r.err;
      check(source->Read(buf).err == err);
      break;
    }
    if (r.value == 0) break;
  }

  rtcminfo::InputReport whole{.input = "fuzz\x01", .err = err};
  whole.survey->Input(bytes);
  checkConsistent(*whole.survey, bytes);
  rtcminfo::InputSurvey pieced;
  size_t at = 0;
  for (size_t n : pieces) {
    pieced.Input(std::span(bytes).subspan(at, n));
    at += n;
  }
  check(sameSurvey(*whole.survey, pieced));
  const auto& a = whole.survey->stations();
  const auto& b = pieced.stations();
  for (size_t i = 0; i < a.size(); ++i) {
    check(a[i].firstOffset == b[i].firstOffset && a[i].lastOffset == b[i].lastOffset &&
          a[i].count == b[i].count);
  }
  checkReport(rtcminfo::TextReport(whole), false);
  checkReport(rtcminfo::JsonReport(whole), true);
  return 0;
}
