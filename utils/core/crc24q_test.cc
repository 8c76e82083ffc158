#include "utils/core/crc24q.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string_view>
#include <vector>

namespace utils {
namespace {

std::span<const uint8_t> Bytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// One table step per byte, the reference the fast path must match.
uint32_t ReferenceCrc(std::span<const uint8_t> data) {
  uint32_t crc = 0;
  for (uint8_t b : data) crc = ((crc << 8) & 0xFFFFFF) ^ crc24qTable[(crc >> 16) ^ b];
  return crc;
}

TEST(Crc24qTest, TableAndKnownVectors) {
  EXPECT_EQ(crc24qTable[0], 0u);
  EXPECT_EQ(crc24qTable[1], 0x864CFBu);
  EXPECT_EQ(CRC24QBuf({}), 0u);
  EXPECT_EQ(CRC24QBuf(Bytes("123456789")), 0xCDE703u);
  // An empty-payload RTCM 3 frame header and its CRC.
  const uint8_t header[] = {0xD3, 0x00, 0x00};
  EXPECT_EQ(CRC24QBuf(header), 0x47EA4Bu);
}

TEST(Crc24qTest, SlicedPathMatchesBytewiseForAllLengthsAndSplits) {
  std::mt19937 rng(7);
  std::vector<uint8_t> data(600);
  for (auto& b : data) b = static_cast<uint8_t>(rng());
  for (size_t n = 0; n <= data.size(); ++n) {
    std::span<const uint8_t> part(data.data(), n);
    ASSERT_EQ(CRC24QBuf(part), ReferenceCrc(part)) << n;
    size_t cut = std::min(n, n / 3 + n % 7);
    ASSERT_EQ(CRC24Q(CRC24Q(0, part.first(cut)), part.subspan(cut)), ReferenceCrc(part)) << n;
  }
}

}  // namespace
}  // namespace utils
