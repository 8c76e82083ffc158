#include "gnss/bits.h"

#include "utils/core/failure.h"
#include "utils/core/format.h"

namespace gnss {
namespace {

// `count` (0 to 64) bits from bit `pos`, which the caller has checked lie inside the data.
uint64_t readBits(const uint8_t* data, int pos, int count) {
  if (count > 56) {
    // More than the eight bytes below can hold after a shift of up to seven bits.
    return (readBits(data, pos, count - 32) << 32) | readBits(data, pos + count - 32, 32);
  }
  if (count == 0) return 0;
  int first = pos / 8;
  int last = (pos + count - 1) / 8;
  uint64_t value = 0;
  for (int i = first; i <= last; ++i) value = (value << 8) | data[i];
  value >>= 8 * (last - first + 1) - pos % 8 - count;
  return value & ((uint64_t{1} << count) - 1);
}

}  // namespace

uint64_t GetBitU64(std::span<const uint8_t> data, int pos, int count) {
  int64_t available = static_cast<int64_t>(data.size()) * 8;
  if (pos < 0 || count < 0 || int64_t{pos} + count > available) {
    throw utils::Failure(
        utils::Sprintf("bit read out of range: %d bits at bit %d of %d", count, pos, available));
  }
  // Only the last 64 bits read can remain.
  if (count > 64) {
    pos += count - 64;
    count = 64;
  }
  return readBits(data.data(), pos, count);
}

uint32_t GetBitU(std::span<const uint8_t> data, int pos, int count) {
  return static_cast<uint32_t>(GetBitU64(data, pos, count));
}

uint16_t GetBitU16(std::span<const uint8_t> data, int pos, int count) {
  return static_cast<uint16_t>(GetBitU64(data, pos, count));
}

uint8_t GetBitU8(std::span<const uint8_t> data, int pos, int count) {
  return static_cast<uint8_t>(GetBitU64(data, pos, count));
}

int64_t GetBitI64(std::span<const uint8_t> data, int pos, int count) {
  uint64_t value = GetBitU64(data, pos, count);
  if (count >= 1 && count <= 63 && ((value >> (count - 1)) & 1u)) value |= ~uint64_t{0} << count;
  return static_cast<int64_t>(value);
}

int GetRtcmMsgId(std::span<const uint8_t> data, int pos) {
  if (pos < 0) return 0;
  if (static_cast<int64_t>(data.size()) * 8 < int64_t{pos} + 12) return -1;
  return static_cast<int>(GetBitU(data, pos, 12));
}

}  // namespace gnss
