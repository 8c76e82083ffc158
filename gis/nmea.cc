/*
 * Turns a byte stream into sentences and a sentence into numeric positions. The decoder is a
 * three-state machine over one cache: "$" opens a sentence, "*" fixes where the checksum starts,
 * and two more characters finish it and run the callback. ParseText works on its own copy of the
 * text, splits the body by commas and records whether the checksum matched. The getters convert
 * the stored text on each call and do not look at Valid, so callers must test it themselves.
 */
#include "gis/nmea.h"

#include <charconv>
#include <cmath>
#include <iterator>
#include <optional>
#include <utility>

#include "utils/core/utf8.h"

namespace gis {
namespace {

constexpr int kBetweenSentences = 0;
constexpr int kCollectingBody = 1;
constexpr int kCollectingCheckSum = 2;

constexpr bool isPrintable(uint8_t b) { return b >= 0x20 && b <= 0x7E; }

// `text` as a finite double in the standard parser's decimal form, the whole text consumed.
std::optional<double> parseFloat64(std::string_view text) {
  double v = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, v);
  // The parser stops quietly at the first character it cannot use, so the end test rejects "12x".
  // It also accepts "inf" and "nan", which only the finite test turns away.
  if (ec != std::errc() || ptr != end || !std::isfinite(v)) return std::nullopt;
  return v;
}

// GetLat and GetLng: the field in degrees, negated for a direction of exactly `negative` in
// either case, rounded to nine decimals.
double degrees(const std::string& value, const std::string& dir, char negative) {
  if (value.empty()) return 0;
  const std::optional<double> v = parseFloat64(value);
  if (!v) return 0;
  double deg = DDMM2Degree(*v);
  // The last term is the lower-case form of the letter: 'S' - 'A' + 'a' is 's'.
  if (dir.size() == 1 && (dir[0] == negative || dir[0] == negative - 'A' + 'a')) deg = -deg;
  // One unit of the ninth decimal is about 0.1 mm on the ground.
  return utils::Round64(deg, 9);
}

std::string_view trim(std::string_view s) {
  constexpr std::string_view kSpace = " \r\n\t";
  const size_t first = s.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kSpace) - first + 1);
}

// The order is the order of the comma-separated pieces: entry i receives piece i, so moving an
// entry changes what every getter reads.
constexpr std::string NMEA::*kFields[] = {
    &NMEA::MsgHead, &NMEA::UtcTime,  &NMEA::Lat,       &NMEA::LatDir,  &NMEA::Lng,
    &NMEA::LngDir,  &NMEA::Quality,  &NMEA::SatNum,    &NMEA::Hdop,    &NMEA::Altitude,
    &NMEA::AltUnit, &NMEA::GeoidSep, &NMEA::GeoidUnit, &NMEA::DiffAge, &NMEA::DiffStation,
};
constexpr size_t kFieldCount = std::size(kFields);

}  // namespace

bool NmeaDecoder::CheckValid() const {
  const std::string_view s = cache.View();
  if (s.empty() || s[0] != '$' || s.size() < 4) return false;
  // For "$A*41" the size is 5, so the body is the one character "A", whose CRC 0x41 equals the
  // last two characters read as hexadecimal.
  return CRC(s.substr(1, s.size() - 4)) == static_cast<uint8_t>(HexToInt(s.substr(s.size() - 2)));
}

int NmeaDecoder::drop(int code) {
  cache.Reset();
  decodeState = kBetweenSentences;
  starIdx = 0;
  return code;
}

int NmeaDecoder::InputByte(uint8_t b) {
  if (b == '$') {
    // Always the start of a sentence; one in progress is lost.
    const bool lost = decodeState != kBetweenSentences;
    cache.Reset();
    cache.WriteByte('$');
    decodeState = kCollectingBody;
    starIdx = 0;
    return lost ? -1 : 0;
  }
  if (decodeState == kBetweenSentences) return 0;
  if (!isPrintable(b)) return drop(-1);
  if (decodeState == kCollectingBody) {
    if (b == '*') {
      starIdx = cache.Len();
      cache.WriteByte('*');
      decodeState = kCollectingCheckSum;
      return 0;
    }
    // Keep room for "*" and the two checksum characters.
    if (cache.Len() + 1 > NmeaMaxSentenceLen - 3) return drop(-2);
    cache.WriteByte(static_cast<char>(b));
    return 0;
  }
  cache.WriteByte(static_cast<char>(b));
  // With "*" at index 6 the cache holds 7 characters after it and 9 once both checksum characters
  // are in. A further "*" here counts as a checksum character.
  if (cache.Len() < starIdx + 3) return 0;
  // Set before the callback, which therefore sees a decoder already between sentences, with the
  // cache still holding the sentence.
  decodeState = kBetweenSentences;
  if (OnNmea) OnNmea(*this, cache.View());
  return 1;
}

