/*
 * Builds RTCM 3 streams frame by frame with the test encoders, feeds them to an InputSurvey and
 * compares its lists, counters and byte offsets with values worked out by hand. A Recording keeps
 * the start of each piece added, so a test can name a frame by its index and look up its offset.
 * Feed then cuts the stream without regard to frame borders, which makes the decoder carry partial
 * frames from one call to the next. A survey accumulates over its whole life, so each stream gets
 * a fresh one.
 */
#include "cmd/rtcminfo/survey.h"

#include <gtest/gtest.h>

#include <cmath>

#include "testsupport/rtcm_encoder.h"

namespace rtcminfo {
namespace {

using testsupport::Bytes;

// A recording built frame by frame, remembering where each frame starts.
struct Recording {
  Bytes bytes;
  // Entry i is the byte offset of the i-th piece added, whether or not that piece is a valid
  // frame.
  std::vector<uint64_t> starts;
  Recording& Add(const Bytes& frame) {
    // Taken before the append: the size so far is where the new frame starts, 0 for the first one.
    starts.push_back(bytes.size());
    bytes.insert(bytes.end(), frame.begin(), frame.end());
    return *this;
  }
};

// Feeds `bytes` in pieces of `piece` bytes (0: at once).
void Feed(InputSurvey& survey, const Bytes& bytes, size_t piece) {
  // One more than the size gives a single pass, and a step that is not zero even for empty input.
  if (piece == 0) piece = bytes.size() + 1;
  for (size_t at = 0; at < bytes.size(); at += piece) {
    // The last piece may be shorter: 12 bytes in pieces of 5 go in as 5, 5 and 2.
    survey.Input(std::span(bytes).subspan(at, std::min(piece, bytes.size() - at)));
  }
}

// ECEF metres on the 0.1 mm grid of the message fields, so encoding and decoding bring the values
// back unchanged.
constexpr double kBeijingX = -2148744.3968, kBeijingY = 4426641.2045, kBeijingZ = 4044655.8552;
constexpr double kSydneyX = -4646844.2345, kSydneyY = 2553635.1234, kSydneyZ = -3534295.6789;

// Nine frames make five entries. The number after each frame is its index in r.starts, which the
// table of expected entries refers to.
TEST(InputSurveyTest, StationsByIdAndPositionWithCountsAndOffsets) {
  Recording r;
  r.Add(testsupport::StationFrame({.msg = 1005,
                                   .station_id = 1,
                                   .itrf = 14,
                                   .x = kBeijingX,
                                   .y = kBeijingY,
                                   .z = kBeijingZ}));  // 0
  // Carries no position: it counts as a frame and under its number, but leaves the station list
  // alone.
  r.Add(testsupport::ObservationFrame(1230, 30, 1));   // 1
  // The height is in units of 0.1 mm, so 15000 is 1.5 m.
  r.Add(testsupport::StationFrame({.msg = 1006,
                                   .station_id = 2,
                                   .x = kSydneyX,
                                   .y = kSydneyY,
                                   .z = kSydneyZ,
                                   .antenna_height = 15000}));  // 2
  // Station 1's entry has only a 1005 so far, so this 1006 supplies its height instead of starting
  // a new entry. The height is 0, which is why hasHeight has to be told apart from a nonzero
  // antennaHeight.
  r.Add(testsupport::StationFrame({.msg = 1006,
                                   .station_id = 1,
                                   .itrf = 14,
                                   .x = kBeijingX,
                                   .y = kBeijingY,
                                   .z = kBeijingZ,
                                   .antenna_height = 0}));  // 3
  // Station 1 moves, and comes back: each change is a new entry.
  r.Add(testsupport::StationFrame(
      {.station_id = 1, .x = kBeijingX + 0.0001, .y = kBeijingY, .z = kBeijingZ}));  // 4
  // The position equals that of the first entry, but only the latest entry of the id is compared,
  // so this starts a new one.
  r.Add(testsupport::StationFrame(
      {.station_id = 1, .x = kBeijingX, .y = kBeijingY, .z = kBeijingZ}));  // 5
  // Station 2's height changes: a new entry; a 1005 after it joins it.
  r.Add(testsupport::StationFrame({.msg = 1006,
                                   .station_id = 2,
                                   .x = kSydneyX,
                                   .y = kSydneyY,
                                   .z = kSydneyZ,
                                   .antenna_height = 15001}));  // 6
  // A 1005 has no height to disagree with 1.5001 m, so it raises the count and the last offset of
  // the entry from frame 6.
  r.Add(testsupport::StationFrame(
      {.station_id = 2, .x = kSydneyX, .y = kSydneyY, .z = kSydneyZ}));  // 7
  // No position: not a station.
  r.Add(testsupport::StationFrame({.station_id = 3}));  // 8
  // The results must not depend on how the stream is cut; pieces of one byte split every header,
  // field and CRC.
  for (size_t piece : {0, 1, 5, 4096}) {
    SCOPED_TRACE(piece);
    InputSurvey s;
    Feed(s, r.bytes, piece);
    EXPECT_EQ(s.bytes(), r.bytes.size());
    EXPECT_EQ(s.frames(), 9u);
    EXPECT_EQ(s.unframedBytes(), 0u);
    // Frames 0, 4, 5, 7 and 8: the last one counts here although it gives no station entry.
    EXPECT_EQ(s.messageCounts()[1005], 5u);
    EXPECT_EQ(s.messageCounts()[1006], 3u);
    EXPECT_EQ(s.messageCounts()[1230], 1u);
    // The columns first and last hold frame indices, turned into byte offsets through r.starts
    // below.
    const struct {
      int id;
      bool seen1005, seen1006, hasHeight;
      double x, height;
      uint64_t count;
      int first, last;
    } want[] = {{1, true, true, true, kBeijingX, 0, 2, 0, 3},
                {2, false, true, true, kSydneyX, 1.5, 1, 2, 2},
                {1, true, false, false, kBeijingX + 0.0001, 0, 1, 4, 4},
                {1, true, false, false, kBeijingX, 0, 1, 5, 5},
                {2, true, true, true, kSydneyX, 1.5001, 2, 6, 7}};
    // Stops the test on a mismatch, since the loop indexes both lists. Five entries also show that
    // station 3 is absent.
    ASSERT_EQ(s.stations().size(), std::size(want));
    for (size_t i = 0; i < std::size(want); ++i) {
      SCOPED_TRACE(i);
      const StationEntry& e = s.stations()[i];
      EXPECT_EQ(e.station.StationId, want[i].id);
      EXPECT_EQ(e.seen1005, want[i].seen1005);
      EXPECT_EQ(e.seen1006, want[i].seen1006);
      EXPECT_EQ(e.hasHeight, want[i].hasHeight);
      EXPECT_DOUBLE_EQ(e.station.Pos[0], want[i].x);
      EXPECT_DOUBLE_EQ(e.antennaHeight, want[i].height);
      EXPECT_EQ(e.count, want[i].count);
      EXPECT_EQ(e.firstOffset, r.starts[want[i].first]);
      EXPECT_EQ(e.lastOffset, r.starts[want[i].last]);
    }
    EXPECT_EQ(s.stations()[0].station.Itrf, 14);
  }
}

// The marker computed apart from the code under test: geodetic latitude by Bowring's formula,
// iterated, and the point `height` below along the normal through it.
gis::Xyz IndependentMarker(double x, double y, double z, double height) {
  // WGS-84 semi-major axis and flattening, then the semi-minor axis and the squares of the first
  // and second eccentricity.
  const double a = 6378137.0, f = 1 / 298.257223563;
  const double b = a * (1 - f), e2 = f * (2 - f), ep2 = e2 / (1 - e2);
  double p = std::hypot(x, y);
  // The reduced latitude of the point as a starting value; atan2 avoids a division by p, which
  // nears 0 at the poles.
  double beta = std::atan2(a * z, b * p);
  double lat = 0;
  for (int i = 0; i < 5; ++i) {
    lat = std::atan2(z + ep2 * b * std::pow(std::sin(beta), 3),
                     p - e2 * a * std::pow(std::cos(beta), 3));
    // Turns the geodetic latitude back into a reduced one for the next pass: tan(beta) = (b / a)
    // tan(lat).
    beta = std::atan2(b * std::sin(lat), a * std::cos(lat));
  }
  double lon = std::atan2(y, x);
  // The outward unit normal is (cos lat cos lon, cos lat sin lon, sin lat); the marker is the
  // point minus height times that vector.
  return {x - height * std::cos(lat) * std::cos(lon), y - height * std::cos(lat) * std::sin(lon),
          z - height * std::sin(lat)};
}

TEST(InputSurveyTest, MarkerLiesTheAntennaHeightBelowAlongTheNormal) {
  // The heights run from the smallest step, 0.1 mm, to the largest 16-bit value, 6.5535 m. The
  // polar point lies about 2.5 km from the axis, where longitude is poorly conditioned.
  const struct {
    double x, y, z;
    int height;  // 0.1 mm
  } cases[] = {{kBeijingX, kBeijingY, kBeijingZ, 15432},
               {kSydneyX, kSydneyY, kSydneyZ, 65535},
               {4075580.3, 931853.9, 4801568.2, 1},  // Europe, 0.1 mm
               {1112.5, -2233.5, 6356750.1, 20000},  // near the north pole
               {6378137.5, 0.5, 0.5, 30000}};        // equator, Greenwich
  for (const auto& c : cases) {
    SCOPED_TRACE(c.z);
    InputSurvey s;
    Feed(s,
         testsupport::StationFrame(
             {.msg = 1006, .x = c.x, .y = c.y, .z = c.z, .antenna_height = c.height}),
         0);
    ASSERT_EQ(s.stations().size(), 1u);
    const StationEntry& e = s.stations()[0];
    double h = c.height * 0.0001;
    // Starts from the decoded position, so rounding in the encoder does not count as an error of
    // the marker.
    gis::Xyz want = IndependentMarker(e.station.Pos[0], e.station.Pos[1], e.station.Pos[2], h);
    EXPECT_NEAR(e.marker.x, want.x, 1e-4);
    EXPECT_NEAR(e.marker.y, want.y, 1e-4);
    EXPECT_NEAR(e.marker.z, want.z, 1e-4);
    double moved = std::sqrt(std::pow(e.marker.x - e.station.Pos[0], 2) +
                             std::pow(e.marker.y - e.station.Pos[1], 2) +
                             std::pow(e.marker.z - e.station.Pos[2], 2));
    // Much tighter than the checks above, which would accept a marker left unmoved in the 0.1 mm
    // case.
    EXPECT_NEAR(moved, h, 1e-6);
    // Moving along the normal keeps latitude and longitude; 1e-9 degrees is about 0.1 mm on the
    // ground. Only the height drops, by h.
    EXPECT_NEAR(e.markerLlh.lat, e.llh.lat, 1e-9);
    EXPECT_NEAR(e.markerLlh.lng, e.llh.lng, 1e-9);
    EXPECT_NEAR(e.markerLlh.h, e.llh.h - h, 1e-4);
  }
}

TEST(InputSurveyTest, AntennasAndReceiversPerStation) {
  // Control bytes and 0xFF must come through unchanged, as the survey stores text without cleaning
  // it.
  const std::string odd("\x01\x1b[31m\xff", 7);
  Recording r;
  r.Add(testsupport::AntennaFrame({.msg = 1007, .station_id = 5, .descriptor = "LEIAR25.R4"}));
  // The serial of a 1008 completes the 1007's entry; a 1033 of the same antenna joins it.
  r.Add(testsupport::AntennaFrame(
      {.msg = 1008, .station_id = 5, .descriptor = "LEIAR25.R4", .serial = "725123"}));
  r.Add(testsupport::AntennaFrame({.msg = 1033,
                                   .station_id = 5,
                                   .descriptor = "LEIAR25.R4",
                                   .serial = "725123",
                                   .receiver_type = "LEICA GR50",
                                   .firmware = "4.50",
                                   .receiver_serial = "1830001"}));
  // A 1007 has no serial; it must join the completed entry without clearing the serial already
  // there.
  r.Add(testsupport::AntennaFrame({.msg = 1007, .station_id = 5, .descriptor = "LEIAR25.R4"}));
  // An empty serial and firmware still make entries, one in each list.
  r.Add(testsupport::AntennaFrame({.msg = 1033,
                                   .station_id = 6,
                                   .descriptor = odd,
                                   .serial = "",
                                   .receiver_type = odd,
                                   .firmware = "",
                                   .receiver_serial = odd}));
  // Another setup of station 5 and a firmware update of its receiver.
  r.Add(testsupport::AntennaFrame(
      {.msg = 1008, .station_id = 5, .descriptor = "LEIAR25.R4", .setup_id = 1, .serial = "1"}));
  r.Add(testsupport::AntennaFrame({.msg = 1033,
                                   .station_id = 5,
                                   .descriptor = "LEIAR25.R4",
                                   .serial = "725123",
                                   .receiver_type = "LEICA GR50",
                                   .firmware = "4.51",
                                   .receiver_serial = "1830001"}));
  InputSurvey s;
  Feed(s, r.bytes, 3);
  // Frames 0 to 3 and 6 share the first entry, frame 4 makes the second, and frame 5 the third
  // through its setup id.
  ASSERT_EQ(s.antennas().size(), 3u);
  EXPECT_EQ(s.antennas()[0].stationId, 5);
  EXPECT_EQ(s.antennas()[0].descriptor, "LEIAR25.R4");
  EXPECT_EQ(s.antennas()[0].serial, "725123");
  EXPECT_EQ(s.antennas()[1].stationId, 6);
  EXPECT_EQ(s.antennas()[1].descriptor, odd);
  EXPECT_EQ(s.antennas()[2].setupId, 1);
  // One for each 1033: the first and the last differ only in firmware.
  ASSERT_EQ(s.receivers().size(), 3u);
  EXPECT_EQ(s.receivers()[0].firmware, "4.50");
  EXPECT_EQ(s.receivers()[1].type, odd);
  EXPECT_EQ(s.receivers()[1].serial, odd);
  EXPECT_EQ(s.receivers()[2].firmware, "4.51");
  EXPECT_TRUE(s.stations().empty());
}

TEST(InputSurveyTest, EveryMsmConstellation) {
  Recording r;
  // The MSM1 number of each constellation, in the order of the msm() array; adding 3 gives MSM4
  // and adding 6 MSM7, so 1071 leads to 1074 and 1077.
  const int first[] = {1071, 1081, 1091, 1101, 1111, 1121, 1131};
  for (int i = 0; i < 7; ++i) {
    // MSM4 then MSM7 of each, two epochs apart, with different satellites and signals.
    r.Add(testsupport::MsmFrame({.msg = first[i] + 3,
                                 .epoch = 1000u + static_cast<uint32_t>(i),
                                 .satellite_mask = uint64_t{1} << (63 - i),
                                 .signal_mask = 1u << 30}));
    r.Add(testsupport::MsmFrame({.msg = first[i] + 6,
                                 .epoch = 2000u + static_cast<uint32_t>(i),
                                 .satellite_mask = 1,
                                 .signal_mask = 1u}));
  }
  InputSurvey s;
  Feed(s, r.bytes, 0);
  EXPECT_EQ(s.shortMessages(), 0u);
  for (int i = 0; i < 7; ++i) {
    SCOPED_TRACE(i);
    const MsmSummary& m = s.msm()[i];
    EXPECT_EQ(m.count, 2u);
    EXPECT_EQ(m.messages, (std::vector<int>{first[i] + 3, first[i] + 6}));
    // Masks number from the top bit: bit 63 - i is satellite i + 1 and bit 0 is satellite 64.
    // Likewise bit 30 of the signal mask is signal 2 and bit 0 signal 32.
    EXPECT_EQ(gnss::MaskNumbers(m.satelliteMask, 64), (std::vector<int>{i + 1, 64}));
    EXPECT_EQ(gnss::MaskNumbers(m.signalMask, 32), (std::vector<int>{2, 32}));
    EXPECT_EQ(m.firstEpoch, 1000 + i);
    EXPECT_EQ(m.lastEpoch, 2000 + i);
  }
}

TEST(InputSurveyTest, DamagedInputIsCountedAndSkipped) {
  Bytes good = testsupport::StationFrame({.station_id = 9, .x = 1, .y = 2, .z = 3});
  Bytes badCrc = good;
  // The last byte belongs to the CRC, so the frame keeps its length and content but fails the
  // check.
  badCrc.back() ^= 1;
  testsupport::BitWriter shortStation;
  // Only the message number and the station id, 24 bits in all; the position fields are missing.
  shortStation.Put(1005, 12);
  shortStation.Put(9, 12);
  Bytes shortFrame = testsupport::Frame(shortStation.bytes());
  Bytes short1006 =
      testsupport::StationFrame({.msg = 1006, .station_id = 9, .x = 7, .y = 8, .z = 9});
  // A 1006 whose height field is cut off: the frame holds only the 1005 part.
  Bytes cut1006 = testsupport::Frame(std::span(short1006).subspan(3, 19));
  Bytes antenna = testsupport::AntennaFrame({});
  // Skips the 3-byte header and wraps the first 10 payload bytes in a new frame, so the CRC passes
  // but the fields run out.
  Bytes shortAntenna = testsupport::Frame(std::span(antenna).subspan(3, 10));
  Bytes msm = testsupport::MsmFrame({});
  // Ten bytes end inside the satellite mask, which starts at bit 73 of an MSM message.
  Bytes shortMsm = testsupport::Frame(std::span(msm).subspan(3, 10));
  // A preamble with reserved bits set is no frame.
  Bytes garbage = {0x00, 0xD3, 0xFC, 0x11, 0xFF};
  Recording r;
  r.Add(garbage).Add(badCrc).Add(shortFrame).Add(cut1006).Add(shortAntenna).Add(shortMsm);
  r.Add(good);
  // A truncated frame at the end.
  r.Add(Bytes(good.begin(), good.end() - 4));
  InputSurvey s;
  Feed(s, r.bytes, 2);
  EXPECT_EQ(s.frames(), 5u);
  // Only badCrc: the truncated frame at the end never reaches its full length, so there is no CRC
  // to compare.
  EXPECT_EQ(s.crcErrors(), 1u);
  EXPECT_EQ(s.shortMessages(), 4u);
  // Short messages are not in this sum, because their frames passed the CRC.
  EXPECT_EQ(s.unframedBytes(), garbage.size() + badCrc.size() + good.size() - 4);
  ASSERT_EQ(s.stations().size(), 1u);
  EXPECT_EQ(s.stations()[0].station.StationId, 9);
  // Index 6 is the good frame. The short ones before it also name station 9 but must leave no
  // entry.
  EXPECT_EQ(s.stations()[0].firstOffset, r.starts[6]);
}

}  // namespace
}  // namespace rtcminfo
