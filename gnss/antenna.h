// The antenna and receiver descriptor messages, RTCM 3 types 1007, 1008 and 1033.
#ifndef GNSS_ANTENNA_H_
#define GNSS_ANTENNA_H_

#include <cstdint>
#include <span>
#include <string>

namespace gnss {

// The texts are the message's bytes as sent, unchecked: they may hold any byte.
struct AntennaReceiver {
  uint16_t MsgID = 0;             // 1007, 1008 or 1033
  uint16_t StationId = 0;         // reference station ID
  std::string AntennaDescriptor;  // antenna type
  uint8_t AntennaSetupId = 0;     // antenna setup ID
  std::string AntennaSerial;      // 1008 and 1033
  std::string ReceiverType;       // 1033
  std::string ReceiverFirmware;   // 1033
  std::string ReceiverSerial;     // 1033
};

// Fills `info` from the 1007, 1008 or 1033 message starting at bit `pos` of `data`. Returns the
// bit position after the message, or -1 when the message is of another type or the data ends
// before one of its fields; `info` is then left as it was. Never fails and logs nothing.
int DecodeAntennaReceiver(AntennaReceiver& info, std::span<const uint8_t> data, int pos);

}  // namespace gnss

#endif  // GNSS_ANTENNA_H_