void NmeaDecoder::InputBuf(std::span<const uint8_t> data) {
  for (uint8_t b : data) InputByte(b);
}

NmeaDecoder NewNmeaDecoder() { return NmeaDecoder(); }

int NMEA::ParseText(std::string_view text) {
  Valid = false;
  const std::string_view trimmed = trim(text);
  const size_t n = trimmed.size();
  if (n < 6 || trimmed[0] != '$' || trimmed[n - 3] != '*') return -1;
  Text = std::string(trimmed);  // `text` may be a view of Text itself: use the copy from here on
  const std::string_view t = Text;
  CheckSum = std::string(t.substr(n - 2));
  const std::string_view body = t.substr(1, n - 4);

  std::string_view pieces[kFieldCount];
  size_t count = 0;
  for (size_t start = 0; count < kFieldCount;) {
    const size_t comma = body.find(',', start);
    // Two adjacent commas give an empty piece, which still counts, so blank fields keep their
    // places.
    pieces[count++] = body.substr(start, comma - start);  // to the end when there is no comma
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  if (count < kFieldCount) return -1;
  for (size_t i = 0; i < kFieldCount; ++i) this->*kFields[i] = std::string(pieces[i]);
  checkIsOK(body);
  return 0;
}

void NMEA::checkIsOK(std::string_view body) {
  Valid = CheckSum.size() == 2 && CRC(body) == static_cast<uint8_t>(HexToInt(CheckSum));
}

double NMEA::GetLat() const { return degrees(Lat, LatDir, 'S'); }

double NMEA::GetLng() const { return degrees(Lng, LngDir, 'W'); }

LngLatH NMEA::GetPosi() const {
  const double alt = StrToFloat64Def(Altitude, 0);
  const double sep = StrToFloat64Def(GeoidSep, 0);
  // Altitude is above mean sea level, so adding the geoid separation gives the height above the
  // ellipsoid: 545.4 + 46.9 = 592.3.
  return {GetLng(), GetLat(), alt + sep};
}

LatLngH NMEA::GetPosiBLH() const {
  const LngLatH p = GetPosi();
  return {p.lat, p.lng, p.h};
}

Xyz NMEA::GetCECF() const {
  const double alt = StrToFloat64Def(Altitude, 0);
  const double sep = StrToFloat64Def(GeoidSep, 0);
  return Pos2Ecef(GetLat(), GetLng(), alt + sep);
}

NMEA NewNMEA() { return NMEA(); }

uint8_t CRC(std::string_view bytes) {
  uint8_t crc = 0;
  for (char c : bytes) crc ^= static_cast<uint8_t>(c);
  return crc;
}

int64_t HexToInt(std::string_view text) {
  uint64_t result = 0;
  for (size_t i = 0; i < text.size();) {
    const utils::Utf8Char next = utils::DecodeUtf8(text.substr(i));
    const char32_t c = next.rune;
    i += next.size;
    // '7' is 55 - 48 = 7, 'f' is 102 - 87 = 15 and 'A' is 65 - 55 = 10. Characters below '7' that
    // are not digits give a negative value, hence the signed type.
    const int64_t digit = c >= '0' && c <= '9'   ? int64_t{c} - 48
                          : c >= 'a' && c <= 'f' ? int64_t{c} - 87
                                                 : int64_t{c} - 55;
    // Unsigned arithmetic makes overflow and negative digits wrap, where signed overflow would be
    // undefined.
    result = result * 16 + static_cast<uint64_t>(digit);
  }
  return static_cast<int64_t>(result);
}

double DDMM2Degree(double v) {
  const double c = v / 100;
  const double d = std::trunc(c);
  // For 4807.038, c is 48.07038 and d is 48; the rest, 0.07038 × 10 ÷ 6, is 0.1173, giving 48.1173
  // degrees. Truncation keeps both parts of a negative value negative: -4830 gives -48.5.
  return d + ((c - d) * 10) / 6;
}

double StrToFloat64Def(std::string_view text, double def) {
  return parseFloat64(text).value_or(def);
}

}  // namespace gis
