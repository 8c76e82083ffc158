/*
 * Turns message structs into complete frames in two stages: BitWriter packs the fields into a
 * payload, then Frame adds the header and the checksum. Field order and widths are the wire
 * format, so a changed width shifts all that follows. Pseudo-random content comes from generators
 * with fixed seeds, so equal arguments give equal frames.
 */
#include "testsupport/rtcm_encoder.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <random>

#include "utils/core/crc24q.h"

namespace testsupport {

void BitWriter::Put(int64_t value, int bits) {
  for (int i = bits - 1; i >= 0; --i) {
    // A new zero byte is added only when the last one is full, so unused low bits stay zero:
    // Put(1005, 12) leaves 0x3E 0xD0, and the next field starts in the low half of 0xD0.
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
  // The checksum covers header and payload, so it is taken before its own three bytes are
  // appended.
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
  // Rounded, not cut off, to 0.1 mm; a negative coordinate keeps its low 38 bits.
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

namespace {

void putText(BitWriter& w, const std::string& text) {
  w.Put(static_cast<int64_t>(text.size()), 8);
  for (char c : text) w.Put(static_cast<uint8_t>(c), 8);
}

}  // namespace

Bytes AntennaFrame(const AntennaMessage& m) {
  BitWriter w;
  w.Put(m.msg, 12);
  w.Put(m.station_id, 12);
  putText(w, m.descriptor);
  w.Put(m.setup_id, 8);
  if (m.msg != 1007) putText(w, m.serial);
  if (m.msg == 1033) {
    putText(w, m.receiver_type);
    putText(w, m.firmware);
    putText(w, m.receiver_serial);
  }
  return Frame(w.bytes());
}

Bytes MsmFrame(const MsmMessage& m) {
  BitWriter w;
  w.Put(m.msg, 12);
  w.Put(m.station_id, 12);
  w.Put(m.epoch, 30);
  w.Put(0, 1);  // multiple message
  w.Put(3, 3);  // IODS
  w.Put(0, 7);  // reserved
  w.Put(0, 2);  // clock steering
  w.Put(0, 2);  // external clock
  w.Put(0, 1);  // smoothing
  w.Put(0, 3);  // smoothing interval
  w.Put(static_cast<int64_t>(m.satellite_mask), 64);
  w.Put(m.signal_mask, 32);
  // One bit per satellite and signal pair: 3 satellites with 2 signals give 6 bits. The data after
  // them therefore need not start on a byte boundary.
  int cells = std::popcount(m.satellite_mask) * std::popcount(m.signal_mask);
  for (int i = 0; i < cells; ++i) w.Put(1, 1);
  std::mt19937 rng(static_cast<uint32_t>(m.msg) * 7919u + m.epoch);
  for (size_t i = 0; i < m.data_len; ++i) w.Put(rng() & 0xFF, 8);
  return Frame(w.bytes());
}

Bytes ObservationFrame(int msg, size_t payload_len, uint32_t seed) {
  BitWriter w;
  w.Put(msg, 12);
  Bytes payload = w.bytes();
  // The 12-bit message number reaches into the second byte, which the loop edits, so two bytes
  // must exist until the final resize cuts to the wanted length.
  payload.resize(payload_len < 2 ? 2 : payload_len);
  std::mt19937 rng(seed);
  for (size_t i = 1; i < payload.size(); ++i) {
    // The high half of byte 1 ends the message number: 1077 is 0x435, so the payload starts 0x43
    // 0x5 and random bits fill the rest.
    payload[i] = static_cast<uint8_t>(i == 1 ? (payload[1] & 0xF0) | (rng() & 0x0F) : rng());
  }
  payload.resize(payload_len);
  return Frame(payload);
}

}  // namespace testsupport
