#include "utils/core/crc24q.h"

namespace utils {
namespace {

// Slicing-by-16 tables for the register kept in the top 24 bits of a 32-bit word: kSlices[0] is
// crc24qTable shifted left by 8, kSlices[k] advances kSlices[k-1] by one more zero byte.
constexpr std::array<std::array<uint32_t, 256>, 16> MakeSlices() {
  std::array<std::array<uint32_t, 256>, 16> t{};
  for (int i = 0; i < 256; ++i) t[0][i] = crc24qTable[i] << 8;
  for (int k = 1; k < 16; ++k) {
    for (int i = 0; i < 256; ++i) t[k][i] = (t[k - 1][i] << 8) ^ t[0][t[k - 1][i] >> 24];
  }
  return t;
}
constexpr auto kSlices = MakeSlices();

inline uint32_t LoadBigEndian32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

}  // namespace

uint32_t CRC24Q(uint32_t crc, std::span<const uint8_t> data) {
  const uint8_t* p = data.data();
  size_t n = data.size();
  uint32_t r = crc << 8;
  for (; n >= 16; n -= 16, p += 16) {
    uint32_t a = r ^ LoadBigEndian32(p);
    r = kSlices[15][a >> 24] ^ kSlices[14][(a >> 16) & 0xFF] ^ kSlices[13][(a >> 8) & 0xFF] ^
        kSlices[12][a & 0xFF] ^ kSlices[11][p[4]] ^ kSlices[10][p[5]] ^ kSlices[9][p[6]] ^
        kSlices[8][p[7]] ^ kSlices[7][p[8]] ^ kSlices[6][p[9]] ^ kSlices[5][p[10]] ^
        kSlices[4][p[11]] ^ kSlices[3][p[12]] ^ kSlices[2][p[13]] ^ kSlices[1][p[14]] ^
        kSlices[0][p[15]];
  }
  if (n >= 8) {
    uint32_t a = r ^ LoadBigEndian32(p);
    r = kSlices[7][a >> 24] ^ kSlices[6][(a >> 16) & 0xFF] ^ kSlices[5][(a >> 8) & 0xFF] ^
        kSlices[4][a & 0xFF] ^ kSlices[3][p[4]] ^ kSlices[2][p[5]] ^ kSlices[1][p[6]] ^
        kSlices[0][p[7]];
    n -= 8;
    p += 8;
  }
  for (; n > 0; --n, ++p) r = (r << 8) ^ kSlices[0][(r >> 24) ^ *p];
  return r >> 8;
}

}  // namespace utils
