/*
 * Decodes the antenna and receiver descriptor messages. A reader walks the bits in message order
 * and reports a field that doesn't fit, and the decoder commits its result only after the last
 * field has been read.
 */
#include "gnss/antenna.h"

#include "gnss/bits.h"

namespace gnss {
namespace {

// Reads the fields in order, each only after checking that the data holds it.
class FieldReader {
 public:
  FieldReader(std::span<const uint8_t> data, int pos) : data_(data), pos_(pos) {}

  bool Uint(int bits, uint32_t& out) {
    if (!holds(bits)) return false;
    out = GetBitU(data_, static_cast<int>(pos_), bits);
    pos_ += bits;
    return true;
  }
  // An 8-bit count followed by that many 8-bit characters.
  bool Text(std::string& out) {
    uint32_t count = 0;
    // The length is checked before the resize, so a count that runs past the data leaves `out`
    // unchanged.
    if (!Uint(8, count) || !holds(int64_t{count} * 8)) return false;
    out.resize(count);
    for (uint32_t i = 0; i < count; ++i) {
      out[i] = static_cast<char>(GetBitU(data_, static_cast<int>(pos_), 8));
      pos_ += 8;
    }
    return true;
  }
  int pos() const { return static_cast<int>(pos_); }

 private:
  // GetBitU throws on a read out of range; this test comes first, so bad input ends in -1 instead.
  bool holds(int64_t bits) const {
    return pos_ >= 0 && pos_ + bits <= static_cast<int64_t>(data_.size()) * 8;
  }

  std::span<const uint8_t> data_;
  int64_t pos_;
};

}  // namespace

int DecodeAntennaReceiver(AntennaReceiver& info, std::span<const uint8_t> data, int pos) {
  FieldReader r(data, pos);
  // Filled in place of `info`, which must stay untouched on the -1 paths.
  AntennaReceiver decoded;
  uint32_t msg = 0, station = 0, setup = 0;
  if (!r.Uint(12, msg) || (msg != 1007 && msg != 1008 && msg != 1033)) return -1;
  // The order of the || operands is the order of the fields in the message.
  if (!r.Uint(12, station) || !r.Text(decoded.AntennaDescriptor) || !r.Uint(8, setup)) return -1;
  if (msg != 1007 && !r.Text(decoded.AntennaSerial)) return -1;
  if (msg == 1033 && (!r.Text(decoded.ReceiverType) || !r.Text(decoded.ReceiverFirmware) ||
                      !r.Text(decoded.ReceiverSerial))) {
    return -1;
  }
  decoded.MsgID = static_cast<uint16_t>(msg);
  decoded.StationId = static_cast<uint16_t>(station);
  decoded.AntennaSetupId = static_cast<uint8_t>(setup);
  info = std::move(decoded);
  return r.pos();
}

}  // namespace gnss
