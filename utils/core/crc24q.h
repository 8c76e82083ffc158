// CRC-24Q, the checksum of RTCM 3 frames: polynomial 0x864CFB, 24-bit register starting at 0,
// bits most significant first, no reflection, no final XOR.
#ifndef UTILS_CORE_CRC24Q_H_
#define UTILS_CORE_CRC24Q_H_

#include <array>
#include <cstdint>
#include <span>

namespace utils {

namespace crc24q_internal {
constexpr std::array<uint32_t, 256> MakeTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t r = i << 16;
    for (int bit = 0; bit < 8; ++bit) r = (r & 0x800000) ? ((r << 1) ^ 0x864CFB) : (r << 1);
    table[i] = r & 0xFFFFFF;
  }
  return table;
}
}  // namespace crc24q_internal

// Entry i is the register after shifting byte i through it (entry 1 is 0x864CFB).
inline constexpr std::array<uint32_t, 256> crc24qTable = crc24q_internal::MakeTable();

// Continues the CRC-24Q register `crc` over `data`; returns the new register (low 24 bits).
uint32_t CRC24Q(uint32_t crc, std::span<const uint8_t> data);

// The CRC-24Q of `data`.
inline uint32_t CRC24QBuf(std::span<const uint8_t> data) { return CRC24Q(0, data); }

}  // namespace utils

#endif  // UTILS_CORE_CRC24Q_H_
