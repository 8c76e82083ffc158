// Decoder and CRC throughput over realistic observation frames.
#include <benchmark/benchmark.h>

#include "gnss/rtcm3.h"
#include "testsupport/rtcm_encoder.h"
#include "utils/core/crc24q.h"

namespace {

// About 1 MiB of observation-like frames of 100 to 1000 bytes.
const testsupport::Bytes& Stream() {
  // Built on the first call and kept, so both decoder benchmarks read identical bytes; they call
  // this before their timed loops.
  static const testsupport::Bytes stream = [] {
    testsupport::Bytes s;
    // Seed 1 gives message 1075 with length argument 137 (100 + 37 % 900). Size is tested before
    // each append, so the last frame is kept whole and may pass 1 MiB.
    for (uint32_t seed = 1; s.size() < (1u << 20); ++seed) {
      testsupport::Bytes f =
          testsupport::ObservationFrame(1074 + seed % 4, 100 + seed * 37 % 900, seed);
      s.insert(s.end(), f.begin(), f.end());
    }
    return s;
  }();
  return stream;
}

void BM_InputByte(benchmark::State& state) {
  const testsupport::Bytes& s = Stream();
  gnss::Rtcm3RawBufDecoder d = gnss::NewRtcm32RawBufDecoder();
  int64_t frames = 0;
  // Captures the counter by reference, so `frames` must outlive the decoding loop; it adds up over
  // all iterations.
  d.OnRtcm = [&](const gnss::RtcmFrame&) { ++frames; };
  for (auto _ : state) {
    for (uint8_t b : s) d.InputByte(b);
  }
  benchmark::DoNotOptimize(frames);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.size()));
}
BENCHMARK(BM_InputByte);

void BM_InputBuf(benchmark::State& state) {
  const testsupport::Bytes& s = Stream();
  gnss::Rtcm3RawBufDecoder d = gnss::NewRtcm32RawBufDecoder();
  int64_t frames = 0;
  d.OnRtcm = [&](const gnss::RtcmFrame&) { ++frames; };
  const size_t block = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    for (size_t pos = 0; pos < s.size(); pos += block) {
      // The minimum shortens the last block to what remains. Blocks ignore frame boundaries, so a
      // frame may arrive over two calls.
      d.InputBuf(std::span(s.data() + pos, std::min(block, s.size() - pos)));
    }
  }
  benchmark::DoNotOptimize(frames);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.size()));
}
BENCHMARK(BM_InputBuf)->Arg(4096);

void BM_CRC24QBuf(benchmark::State& state) {
  testsupport::Bytes data(static_cast<size_t>(state.range(0)), 0x5A);
  // Without a use of the result, the compiler could drop the checksum call.
  for (auto _ : state) benchmark::DoNotOptimize(utils::CRC24QBuf(data));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_CRC24QBuf)->Arg(25)->Arg(1029)->Arg(65536);

}  // namespace
