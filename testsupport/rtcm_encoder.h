// Builds RTCM 3 frames for tests and benchmarks.
#ifndef TESTSUPPORT_RTCM_ENCODER_H_
#define TESTSUPPORT_RTCM_ENCODER_H_

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace testsupport {

using Bytes = std::vector<uint8_t>;

// Appends bit fields most significant bit first.
class BitWriter {
 public:
  // The low `bits` bits of `value` (two's complement for negative values).
  void Put(int64_t value, int bits);
  const Bytes& bytes() const { return bytes_; }

 private:
  Bytes bytes_;
  int used_ = 0;  // bits written
};

// Preamble, six zero bits, 10-bit length, payload and CRC-24Q.
Bytes Frame(std::span<const uint8_t> payload);

struct StationMessage {
  int msg = 1005;  // 1005 or 1006
  int station_id = 2003;
  int itrf = 0;
  int indicators = 0b1101;     // GPS, GLONASS, Galileo, reference station
  double x = 0, y = 0, z = 0;  // metres; stored in units of 0.1 mm
  int antenna_height = 12345;  // 1006 only, units of 0.1 mm
};

// The payload of a 1005 (19 bytes) or 1006 (21 bytes).
Bytes StationPayload(const StationMessage& message);
Bytes StationFrame(const StationMessage& message);

struct AntennaMessage {
  int msg = 1033;  // 1007, 1008 or 1033; the fields a type lacks are not written
  int station_id = 2003;
  std::string descriptor = "TRM59800.00     NONE";
  int setup_id = 0;
  std::string serial = "5000112233";
  std::string receiver_type = "SEPT POLARX5";
  std::string firmware = "5.4.0";
  std::string receiver_serial = "3054321";
};

Bytes AntennaFrame(const AntennaMessage& message);

struct MsmMessage {
  int msg = 1077;  // 1071..1137
  int station_id = 2003;
  uint32_t epoch = 0;  // the 30-bit epoch field
  uint64_t satellite_mask = 0;
  uint32_t signal_mask = 0;
  // Cell mask bits (satellites × signals of the masks) all set, then this many bytes of
  // pseudo-random content standing for the satellite and signal data.
  size_t data_len = 40;
};

Bytes MsmFrame(const MsmMessage& message);

// A frame of message type `msg` with `payload_len` bytes of pseudo-random content after the
// message number, like an observation message.
Bytes ObservationFrame(int msg, size_t payload_len, uint32_t seed);

}  // namespace testsupport

#endif  // TESTSUPPORT_RTCM_ENCODER_H_
