/*
 * Checks the mapping of message numbers to constellations and the decoding of MSM headers from
 * frames built by the test encoder. Decoding starts at bit 24 throughout, past the 3-byte frame
 * header. Expected end positions are written as 24 + 169 + cells, so a change in the header layout
 * or the cell count shows up at once.
 */
#include "gnss/msm.h"

#include <gtest/gtest.h>

#include "testsupport/rtcm_encoder.h"

namespace gnss {
namespace {

TEST(MsmConstellationTest, MapsEachRangeAndNothingElse) {
  const struct {
    int first;
    Constellation system;
    std::string_view name;
  } ranges[] = {
      {1071, Constellation::GPS, "GPS"},         {1081, Constellation::GLONASS, "GLONASS"},
      {1091, Constellation::Galileo, "Galileo"}, {1101, Constellation::SBAS, "SBAS"},
      {1111, Constellation::QZSS, "QZSS"},       {1121, Constellation::BeiDou, "BeiDou"},
      {1131, Constellation::NavIC, "NavIC"}};
  for (const auto& r : ranges) {
    for (int msg = r.first; msg < r.first + 7; ++msg) {
      Constellation c{};
      ASSERT_TRUE(MsmConstellation(msg, c)) << msg;
      EXPECT_EQ(c, r.system) << msg;
      EXPECT_EQ(ConstellationName(c), r.name);
    }
    Constellation c{};
    // The neighbours end in 0, 8 and 9: between two ranges the last digit alone refuses them,
    // while 1070, 1138 and 1139 also lie outside the outer bounds.
    EXPECT_FALSE(MsmConstellation(r.first - 1, c)) << r.first - 1;
    EXPECT_FALSE(MsmConstellation(r.first + 7, c)) << r.first + 7;
    EXPECT_FALSE(MsmConstellation(r.first + 8, c)) << r.first + 8;
  }
  Constellation c{};
  for (int msg : {0, 1005, 1230, 1138, 4095}) EXPECT_FALSE(MsmConstellation(msg, c)) << msg;
}

TEST(DecodeMsmHeaderTest, ReadsMasksAndEpoch) {
  // The epoch is the last millisecond of a week, 7 × 86400000 - 1. Three satellites and three
  // signals give the 9 cells expected below.
  testsupport::MsmMessage m{.msg = 1127,
                            .station_id = 4001,
                            .epoch = 604799999,
                            .satellite_mask = (uint64_t{1} << 63) | 0b101,
                            .signal_mask = (1u << 31) | (1u << 30) | 1u};
  testsupport::Bytes frame = testsupport::MsmFrame(m);
  MsmHeader h;
  EXPECT_EQ(DecodeMsmHeader(h, frame, 24), 24 + 169 + 9);
  EXPECT_EQ(h.MsgID, 1127);
  EXPECT_EQ(h.StationId, 4001);
  EXPECT_EQ(h.System, Constellation::BeiDou);
  EXPECT_EQ(h.Iods, 3);
  EXPECT_EQ(MsmEpochMillis(h), 604799999);
  EXPECT_EQ(MaskNumbers(h.SatelliteMask, 64), (std::vector<int>{1, 62, 64}));
  EXPECT_EQ(MaskNumbers(h.SignalMask, 32), (std::vector<int>{1, 2, 32}));
}

TEST(DecodeMsmHeaderTest, GlonassEpochIsDayOfWeekAndTimeOfDay) {
  // Day 6, 12:00:00.500 of the day.
  uint32_t epoch = (6u << 27) | 43200500u;
  // The decoded epoch should be 518400000 + 43200500 = 561600500 ms, not the raw field value.
  testsupport::Bytes frame =
      testsupport::MsmFrame({.msg = 1084, .epoch = epoch, .satellite_mask = 1, .signal_mask = 1});
  MsmHeader h;
  ASSERT_GT(DecodeMsmHeader(h, frame, 24), 0);
  EXPECT_EQ(MsmEpochMillis(h), 6 * 86400000LL + 43200500);
}

TEST(DecodeMsmHeaderTest, RefusesShortDataTooManyCellsAndOtherTypes) {
  testsupport::Bytes frame = testsupport::MsmFrame(
      {.msg = 1077, .satellite_mask = 0xFF, .signal_mask = 0xFF, .data_len = 0});
  MsmHeader h;
  // 8 satellites × 8 signals is exactly the 64-cell limit. The message then ends at bit 257, so 33
  // bytes hold it and 32 bytes (256 bits) miss it by one bit.
  EXPECT_EQ(DecodeMsmHeader(h, frame, 24), 24 + 169 + 64);
  // The cell mask is the last field read: one byte less lacks its end.
  EXPECT_EQ(DecodeMsmHeader(h, std::span(frame).first((24 + 169 + 64 + 7) / 8 - 1), 24), -1);
  // The successful decode above filled h; clearing it lets the MsgID check below prove that a
  // refused message leaves the header untouched.
  h = MsmHeader{};
  testsupport::Bytes tooMany = testsupport::MsmFrame(
      {.msg = 1077, .satellite_mask = 0x1FF, .signal_mask = 0xFF, .data_len = 20});
  EXPECT_EQ(DecodeMsmHeader(h, tooMany, 24), -1);
  EXPECT_EQ(h.MsgID, 0);
  // A 40-byte payload is longer than the fixed header, so it is the message number that causes
  // this refusal.
  EXPECT_EQ(DecodeMsmHeader(h, testsupport::ObservationFrame(1230, 40, 1), 24), -1);
}

}  // namespace
}  // namespace gnss
