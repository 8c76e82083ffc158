#include "cmd/extract/extract_job.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <random>
#include <sstream>
#include <string>

#include "gis/nmea.h"
#include "testsupport/rtcm_encoder.h"
#include "testsupport/run_program.h"
#include "utils/core/format.h"

namespace extract {
namespace {

// What the job printed on standard output (and, when asked, on standard error).
std::string RunJob(const std::vector<std::string>& args, std::string* errText = nullptr) {
  std::ostringstream out, err;
  RunExtract(args, out, err);
  if (errText != nullptr) *errText = err.str();
  return out.str();
}

TEST(RunExtractTest, EmptyCommandLineStillPrintsUsage) {
  EXPECT_EQ(RunJob({}), "使用方法:\n filename\n");
  EXPECT_EQ(RunJob({"prog"}), "使用方法:\nprog filename\n");
}

TEST(RunExtractTest, ArbitraryBytesNeverCrash) {
  auto path = testsupport::FreshDir("extract_noise") / "noise.bin";
  std::mt19937 rng(99);
  for (int round = 0; round < 5; ++round) {
    testsupport::Bytes noise(50000);
    for (auto& b : noise) b = rng() % 3 == 0 ? 0xD3 : static_cast<uint8_t>(rng() % 8);
    testsupport::WriteFile(path, noise);
    std::string line = RunJob({"prog", path.string()});
    EXPECT_EQ(line.rfind("[noise] xyz:", 0), 0u) << line;
  }
}

const char kStationGga[] =
    "$GNGGA,021500.00,3936.51606036,N,11553.54917644,E,4,24,0.6,95.1234,M,-7.7360,M,1.0,0123*7B";
const char kStationLine[] =
    "xyz:-2148744.1484, 4426641.2096, 4044655.8557, blh:39.608601006, 115.892486274, 87.3874";
const char kDublinGga[] = "$GPGGA,092750.000,5321.6802,N,00630.3372,W,1,8,1.03,61.7,M,55.2,M,,*76";
const char kDublinLine[] =
    "xyz:3789994.9296, -432191.9589, 5094736.6860, blh:53.361336667, -6.505620000, 116.9000";
const char kZeroLine[] = "xyz:0.0000, 0.0000, 0.0000, blh:0.000000000, 0.000000000, 0.0000";

testsupport::Bytes Text(const std::string& s) { return testsupport::Bytes(s.begin(), s.end()); }

testsupport::Bytes Join(std::initializer_list<testsupport::Bytes> parts) {
  testsupport::Bytes all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// Runs the job on `content` written to a file named gga.txt; returns what follows "[gga] ".
std::string ResultFor(const testsupport::Bytes& content, std::string* err = nullptr) {
  auto path = testsupport::FreshDir("extract_nmea") / "gga.txt";
  testsupport::WriteFile(path, content);
  std::string line = RunJob({"prog", path.string()}, err);
  return line.rfind("[gga] ", 0) == 0 ? line.substr(6) : "unexpected: " + line;
}

// kStationGga with field `index` (0 is the talker and type) replaced by `value`, and the checksum
// made to match.
std::string StationGgaWith(size_t index, const std::string& value) {
  std::string body = std::string(kStationGga).substr(1, std::string(kStationGga).find('*') - 1);
  size_t start = 0;
  for (size_t i = 0; i < index; ++i) start = body.find(',', start) + 1;
  const size_t end = body.find(',', start);
  body.replace(start, end == std::string::npos ? std::string::npos : end - start, value);
  return utils::Sprintf("$%s*%.2X", body, gis::CRC(body));
}

TEST(RunExtractTest, NmeaTextGivesTheFirstUsableGga) {
  const std::string station = kStationGga;
  const std::string unusable =
      "$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A\r\n" +  // 12 fields
      station.substr(0, station.size() - 2) + "00\r\n" +                            // bad checksum
      "$GPGGA,,,,,,,,,,,,,,*56\r\n" +  // no position: ECEF y and z are 0
      "$GPGSV,3,1,11,03,03,111,00,04,15,270,00,06,01,010,00,13,06,292,00*74\r\n" +  // not GGA
      "$GPGGA,1,9e307,N,1,E,1,1,1,1,M,1,M,,*04\r\n" +  // latitude out of reach: no finite ECEF
      station.substr(0, 40) + "\r\n";                  // cut off
  struct Case {
    const char* name;
    std::string text;
    const char* want;
  };
  const Case cases[] = {
      {"first of two", station + "\r\n" + kDublinGga + "\r\n", kStationLine},
      {"unusable sentences skipped", unusable + kDublinGga + "\n" + station, kDublinLine},
      {"no line ends", std::string(kDublinGga) + kStationGga, kDublinLine},
      {"split across the block boundary", std::string(4096 - 30, '\n') + station, kStationLine},
      {"in a later block", std::string(10000, 'x') + kDublinGga + "\r\n", kDublinLine},
      {"nothing usable", unusable, kZeroLine},
  };
  for (const Case& c : cases) EXPECT_EQ(ResultFor(Text(c.text)), c.want) << c.name;
}

// Only a receiver's fix counts: each sentence below is skipped, so the Dublin fix after it is the
// result; taken, any of them would be (the sentences differ from kStationGga in one field only).
TEST(RunExtractTest, GgaSentencesWithoutAUsableFixAreSkipped) {
  struct Case {
    const char* name;
    size_t field;
    const char* value;
  };
  const Case cases[] = {
      {"quality 0: no fix", 6, "0"},
      {"quality 6: estimated", 6, "6"},
      {"quality 7: entered by hand", 6, "7"},
      {"quality 8: simulated", 6, "8"},
      {"quality missing", 6, ""},
      {"quality of two digits", 6, "14"},
      {"latitude 91.5 degrees", 2, "9130.0000"},
      {"latitude just past 90 degrees", 2, "9000.0001"},
      {"latitude minutes 60", 2, "3960.0000"},
      {"latitude negative", 2, "-3936.51606036"},
      {"longitude 181.5 degrees", 4, "18130.0000"},
      {"longitude minutes 60.5", 4, "11560.5000"},
      {"hemisphere X", 3, "X"},
      {"hemisphere s in lower case", 3, "s"},
      {"hemisphere w in lower case", 5, "w"},
      {"hemisphere missing", 5, ""},
      {"altitude in feet", 10, "F"},
      {"altitude missing", 9, ""},
      {"geoid separation in feet", 12, "F"},
      {"geoid separation without unit", 12, ""},
  };
  for (const Case& c : cases) {
    std::string err;
    const std::string text = StationGgaWith(c.field, c.value) + "\r\n" + kDublinGga + "\r\n";
    EXPECT_EQ(ResultFor(Text(text), &err), kDublinLine) << c.name << ": " << text;
    EXPECT_EQ(err, "no station message; position from an NMEA GGA fix (quality 1)\n") << c.name;
  }
}

TEST(RunExtractTest, GgaFixesOfQualityOneToFiveAtTheEdgesOfTheRangesAreTaken) {
  for (const char* quality : {"1", "2", "3", "5"}) {
    std::string err;
    EXPECT_EQ(ResultFor(Text(StationGgaWith(6, quality) + "\r\n" + kDublinGga), &err),
              kStationLine);
    EXPECT_EQ(err,
              utils::Sprintf("no station message; position from an NMEA GGA fix (quality %s)\n",
                             quality));
  }
  gis::NMEA edge;
  ASSERT_EQ(edge.ParseText(kStationGga), 0);
  EXPECT_EQ(GgaFixQuality(edge), 4);
  edge.Lat = "8959.9999";
  edge.Lng = "18000.0000";
  edge.LatDir = "S";
  edge.LngDir = "W";
  EXPECT_EQ(GgaFixQuality(edge), 4);
  edge.Lat = "9000.0000";
  EXPECT_EQ(GgaFixQuality(edge), 4);

  // Quality 0 first, then 1: the fix of quality 1 is the result.
  std::string err;
  EXPECT_EQ(ResultFor(Text(StationGgaWith(6, "0") + "\r\n" + kDublinGga), &err), kDublinLine);
  // A station message is no GGA fix: nothing is said.
  const testsupport::Bytes station =
      testsupport::StationFrame({.x = -2148744.1484, .y = 4426641.2096, .z = 4044655.8557});
  EXPECT_EQ(ResultFor(Join({Text(std::string(kDublinGga) + "\r\n"), station}), &err), kStationLine);
  EXPECT_EQ(err, "");
  EXPECT_EQ(ResultFor(Text("no position here"), &err), kZeroLine);
  EXPECT_EQ(err, "");
}

TEST(RunExtractTest, AnyRtcmFrameOverridesNmeaText) {
  const testsupport::Bytes gga = Text(std::string(kDublinGga) + "\r\n");
  const testsupport::Bytes station =
      testsupport::StationFrame({.x = -2148744.1484, .y = 4426641.2096, .z = 4044655.8557});
  const testsupport::Bytes observation = testsupport::ObservationFrame(1077, 200, 7);
  const std::string far(20000, '\n');  // puts what follows in a later block
  struct Case {
    const char* name;
    testsupport::Bytes content;
    const char* want;
  };
  const Case cases[] = {
      {"sentence, then a station frame", Join({gga, station}), kStationLine},
      {"station frame, then a sentence", Join({station, gga}), kStationLine},
      {"sentence, then a station frame in a later block", Join({gga, Text(far), station}),
       kStationLine},
      {"sentence and frames without a station", Join({gga, Text(far), observation}), kZeroLine},
      {"frame before the sentence in one block", Join({observation, gga}), kZeroLine},
  };
  for (const Case& c : cases) EXPECT_EQ(ResultFor(c.content), c.want) << c.name;
}

}  // namespace
}  // namespace extract
