// The reference-station coordinate message, RTCM 3 types 1005 and 1006.
#ifndef GNSS_STATION_H_
#define GNSS_STATION_H_

#include <cstdint>
#include <span>

namespace gnss {

struct GnssStation {
  uint16_t MsgID = 0;                 // 1005 or 1006
  uint16_t StationId = 0;             // reference station ID
  int Itrf = 0;                       // ITRF realisation year
  uint8_t NaviIndicator = 0;          // GPS, GLONASS, Galileo, reference-station bits (GPS high)
  uint8_t OscillatorIndicator = 0;    // single receiver oscillator indicator
  uint8_t Reserved = 0;               // the reserved bit
  uint8_t QuarterCycleIndicator = 0;  // quarter cycle indicator
  double Pos[3] = {0, 0, 0};          // antenna reference point ECEF X, Y, Z, metres, 5 decimals
};

// Fills `station` from the message starting at bit `pos` of `data`, field by field; a 1006 decodes
// like a 1005 (its antenna height is not read). Returns the bit position after the message, or -1
// when the data ends before a field: the fields read so far keep their new values and the failure
// is reported through LibLogger.
int DecodeRtcm1005V1(GnssStation& station, std::span<const uint8_t> data, int pos);

// The antenna height of the 1006 message starting at bit `pos` of `data`, in metres (a 16-bit
// count of 0.1 mm above the marker). Returns the bit position after the message, or -1, leaving
// `height` as it was, when the data ends before the field. Never fails and logs nothing.
int DecodeRtcm1006AntennaHeight(double& height, std::span<const uint8_t> data, int pos);

}  // namespace gnss

#endif  // GNSS_STATION_H_
