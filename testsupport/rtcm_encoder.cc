#include "testsupport/rtcm_encoder.h"

#include <algorithm>
#include <cmath>
#include <random>

#include "utils/core/crc24q.h"

namespace testsupport {

void BitWriter::Put(int64_t value, int bits) {
  for (int i = bits - 1; i >= 0; --i) {
    if (used_ % 8 == 0) bytes_.push_back(0);
    if ((static_cast<uint64_t>(value) >> i) & 1u) bytes_.back() |= 0x80 >> (used_ % 8);
    ++used_;
  }
}

Bytes Frame(std::span<const uint8_t> payload) {
  Bytes frame(3 + payload.size());
  frame[0] = 0xD3;
  frame[1] = static_cast<uint8_t>((payload.size() >> 8) & 0x03);
  frame[2] = static_cast<uint8_t>(payload.size() & 0xFF);
  std::copy(payload.begin(), payload.end(), frame.begin() + 3);
  uint32_t crc = utils::CRC24QBuf(frame);
  frame.push_back(static_cast<uint8_t>(crc >> 16));
  frame.push_back(static_cast<uint8_t>(crc >> 8));
  frame.push_back(static_cast<uint8_t>(crc));
  return frame;
}

Bytes StationPayload(const StationMessage& m) {
  BitWriter w;
  w.Put(m.msg, 12);
  w.Put(m.station_id, 12);
  w.Put(m.itrf, 6);
  w.Put(m.indicators, 4);
  w.Put(std::llround(m.x * 10000), 38);
  w.Put(1, 1);  // single receiver oscillator
  w.Put(0, 1);  // reserved
  w.Put(std::llround(m.y * 10000), 38);
  w.Put(0, 2);  // quarter cycle indicator
  w.Put(std::llround(m.z * 10000), 38);
  if (m.msg == 1006) w.Put(m.antenna_height, 16);
  return w.bytes();
}

Bytes StationFrame(const StationMessage& message) { return Frame(StationPayload(message)); }

Bytes ObservationFrame(int msg, size_t payload_len, uint32_t seed) {
  BitWriter w;
  w.Put(msg, 12);
  Bytes payload = w.bytes();
  payload.resize(payload_len < 2 ? 2 : payload_len);
  std::mt19937 rng(seed);
  for (size_t i = 1; i < payload.size(); ++i) {
    payload[i] = static_cast<uint8_t>(i == 1 ? (payload[1] & 0xF0) | (rng() & 0x0F) : rng());
  }
  payload.resize(payload_len);
  return Frame(payload);
}

}  // namespace testsupport
