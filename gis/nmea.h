// NMEA 0183 position sentences of the GGA layout: a byte-wise sentence collector, the checksum
// test, the split into fields and the conversion of the position fields to degrees, an
// ellipsoidal height and ECEF coordinates.
#ifndef GIS_NMEA_H_
#define GIS_NMEA_H_

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "gis/tools.h"
#include "utils/text/bytes_builder.h"

namespace gis {

// The longest sentence the collector keeps, from "$" to the last checksum character. The standard
// allows 80 characters there; receivers print longer sentences, so there is room to spare, and
// anything longer is dropped so that a stream without sentence ends cannot grow the cache.
inline constexpr int NmeaMaxSentenceLen = 512;

// Collects sentences from a byte stream and hands each finished one to OnNmea.
//
// A sentence runs from "$" to "*" plus two checksum characters, all printable ASCII (0x20 …
// 0x7E). Bytes outside a sentence (line ends, other text, binary data) are skipped. A byte that
// cannot continue the sentence being collected (a line end or any byte outside printable ASCII
// before the checksum is complete) drops it; a "$" drops it and starts the next one. A sentence
// that would grow past NmeaMaxSentenceLen is dropped and the bytes up to the next "$" skipped.
// The checksum characters are not judged here: CheckValid and NMEA::ParseText do that.
//
// Not locked: one thread at a time. Movable, not copyable (the cache may not be copied once
// written to).
class NmeaDecoder {
 public:
  NmeaDecoder() = default;
  NmeaDecoder(const NmeaDecoder&) = delete;
  NmeaDecoder& operator=(const NmeaDecoder&) = delete;
  NmeaDecoder(NmeaDecoder&&) = default;
  NmeaDecoder& operator=(NmeaDecoder&&) = default;

  // Whether the cache holds "$", a body and three more characters whose last two, read by
  // HexToInt, match CRC of the body (the character before them is not examined).
  bool CheckValid() const;

  // Feeds one byte. 0: more input needed (byte collected or skipped); 1: a sentence was completed
  // and handed to OnNmea; -1: the sentence being collected was dropped because this byte cannot
  // continue it (a "$" has started the next one); -2: the sentence was dropped as too long.
  int InputByte(uint8_t b);
  // Feeds every byte of `data` in order, exactly as InputByte would.
  void InputBuf(std::span<const uint8_t> data);

  // Fields, in this order. decodeState: 0 between sentences, 1 collecting up to the "*", 2
  // collecting the checksum characters. starIdx: position of the "*" in the cache in state 2.
  // cache: the sentence being collected, or after a completed one that sentence until the next
  // "$" arrives; empty after a drop. OnNmea: called on the caller's thread with the decoder and
  // the completed sentence (a view of the cache, valid until the decoder is fed again); unset
  // drops the sentence.
  int decodeState = 0;
  int starIdx = 0;
  utils::BytesBuilder cache;
  std::function<void(NmeaDecoder& decoder, std::string_view sentence)> OnNmea;

 private:
  // Empties the cache and waits for the next "$"; returns `code`.
  int drop(int code);
};

// A decoder with every field zero: empty cache, no callback.
NmeaDecoder NewNmeaDecoder();

// Longitude and latitude in degrees and height in metres, in that order.
struct LngLatH {
  double lng;
  double lat;
  double h;
};

// One parsed sentence. The text fields hold the pieces of the sentence text; their names follow
// the GGA layout.
struct NMEA {
  std::string MsgHead;      // talker and sentence type, such as GPGGA
  std::string UtcTime;      // UTC time of the fix
  std::string Lat;          // latitude, ddmm.mmmm
  std::string LatDir;       // N or S
  std::string Lng;          // longitude, dddmm.mmmm
  std::string LngDir;       // E or W
  std::string Quality;      // fix quality
  std::string SatNum;       // number of satellites
  std::string Hdop;         // horizontal dilution of precision
  std::string Altitude;     // antenna altitude above mean sea level, metres
  std::string AltUnit;      // unit of the altitude
  std::string GeoidSep;     // geoid separation, metres
  std::string GeoidUnit;    // unit of the separation
  std::string DiffAge;      // age of differential data
  std::string DiffStation;  // differential reference station ID
  std::string CheckSum;     // the two characters after the "*"
  std::string Text;         // the whole sentence after trimming
  bool Valid = false;       // the checksum matched

  // Parses `text`: blanks, CR, LF and tabs are trimmed from both ends; the rest must be "$", a
  // body, "*" and two characters, and the body must split at its commas into at least 15 pieces
  // (pieces 0 … 14 go to the fields in order, further ones are ignored). Returns 0 when the form
  // holds, whatever the checksum (Valid tells), and -1 otherwise. Valid is cleared first; Text
  // and CheckSum are set once the outer form holds, the 15 fields only on success, so parse into
  // a fresh record.
  int ParseText(std::string_view text);
  // Sets Valid: CheckSum has two characters and HexToInt of them, cut to 8 bits, equals CRC of
  // `body` (the text between "$" and "*").
  void checkIsOK(std::string_view body);

  // Latitude in degrees (south negative, for a LatDir of exactly "S" or "s"), rounded to nine
  // decimals; 0 when Lat is empty or not a finite decimal number.
  double GetLat() const;
  // Longitude in degrees (west negative, for a LngDir of exactly "W" or "w"), as GetLat.
  double GetLng() const;
  // GetLng, GetLat and the ellipsoidal height: Altitude plus GeoidSep, each 0 when it is not a
  // number.
  LngLatH GetPosi() const;
  // The values of GetPosi with latitude first.
  LatLngH GetPosiBLH() const;
  // Pos2Ecef of GetLat, GetLng and the height of GetPosi.
  Xyz GetCECF() const;
};

// A record with every field empty and Valid false.
NMEA NewNMEA();

// The XOR of all bytes; 0 for none.
uint8_t CRC(std::string_view bytes);

// Reads `text` as hexadecimal without any check: each character (a Unicode code point; a byte
// that does not begin well-formed UTF-8 counts as U+FFFD) adds the digit c − 48 for 0 … 9, c − 87
// for a … f and c − 55 for anything else (A … F so give 10 … 15), as result × 16 + digit with
// 64-bit wrap-around.
int64_t HexToInt(std::string_view text);

// A degrees-and-minutes number (dddmm.mmmm) in degrees: c = v ÷ 100, d = c truncated toward zero,
// d + ((c − d) × 10) ÷ 6.
double DDMM2Degree(double v);

// `text` as a 64-bit float, or `def` when it is not a finite decimal number in the standard
// parser's form (optional minus sign, digits with an optional point, optional exponent; no plus
// sign, no blanks). Texts out of the range of a double, and "inf" and "nan", give `def`.
double StrToFloat64Def(std::string_view text, double def);

}  // namespace gis

#endif  // GIS_NMEA_H_
