/*
 * Reads station coordinates and antenna height from RTCM messages at fixed bit offsets. The two
 * decoders handle short data differently: the coordinate decoder stops at a failing read and logs
 * it, while the height decoder checks the length first.
 */
#include "gnss/station.h"

#include <exception>

#include "gnss/bits.h"
#include "utils/core/round64.h"
#include "utils/log/logger.h"

namespace gnss {
namespace {

// A position field is in units of 0.1 mm.
double Coordinate(std::span<const uint8_t> data, int pos) {
  // Rounding removes the noise of the multiplication: 123456789 becomes 12345.6789.
  return utils::Round64(static_cast<double>(GetBitI64(data, pos, 38)) * 0.0001, 5);
}

}  // namespace

int DecodeRtcm1005V1(GnssStation& station, std::span<const uint8_t> data, int pos) {
  try {
    // Fields are read in ascending bit order, so a short message keeps exactly those before the
    // cut.
    station.MsgID = GetBitU16(data, pos, 12);
    station.StationId = GetBitU16(data, pos + 12, 12);
    station.Itrf = static_cast<int>(GetBitU(data, pos + 24, 6));
    station.NaviIndicator = GetBitU8(data, pos + 30, 4);
    station.Pos[0] = Coordinate(data, pos + 34);
    station.OscillatorIndicator = GetBitU8(data, pos + 72, 1);
    station.Reserved = GetBitU8(data, pos + 73, 1);
    station.Pos[1] = Coordinate(data, pos + 74);
    station.QuarterCycleIndicator = GetBitU8(data, pos + 112, 2);
    station.Pos[2] = Coordinate(data, pos + 114);
  } catch (const std::exception& failure) {
    if (auto logger = utils::LibLogger().Load()) {
      logger->Err({"解码rtcm,msm出现了异常:", failure.what()});
    }
    return -1;
  }
  return pos + 152;
}

int DecodeRtcm1006AntennaHeight(double& height, std::span<const uint8_t> data, int pos) {
  if (pos < 0 || static_cast<int64_t>(data.size()) * 8 < int64_t{pos} + 168) return -1;
  // The height follows directly after the 152 bits of DecodeRtcm1005V1. The message number is not
  // checked here, so the caller must know it is a 1006.
  height = utils::Round64(static_cast<double>(GetBitU(data, pos + 152, 16)) * 0.0001, 4);
  return pos + 168;
}

}  // namespace gnss
