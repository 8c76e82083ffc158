// Prints every reference-station message of an RTCM 3 recording:
//   station_position RECORDING
// One line per message 1005/1006, then the number of messages found.
#include <cstdint>
#include <fstream>
#include <iostream>
#include <iterator>
#include <vector>

#include "gis/tools.h"
#include "gnss/bits.h"
#include "gnss/rtcm3.h"
#include "gnss/station.h"
#include "proj/log_config.h"
#include "utils/core/error_output.h"
#include "utils/core/format.h"

// The status is 2 for wrong usage, 1 when the file cannot be opened or holds no decodable station
// message, and 0 otherwise.
int main(int argc, char** argv) {
  if (argc != 2) {
    utils::WriteStderr({"usage: station_position RECORDING\n"});
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    utils::WriteStderr({"cannot open ", argv[1], "\n"});
    return 1;
  }
  // Stream buffer iterators take the bytes raw, without skipping whitespace values.
  const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                   std::istreambuf_iterator<char>()};
  int stations = 0;
  gnss::Rtcm3RawBufDecoder decoder = gnss::NewRtcm32RawBufDecoder();
  // Set before InputBuf, which calls it for the frames it finds. It holds stations by reference,
  // so that counter is declared before the decoder.
  decoder.OnRtcm = [&stations](const gnss::RtcmFrame& frame) {
    // Bit 24 is where the message starts, after the 3-byte frame header.
    const int msg = gnss::GetRtcmMsgId(frame.bytes(), 24);
    if (msg != 1005 && msg != 1006) return;
    gnss::GnssStation sta;
    // A 1006 begins with the fields of a 1005, so one decoder serves both; a negative result
    // leaves the message unprinted and uncounted.
    if (gnss::DecodeRtcm1005V1(sta, frame.bytes(), 24) < 0) return;
    const gis::LatLngH pos = gis::EcefXyz2PosiLatLngH(sta.Pos[0], sta.Pos[1], sta.Pos[2]);
    std::cout << utils::Sprintf("%d station %d xyz:%.4f, %.4f, %.4f, blh:%.9f, %.9f, %.4f\n", msg,
                                sta.StationId, sta.Pos[0], sta.Pos[1], sta.Pos[2], pos.lat, pos.lng,
                                pos.h);
    ++stations;
  };
  decoder.InputBuf(bytes);
  // The log.xml size notation, from the module that links pugixml.
  std::cout << utils::Sprintf("%d station messages; 10M is %d bytes\n", stations,
                              proj::strToNumSuffix("10M", 1024).value);
  return stations > 0 ? 0 : 1;
}
