#include "utils/core/crc24q.h"

namespace utils {
namespace {

// Slicing-by-8 tables for the register kept in the top 24 bits of a 32-bit word: kSlices[0] is
// crc24qTable shifted left by 8, kSlices[k] advances kSlices[k-1] by one more zero byte.
constexpr std::array<std::array<uint32_t, 256>, 8> MakeSlices() {
  std::array<std::array<uint32_t, 256>, 8> t{};
  for (int i = 0; i < 256; ++i) t[0][i] = crc24qTable[i] << 8;
  for (int k = 1; k < 8; ++k) {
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
  for (; n >= 8; n -= 8, p += 8) {
    uint32_t a = r ^ LoadBigEndian32(p);
    uint32_t b = LoadBigEndian32(p + 4);
    r = kSlices[7][a >> 24] ^ kSlices[6][(a >> 16) & 0xFF] ^ kSlices[5][(a >> 8) & 0xFF] ^
        kSlices[4][a & 0xFF] ^ kSlices[3][b >> 24] ^ kSlices[2][(b >> 16) & 0xFF] ^
        kSlices[1][(b >> 8) & 0xFF] ^ kSlices[0][b & 0xFF];
  }
  for (; n > 0; --n, ++p) r = (r << 8) ^ kSlices[0][(r >> 24) ^ *p];
  return r >> 8;
}

}  // namespace utils
