#include "gnss/bits.h"

#include "utils/core/failure.h"
#include "utils/core/format.h"

namespace gnss {

uint64_t GetBitU64(std::span<const uint8_t> data, int pos, int count) {
  int64_t available = static_cast<int64_t>(data.size()) * 8;
  if (pos < 0 || count < 0 || int64_t{pos} + count > available) {
    throw utils::Failure(
        utils::Sprintf("bit read out of range: %d bits at bit %d of %d", count, pos, available));
  }
  uint64_t value = 0;
  for (int i = pos; i < pos + count; ++i)
    value = (value << 1) | ((data[i / 8] >> (7 - i % 8)) & 1u);
  return value;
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
