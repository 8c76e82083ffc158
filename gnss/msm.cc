/*
 * Turns the fixed part of an MSM message into an MsmHeader and interprets its epoch and masks.
 * DecodeMsmHeader checks the length before it reads, lets MsmConstellation refuse other message
 * numbers, and commits its result last. MsmEpochMillis and MaskNumbers then work on decoded values
 * alone.
 */
#include "gnss/msm.h"

#include <bit>

#include "gnss/bits.h"

namespace gnss {
namespace {

constexpr int kHeaderBits = 12 + 12 + 30 + 1 + 3 + 7 + 2 + 2 + 1 + 3 + 64 + 32;
constexpr int kMaxCells = 64;

}  // namespace

bool MsmConstellation(int msg, Constellation& constellation) {
  if (msg < 1071 || msg > 1137) return false;
  int kind = msg % 10;
  if (kind < 1 || kind > 7) return false;
  // The cast relies on the enumerators standing in message-number order: 1127 gives 56 / 10 = 5,
  // BeiDou.
  constellation = static_cast<Constellation>((msg - 1071) / 10);
  return true;
}

std::string_view ConstellationName(Constellation constellation) {
  switch (constellation) {
    case Constellation::GPS:
      return "GPS";
    case Constellation::GLONASS:
      return "GLONASS";
    case Constellation::Galileo:
      return "Galileo";
    case Constellation::SBAS:
      return "SBAS";
    case Constellation::QZSS:
      return "QZSS";
    case Constellation::BeiDou:
      return "BeiDou";
    case Constellation::NavIC:
      return "NavIC";
  }
  return "?";
}

int DecodeMsmHeader(MsmHeader& header, std::span<const uint8_t> data, int pos) {
  int64_t available = static_cast<int64_t>(data.size()) * 8;
  // 64-bit arithmetic keeps a large pos from overflowing. Only the fixed 169 bits are covered
  // here, since the cell mask's length depends on both masks.
  if (pos < 0 || available < int64_t{pos} + kHeaderBits) return -1;
  MsmHeader h;
  h.MsgID = GetBitU16(data, pos, 12);
  if (!MsmConstellation(h.MsgID, h.System)) return -1;
  h.StationId = GetBitU16(data, pos + 12, 12);
  h.EpochTime = GetBitU(data, pos + 24, 30);
  h.MultipleMessage = GetBitU8(data, pos + 54, 1);
  h.Iods = GetBitU8(data, pos + 55, 3);
  // The 7 bits from pos + 58 are passed over.
  h.ClockSteering = GetBitU8(data, pos + 65, 2);
  h.ExternalClock = GetBitU8(data, pos + 67, 2);
  h.Smoothing = GetBitU8(data, pos + 69, 1);
  h.SmoothingInterval = GetBitU8(data, pos + 70, 3);
  h.SatelliteMask = GetBitU64(data, pos + 73, 64);
  h.SignalMask = GetBitU(data, pos + 137, 32);
  // 3 satellites and 3 signals make 9 cell bits, which are skipped, not stored; an empty mask
  // gives 0 cells and is accepted.
  int cells = std::popcount(h.SatelliteMask) * std::popcount(h.SignalMask);
  if (cells > kMaxCells || available < int64_t{pos} + kHeaderBits + cells) return -1;
  header = h;
  return pos + kHeaderBits + cells;
}

int64_t MsmEpochMillis(const MsmHeader& header) {
  if (header.System != Constellation::GLONASS) return header.EpochTime;
  int64_t day = header.EpochTime >> 27;
  int64_t millis = header.EpochTime & ((1u << 27) - 1);
  return day * 86400000 + millis;
}

std::vector<int> MaskNumbers(uint64_t mask, int bits) {
  std::vector<int> numbers;
  for (int i = 0; i < bits; ++i) {
    // `bits` must match the field's width: 0b101 gives 62 and 64 for 64 bits, but 30 and 32 for
    // 32.
    if ((mask >> (bits - 1 - i)) & 1u) numbers.push_back(i + 1);
  }
  return numbers;
}

}  // namespace gnss
