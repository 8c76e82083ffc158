/*
 * Checks the bit readers: bit order, narrowing, sign extension and range errors. Hand-worked
 * values pin the conventions, and a slow model that takes one bit at a time covers the positions
 * and counts of a 12-byte array.
 */
#include "gnss/bits.h"

#include <gtest/gtest.h>

#include <climits>

#include "utils/core/failure.h"

namespace gnss {
namespace {

TEST(BitReaderTest, ReadsMostSignificantBitFirst) {
  const uint8_t data[] = {0b10110011, 0b01011100, 0xFF, 0x00, 0x80};
  EXPECT_EQ(GetBitU(data, 0, 1), 1u);
  EXPECT_EQ(GetBitU(data, 1, 3), 0b011u);
  EXPECT_EQ(GetBitU(data, 4, 8), 0b00110101u);
  EXPECT_EQ(GetBitU16(data, 0, 16), 0b1011001101011100u);
  // The twelve bits are 0011 01011100; the upper four don't fit in a byte and are dropped.
  EXPECT_EQ(GetBitU8(data, 4, 12), 0b01011100u);  // keeps the low bits that fit
  EXPECT_EQ(GetBitU64(data, 0, 40), 0xB35CFF0080ull);
  EXPECT_EQ(GetBitU64(data, 8, 0), 0u);
  EXPECT_EQ(GetBitU(data, 39, 1), 0u);
}

TEST(BitReaderTest, AgreesWithABitByBitModelAtEveryPositionAndCount) {
  uint8_t data[12];
  for (int i = 0; i < 12; ++i) data[i] = static_cast<uint8_t>((0x9D * (i + 1)) ^ (i << 5));
  for (int pos = 0; pos < 96; ++pos) {
    // Counts run past 64, up to 96. The model's shifts then push the oldest bits out, matching a
    // reader that keeps the last 64.
    for (int count = 0; pos + count <= 96; ++count) {
      uint64_t want = 0;
      for (int i = pos; i < pos + count; ++i)
        want = (want << 1) | ((data[i / 8] >> (7 - i % 8)) & 1u);
      ASSERT_EQ(GetBitU64(data, pos, count), want) << pos << " " << count;
    }
  }
}

TEST(BitReaderTest, SignExtension) {
  // 38 bits: first bit 1 gives a negative number, first bit 0 the plain value.
  const uint8_t negative[] = {0x80, 0x00, 0x00, 0x00, 0x00};  // 1 followed by 37 zeros
  EXPECT_EQ(GetBitI64(negative, 0, 38), -(int64_t{1} << 37));
  const uint8_t positive[] = {0x40, 0x00, 0x00, 0x00, 0x00};
  EXPECT_EQ(GetBitI64(positive, 0, 38), int64_t{1} << 36);
  const uint8_t ones[] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(GetBitI64(ones, 0, 38), -1);
  // At 64 bits the sign bit is already in place, and at 0 there is none, so neither is extended.
  EXPECT_EQ(GetBitI64(ones, 0, 64), -1);
  EXPECT_EQ(GetBitI64(ones, 0, 0), 0);
}

TEST(BitReaderTest, ReadPastTheEndIsAFailure) {
  const uint8_t data[] = {0xFF, 0xFF};
  // 10 + 7 = 17 bits exceed the 16 available, while 10 + 6 below just fits.
  EXPECT_THROW(GetBitU(data, 10, 7), utils::Failure);
  EXPECT_THROW(GetBitI64(data, -1, 2), utils::Failure);
  EXPECT_NO_THROW(GetBitU(data, 10, 6));
}

TEST(GetRtcmMsgIdTest, NeedsTwelveBitsAfterThePosition) {
  const uint8_t frame[] = {0xD3, 0x00, 0x13, 0x3E, 0xD7, 0x00};
  EXPECT_EQ(GetRtcmMsgId(std::span(frame, 4), 24), -1);
  // Bits 24 to 35 are 0x3ED = 1005; with four bytes only eight of them are there.
  EXPECT_EQ(GetRtcmMsgId(std::span(frame, 5), 24), 1005);
  EXPECT_EQ(GetRtcmMsgId(frame, 40), -1);
  // No message starts before the data: never a failure, whatever the position.
  for (int pos : {-1, -12, -13, INT32_MIN}) EXPECT_EQ(GetRtcmMsgId(frame, pos), 0) << pos;
  // The end of the field must be computed in 64 bits, since INT32_MAX + 12 overflows an int.
  EXPECT_EQ(GetRtcmMsgId(frame, INT32_MAX), -1);
}

}  // namespace
}  // namespace gnss
