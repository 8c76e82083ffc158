/*
 * Exercises NMEA handling from the checksum up: the XOR and hex helpers, splitting a sentence into
 * a record, turning the record into positions, and cutting sentences out of a byte stream. Two GGA
 * sentences recur in the parse, position and stream tests, so their text, lengths and checksums
 * must change together with the expected values. Form and checksum are separate results: ParseText
 * returns 0 for a well-formed sentence while Valid says whether the checksum matched, and the
 * decoder likewise delivers a sentence whatever CheckValid says of it.
 */
#include "gis/nmea.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace gis {
namespace {

using std::string_literals::operator""s;

// The station at -2148744.1484, 4426641.2096, 4044655.8557 (39.608601006 N, 115.892486274 E,
// 87.3874 m) as a GGA sentence: minutes to eight decimals, altitude plus separation = height.
const char kStationGga[] =
    "$GNGGA,021500.00,3936.51606036,N,11553.54917644,E,4,24,0.6,95.1234,M,-7.7360,M,1.0,0123*7B";
// Latitude is 53 + 21.6802 / 60, longitude -(6 + 30.3372 / 60) and height 61.7 + 55.2. The last
// two fields are empty, which must parse as empty text and not as missing pieces.
const char kDublinGga[] = "$GPGGA,092750.000,5321.6802,N,00630.3372,W,1,8,1.03,61.7,M,55.2,M,,*76";

std::span<const uint8_t> Bytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

TEST(NmeaChecksumTest, CrcAndHexToInt) {
  EXPECT_EQ(CRC(""), 0);
  EXPECT_EQ(CRC("A"), 0x41);
  // Under XOR the fourteen commas cancel in pairs and so do two of the three Gs, leaving 0x47 ^
  // 0x50 ^ 0x41 = 0x56.
  EXPECT_EQ(CRC("GPGGA,,,,,,,,,,,,,,"), 0x56);
  struct Case {
    const char* text;
    int64_t want;
  };
  // Characters fold in as value * 16 + digit, where 55 is the code of 'A' less 10. One that is no
  // hex digit goes through the same subtraction, so "!" gives -22.
  const Case cases[] = {
      {"", 0},
      {"7B", 0x7B},
      {"7b", 0x7B},
      {"fF", 0xFF},
      {"G1", 16 * 16 + 1},                    // G is 71 - 55
      {"!", 33 - 55},                         // no check, no error
      {"\xC3\xA9", 0xE9 - 55},                // é is one code point
      {"\xFF", 0xFFFD - 55},                  // not UTF-8: U+FFFD
      {"\xED\xA0\x80", 273 * (0xFFFD - 55)},  // a surrogate: three U+FFFD
      {"10000000000000000", 0},               // 16^16 wraps to 0
      {"ffffffffffffffff", -1},
  };
  for (const Case& c : cases) EXPECT_EQ(HexToInt(c.text), c.want) << c.text;
}

TEST(NmeaParseTextTest, FormAndChecksum) {
  struct Case {
    const char* name;
    std::string text;
    int want;
    bool valid;
  };
  const std::string dublin = kDublinGga;
  const std::string body = dublin.substr(0, dublin.size() - 2);  // up to the "*"
  const std::string station = kStationGga;
  // A result of 0 needs the "*" third from the end once blanks and line ends are trimmed, and at
  // least 15 comma-separated pieces; the RMC row has 12. Pieces past 15 fill no field but still
  // count in the checksum: 38 covers "extra,pieces" too.
  const Case cases[] = {
      {"GGA", dublin, 0, true},
      {"CR LF, blanks and tabs around", " \t" + dublin + "\r\n", 0, true},
      {"lower-case checksum letters", station.substr(0, station.size() - 2) + "7b", 0, true},
      {"wrong checksum still parsed", body + "77", 0, false},
      {"non-hex checksum characters", body + "ZZ", 0, false},
      {"all fields empty", "$GPGGA,,,,,,,,,,,,,,*56", 0, true},
      {"pieces past 15 ignored",
       "$GPGGA,123519,3130.5000,S,11500.0000,W,1,08,0.9,545.4,M,46.9,M,,,extra,pieces*38", 0, true},
      {"12-field RMC", "$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A", -1,
       false},
      {"14 pieces", "$GPGGA,,,,,,,,,,,,,*56", -1, false},
      {"no star third from the end", body + "7", -1, false},
      {"checksum of three characters", body + "766", -1, false},
      {"no dollar", dublin.substr(1), -1, false},
      {"shorter than six", "$,*00", -1, false},
      {"empty", "", -1, false},
      {"only line ends", "\r\n", -1, false},
  };
  for (const Case& c : cases) {
    NMEA n = NewNMEA();
    EXPECT_EQ(n.ParseText(c.text), c.want) << c.name;
    EXPECT_EQ(n.Valid, c.valid) << c.name;
  }

  NMEA n;
  ASSERT_EQ(n.ParseText(dublin + "\r\n"), 0);
  EXPECT_EQ(n.Text, dublin);
  EXPECT_EQ(n.CheckSum, "76");
  EXPECT_EQ(n.MsgHead, "GPGGA");
  EXPECT_EQ(n.Lat, "5321.6802");
  EXPECT_EQ(n.LngDir, "W");
  EXPECT_EQ(n.Altitude, "61.7");
  EXPECT_EQ(n.GeoidSep, "55.2");
  EXPECT_EQ(n.DiffAge, "");
  EXPECT_EQ(n.DiffStation, "");
}

TEST(NmeaParseTextTest, FailureKeepsTheOldFieldsAndClearsValid) {
  NMEA n;
  ASSERT_EQ(n.ParseText(kDublinGga), 0);
  ASSERT_TRUE(n.Valid);
  // Outer form holds, too few pieces: Text and CheckSum are new, the fields old.
  EXPECT_EQ(n.ParseText("$GPRMC,1,2*4A"), -1);
  EXPECT_FALSE(n.Valid);
  EXPECT_EQ(n.Text, "$GPRMC,1,2*4A");
  EXPECT_EQ(n.CheckSum, "4A");
  EXPECT_EQ(n.MsgHead, "GPGGA");
  // Outer form broken: nothing but Valid changes.
  ASSERT_EQ(n.ParseText(kDublinGga), 0);
  EXPECT_EQ(n.ParseText("GPGGA*00"), -1);
  EXPECT_FALSE(n.Valid);
  EXPECT_EQ(n.Text, kDublinGga);
  // A record may parse its own text.
  EXPECT_EQ(n.ParseText(n.Text), 0);
  EXPECT_TRUE(n.Valid);
}

TEST(NmeaPositionTest, LatitudeAndLongitude) {
  struct Case {
    const char* value;
    const char* dir;
    double lat;  // GetLat with value/dir in Lat/LatDir
    double lng;  // GetLng with value/dir in Lng/LngDir
  };
  // 3130.5 is 31 degrees and 30.5 minutes: 31 + 30.5 / 60 = 31.508333333 at nine decimals. Text
  // that isn't a complete finite number counts as 0. Each getter obeys its own letter: W leaves
  // the latitude alone, S the longitude.
  const Case cases[] = {
      {"3130.5000", "S", -31.508333333, 31.508333333},
      {"3130.5000", "s", -31.508333333, 31.508333333},
      {"3130.5000", "SS", 31.508333333, 31.508333333},  // only a lone letter negates
      {"3130.5000", "W", 31.508333333, -31.508333333},
      {"3130.5000", "w", 31.508333333, -31.508333333},
      {"3130.5000", "N", 31.508333333, 31.508333333},
      {"3130.5000", "", 31.508333333, 31.508333333},
      {"11553.54917644", "E", 115.892486274, 115.892486274},
      {"-3130.5000", "N", -31.508333333, -31.508333333},
      {"0", "S", 0, 0},
      {"", "S", 0, 0},
      {"12a4", "N", 0, 0},
      {" 3130.5", "N", 0, 0},
      {"+3130.5", "N", 0, 0},
      {"1e999", "N", 0, 0},
      {"nan", "N", 0, 0},
      {"inf", "N", 0, 0},
  };
  for (const Case& c : cases) {
    NMEA n;
    n.Lat = n.Lng = c.value;
    n.LatDir = n.LngDir = c.dir;
    // Exact comparison works because the getters give values rounded to nine decimals. 0.0 and
    // -0.0 compare equal, so the sign of a zero isn't tested.
    EXPECT_EQ(n.GetLat(), c.lat) << c.value << " " << c.dir;
    EXPECT_EQ(n.GetLng(), c.lng) << c.value << " " << c.dir;
  }
  EXPECT_NEAR(DDMM2Degree(4530), 45.5, 1e-12);
  // The sign must apply to degrees and minutes alike: flooring -45.3 to -46 would leave 70 minutes
  // and give about -44.83.
  EXPECT_NEAR(DDMM2Degree(-4530), -45.5, 1e-12);
}

TEST(NmeaPositionTest, HeightIsAltitudePlusSeparation) {
  NMEA n;
  ASSERT_EQ(n.ParseText(kDublinGga), 0);
  LngLatH posi = n.GetPosi();
  EXPECT_EQ(posi.lng, -6.50562);
  EXPECT_EQ(posi.lat, 53.36133666700000);
  EXPECT_EQ(posi.h, 61.7 + 55.2);
  LatLngH blh = n.GetPosiBLH();
  EXPECT_EQ(blh.lat, posi.lat);
  EXPECT_EQ(blh.lng, posi.lng);
  EXPECT_EQ(blh.h, posi.h);

  n.Altitude = "";
  EXPECT_EQ(n.GetPosi().h, 55.2);
  n.GeoidSep = "x";
  EXPECT_EQ(n.GetPosi().h, 0);
  EXPECT_EQ(StrToFloat64Def("-7.7360", 1), -7.736);
  // Underflow is treated as a failed conversion; the default of 1 tells that apart from a parsed
  // 0.
  EXPECT_EQ(StrToFloat64Def("1e-400", 1), 1);
  EXPECT_EQ(StrToFloat64Def("", 2), 2);
}

TEST(NmeaPositionTest, EcefOfTheSentencePosition) {
  NMEA n;
  ASSERT_EQ(n.ParseText(kStationGga), 0);
  ASSERT_TRUE(n.Valid);
  Xyz got = n.GetCECF();
  Xyz want = Pos2Ecef(n.GetLat(), n.GetLng(), 95.1234 + -7.7360);
  EXPECT_EQ(got.x, want.x);
  EXPECT_EQ(got.y, want.y);
  EXPECT_EQ(got.z, want.z);
  // Back at the station to within a millimetre: the sentence holds nine decimals of a degree and
  // the two eccentricity constants differ slightly.
  EXPECT_NEAR(got.x, -2148744.1484, 1e-3);
  EXPECT_NEAR(got.y, 4426641.2096, 1e-3);
  EXPECT_NEAR(got.z, 4044655.8557, 1e-3);

  // Empty position fields: latitude, longitude and height 0, the point on the equator.
  ASSERT_EQ(n.ParseText("$GPGGA,,,,,,,,,,,,,,*56"), 0);
  got = n.GetCECF();
  // At latitude 0 the sine is 0, so the radius of curvature is the semi-major axis itself and x
  // comes out exact.
  EXPECT_EQ(got.x, 6378137.0);
  EXPECT_EQ(got.y, 0);
  EXPECT_EQ(got.z, 0);
}

// Collects what the decoder hands out, with CheckValid as seen inside the callback.
struct Collector {
  NmeaDecoder decoder = NewNmeaDecoder();
  std::vector<std::string> sentences;
  std::vector<bool> valid;
  Collector() {
    // The callback captures `this`, so a Collector must stay where it was built: a copy's callback
    // would still report into the original.
    decoder.OnNmea = [this](NmeaDecoder& d, std::string_view sentence) {
      EXPECT_EQ(&d, &decoder);
      sentences.emplace_back(sentence);
      valid.push_back(d.CheckValid());
    };
  }
  void Feed(const std::vector<std::string>& feeds) {
    for (const std::string& f : feeds) decoder.InputBuf(Bytes(f));
  }
};

TEST(NmeaDecoderTest, SentencesFromAStream) {
  const std::string a = kDublinGga, b = kStationGga;
  const std::string long_body(NmeaMaxSentenceLen - 4, 'x');  // "$" + body + "*hh" = the limit
  const std::string longest = "$" + long_body + "*00";
  struct Case {
    const char* name;
    std::vector<std::string> feeds;
    std::vector<std::string> want;
  };
  // A dollar starts a sentence at any point, even in place of a checksum character, and text
  // outside a sentence is skipped, stars included. kDublinGga has 70 characters, so in the split
  // case the second feed completes it and the third is empty. In the noise case the NUL is added
  // as a char because a plain literal would end at it.
  const Case cases[] = {
      {"line ends between sentences", {a + "\r\n" + b + "\r\n"}, {a, b}},
      {"noise and binary between",
       {"junk\xD3"s + '\0' + "\xFF*12" + a + "\n\n\x01" + b + "tail"},
       {a, b}},
      {"split across feeds", {a.substr(0, 10), a.substr(10, 60), a.substr(70), "\r\n" + b}, {a, b}},
      {"one byte per feed",
       [&] {
         std::vector<std::string> v;
         for (char c : a) v.emplace_back(1, c);
         return v;
       }(),
       {a}},
      {"a dollar restarts", {"$GPGGA,1,2" + a}, {a}},
      {"a dollar among the checksum characters", {a.substr(0, a.size() - 1) + b}, {b}},
      {"line end before the star drops", {"$GPGGA,1,2\r\n*00" + a}, {a}},
      {"line end among the checksum characters drops", {"$GPGGA*0\r\n" + a}, {a}},
      {"control byte in the body drops", {"$GPGGA,\x01,*00" + b}, {b}},
      {"non-ASCII byte in the body drops", {"$GPGGA,\xC3\xA9*00" + b}, {b}},
      {"checksum characters unjudged", {"$X*ZZ$*\x7E\x20"}, {"$X*ZZ", "$*\x7E\x20"}},
      {"a star among the checksum characters", {"$A**1"}, {"$A**1"}},
      {"the longest sentence", {longest}, {longest}},
      {"one byte too long", {"$x" + long_body + "*00" + a}, {a}},
      {"no star for a megabyte", {"$" + std::string(1 << 20, 'x') + a}, {a}},
      {"nothing after the last dollar", {a + "$GPGGA,1"}, {a}},
  };
  for (const Case& c : cases) {
    Collector col;
    col.Feed(c.feeds);
    EXPECT_EQ(col.sentences, c.want) << c.name;
  }
}

TEST(NmeaDecoderTest, ResultCodesStateAndCheckValid) {
  NmeaDecoder d = NewNmeaDecoder();
  EXPECT_FALSE(d.CheckValid());
  std::string seen;
  d.OnNmea = [&](NmeaDecoder& dec, std::string_view s) {
    seen = s;
    // The state is already back to 0 when the callback runs, while the cache still holds the
    // sentence; that is what lets CheckValid work inside it.
    EXPECT_EQ(dec.decodeState, 0);
    EXPECT_EQ(dec.cache.View(), s);
  };
  const std::string a = kDublinGga;
  for (size_t i = 0; i + 1 < a.size(); ++i) {
    EXPECT_EQ(d.InputByte(a[i]), 0) << i;
  }
  // In state 2 the star has been seen and the checksum characters are awaited. The index counts
  // from the dollar, here 70 - 3 = 67.
  EXPECT_EQ(d.decodeState, 2);
  EXPECT_EQ(d.starIdx, static_cast<int>(a.size() - 3));
  EXPECT_EQ(d.InputByte(a.back()), 1);
  EXPECT_EQ(seen, a);
  EXPECT_TRUE(d.CheckValid());  // the completed sentence stays in the cache
  EXPECT_EQ(d.InputByte('\r'), 0);
  EXPECT_TRUE(d.CheckValid());

  EXPECT_EQ(d.InputByte('$'), 0);
  EXPECT_EQ(d.InputByte('A'), 0);
  EXPECT_EQ(d.InputByte('$'), -1);  // drops "$A", starts anew
  EXPECT_EQ(d.cache.View(), "$");
  EXPECT_EQ(d.InputByte('\n'), -1);
  EXPECT_EQ(d.cache.Len(), 0);
  EXPECT_EQ(d.decodeState, 0);

  EXPECT_EQ(d.InputByte('$'), 0);
  int code = 0;
  int fed = 0;
  while (code == 0) {
    code = d.InputByte('x');
    ++fed;
  }
  EXPECT_EQ(code, -2);
  // The refusal comes before the limit itself is reached because "*hh" must still fit:
  // NmeaMaxSentenceLen - 4 body bytes pass after the dollar, and the next one fails.
  EXPECT_EQ(fed, NmeaMaxSentenceLen - 3);  // "$", the longest body, then the refused byte
  EXPECT_EQ(d.cache.Len(), 0);
  // Twice the limit leaves room for a buffer that grows by doubling, but not for one that grows
  // with the input.
  EXPECT_LE(d.cache.Cap(), 2 * NmeaMaxSentenceLen);

  // A wrong checksum is handed out all the same; CheckValid tells.
  d.InputBuf(Bytes(a.substr(0, a.size() - 2) + "00"));
  EXPECT_EQ(seen, a.substr(0, a.size() - 2) + "00");
  EXPECT_FALSE(d.CheckValid());

  // Without a callback sentences are dropped quietly.
  NmeaDecoder quiet;
  quiet.InputBuf(Bytes(a));
  EXPECT_TRUE(quiet.CheckValid());
}

}  // namespace
}  // namespace gis
