// Writes a recording of observation-like RTCM 3 frames, without a station message unless asked:
//   make_recording FILE MEBIBYTES [--station]
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "testsupport/rtcm_encoder.h"
#include "utils/core/error_output.h"

int main(int argc, char** argv) {
  const bool station = argc == 4 && std::string(argv[3]) == "--station";
  if (argc != 3 && !station) {
    utils::WriteStderr({"usage: make_recording FILE MEBIBYTES [--station]\n"});
    return 2;
  }
  const uint64_t target = std::strtoull(argv[2], nullptr, 10) << 20;
  std::ofstream out(argv[1], std::ios::binary);
  uint64_t written = 0;
  if (station) {
    testsupport::Bytes f =
        testsupport::StationFrame({.x = -3869297.5138, .y = 3436571.3345, .z = 3717369.3757});
    out.write(reinterpret_cast<const char*>(f.data()), static_cast<std::streamsize>(f.size()));
    written += f.size();
  }
  for (uint32_t seed = 1; written < target; ++seed) {
    // MSM messages of several constellations, 100 to 1000 bytes each.
    testsupport::Bytes f =
        testsupport::ObservationFrame(1074 + 10 * (seed % 4), 100 + seed * 37 % 900, seed);
    out.write(reinterpret_cast<const char*>(f.data()), static_cast<std::streamsize>(f.size()));
    written += f.size();
  }
  return out ? 0 : 1;
}
