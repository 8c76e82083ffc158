// Bit-field readers over RTCM 3 data. Bit 0 is the most significant bit of byte 0. A read past the
// end of the data raises utils::Failure naming the read.
#ifndef GNSS_BITS_H_
#define GNSS_BITS_H_

#include <cstdint>
#include <span>

namespace gnss {

// `count` bits from `pos` on, most significant first; the result keeps the low bits that fit.
uint64_t GetBitU64(std::span<const uint8_t> data, int pos, int count);
uint32_t GetBitU(std::span<const uint8_t> data, int pos, int count);
uint16_t GetBitU16(std::span<const uint8_t> data, int pos, int count);
uint8_t GetBitU8(std::span<const uint8_t> data, int pos, int count);
// As GetBitU64, sign-extended from bit count-1 when 1 <= count <= 63.
int64_t GetBitI64(std::span<const uint8_t> data, int pos, int count);

// The 12-bit message number at `pos`, or -1 when the data is too short for it; 0 for a negative
// `pos`, where no message can start. Never fails.
int GetRtcmMsgId(std::span<const uint8_t> data, int pos);

}  // namespace gnss

#endif  // GNSS_BITS_H_
