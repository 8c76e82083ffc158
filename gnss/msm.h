// The header of the multiple signal messages (MSM1 to MSM7) of RTCM 3: which constellation,
// satellites and signals a message carries, and its epoch.
#ifndef GNSS_MSM_H_
#define GNSS_MSM_H_

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace gnss {

enum class Constellation { GPS, GLONASS, Galileo, SBAS, QZSS, BeiDou, NavIC };
inline constexpr int kConstellationCount = 7;

// The constellation of an MSM message number (1071-1077 GPS, 1081-1087 GLONASS, 1091-1097
// Galileo, 1101-1107 SBAS, 1111-1117 QZSS, 1121-1127 BeiDou, 1131-1137 NavIC); false for any other
// number.
bool MsmConstellation(int msg, Constellation& constellation);
// "GPS", "GLONASS", "Galileo", "SBAS", "QZSS", "BeiDou", "NavIC".
std::string_view ConstellationName(Constellation constellation);

struct MsmHeader {
  uint16_t MsgID = 0;
  uint16_t StationId = 0;
  Constellation System = Constellation::GPS;
  // The 30-bit epoch field: milliseconds of the week (GLONASS: 3 bits day of week, 27 bits
  // milliseconds of the day).
  uint32_t EpochTime = 0;
  uint8_t MultipleMessage = 0;  // more messages of the same epoch follow
  uint8_t Iods = 0;             // issue of data station
  uint8_t ClockSteering = 0;
  uint8_t ExternalClock = 0;
  uint8_t Smoothing = 0;  // divergence-free smoothing indicator
  uint8_t SmoothingInterval = 0;
  uint64_t SatelliteMask = 0;  // most significant bit: satellite 1
  uint32_t SignalMask = 0;     // most significant bit: signal 1
};

// Fills `header` from the MSM message starting at bit `pos` of `data`. Returns the bit position
// after the cell mask, or -1 when the message is not an MSM, the data ends before the cell mask,
// or the masks name more than 64 cells; `header` is then left as it was. Never fails.
int DecodeMsmHeader(MsmHeader& header, std::span<const uint8_t> data, int pos);

// The epoch in milliseconds since the start of the constellation's week (GLONASS: day of week ×
// 86 400 000 + milliseconds of the day, GLONASS time; the others in their own system time).
int64_t MsmEpochMillis(const MsmHeader& header);

// The numbers (1 to 64, or 1 to 32) of the set bits of a mask, most significant bit first.
std::vector<int> MaskNumbers(uint64_t mask, int bits);

}  // namespace gnss

#endif  // GNSS_MSM_H_
