// Writes a recording of observation-like RTCM 3 frames without a station message:
//   make_recording FILE MEBIBYTES
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>

#include "testsupport/rtcm_encoder.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: make_recording FILE MEBIBYTES\n";
    return 2;
  }
  const uint64_t target = std::strtoull(argv[2], nullptr, 10) << 20;
  std::ofstream out(argv[1], std::ios::binary);
  uint64_t written = 0;
  for (uint32_t seed = 1; written < target; ++seed) {
    // MSM messages of several constellations, 100 to 1000 bytes each.
    testsupport::Bytes f =
        testsupport::ObservationFrame(1074 + 10 * (seed % 4), 100 + seed * 37 % 900, seed);
    out.write(reinterpret_cast<const char*>(f.data()), static_cast<std::streamsize>(f.size()));
    written += f.size();
  }
  return out ? 0 : 1;
}
