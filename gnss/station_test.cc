/*
 * Checks both station decoders against encoded frames, hand-written bits and truncated data.
 * Frames are decoded from bit 24, behind the 3-byte frame header, whereas the hand-written message
 * has no header and starts at bit 0. The truncation tests put known values into the outputs first,
 * so that an untouched field can be told from one that was written.
 */
#include "gnss/station.h"

#include <gtest/gtest.h>

#include "testsupport/rtcm_encoder.h"

namespace gnss {
namespace {

TEST(DecodeRtcm1005V1Test, DecodesEveryFieldOf1005And1006) {
  for (int msg : {1005, 1006}) {
    testsupport::StationMessage m{.msg = msg,
                                  .station_id = 2003,
                                  .itrf = 17,
                                  .indicators = 0b1011,
                                  .x = -3869297.5138,
                                  .y = 3436571.3345,
                                  .z = 3717369.3757};
    testsupport::Bytes frame = testsupport::StationFrame(m);
    GnssStation sta;
    // The end is the same for both types, because the height of a 1006 is left unread.
    EXPECT_EQ(DecodeRtcm1005V1(sta, frame, 24), 24 + 152);
    EXPECT_EQ(sta.MsgID, msg);
    EXPECT_EQ(sta.StationId, 2003);
    EXPECT_EQ(sta.Itrf, 17);
    EXPECT_EQ(sta.NaviIndicator, 0b1011);
    EXPECT_EQ(sta.OscillatorIndicator, 1);
    EXPECT_EQ(sta.Reserved, 0);
    EXPECT_EQ(sta.QuarterCycleIndicator, 0);
    // In units of 0.1 mm this is -38692975138, which needs the signed 38-bit field and would not
    // fit in 32 bits.
    EXPECT_EQ(sta.Pos[0], -3869297.5138);
    EXPECT_EQ(sta.Pos[1], 3436571.3345);
    EXPECT_EQ(sta.Pos[2], 3717369.3757);
  }
}

TEST(DecodeRtcm1005V1Test, PositionsAreRoundedToFiveDecimals) {
  testsupport::BitWriter w;
  w.Put(1005, 12);
  w.Put(1, 12);
  // These ten zero bits cover Itrf (6) and NaviIndicator (4); the two-bit zeros further down fill
  // the indicator bits between the coordinates. All fields together make 152 bits.
  w.Put(0, 10);
  w.Put(123456789, 38);
  w.Put(0, 2);
  // All 38 bits are set, so the expected -0.0001 depends on correct sign extension.
  w.Put(-1, 38);
  w.Put(0, 2);
  w.Put(3, 38);
  GnssStation sta;
  EXPECT_EQ(DecodeRtcm1005V1(sta, w.bytes(), 0), 152);
  EXPECT_EQ(sta.Pos[0], 12345.6789);
  EXPECT_EQ(sta.Pos[1], -0.0001);
  EXPECT_EQ(sta.Pos[2], 0.0003);
}

TEST(DecodeRtcm1005V1Test, ShortMessageStopsAtTheFieldAndIsLogged) {
  testsupport::Bytes frame =
      testsupport::StationFrame({.station_id = 77, .x = 1.5, .y = 2.5, .z = 3.5});
  GnssStation sta;
  sta.Pos[1] = 9;
  sta.Pos[2] = 9;
  // 13 bytes at position 24 hold MsgID..X (bits 24..129) but not Y (ends at bit 24 + 112).
  testing::internal::CaptureStderr();
  // The span has 104 bits: X ends at bit 96 and the next two indicator bits at 98, but Y needs
  // bits up to 136.
  EXPECT_EQ(DecodeRtcm1005V1(sta, std::span(frame.data(), 13), 24), -1);
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(sta.StationId, 77);
  EXPECT_EQ(sta.Pos[0], 1.5);
  EXPECT_EQ(sta.OscillatorIndicator, 1);
  EXPECT_EQ(sta.Pos[1], 9);  // not reached
  EXPECT_EQ(sta.Pos[2], 9);
  EXPECT_NE(log.find("[station.cc:"), std::string::npos) << log;
  EXPECT_NE(log.find("][err]解码rtcm,msm出现了异常:bit read out of range"), std::string::npos)
      << log;

  // Every truncation of a valid frame is handled without a crash.
  testing::internal::CaptureStderr();
  // Captured output keeps the log lines of the expected failures out of the test's own output.
  for (size_t n = 0; n < frame.size(); ++n) {
    GnssStation any;
    int got = DecodeRtcm1005V1(any, std::span(frame.data(), n), 24);
    // 22 bytes are 176 bits, exactly 24 + 152, so the message decodes even when the CRC behind it
    // is missing.
    EXPECT_EQ(got, n >= 22 ? 176 : -1) << n;
  }
  testing::internal::GetCapturedStderr();
}

}  // namespace
}  // namespace gnss

namespace gnss {
namespace {

TEST(DecodeRtcm1006AntennaHeightTest, ReadsTheHeightAfterTheStationFields) {
  // 0 and 65535 are the ends of the 16-bit field; the largest is 6.5535 m.
  for (int height : {0, 1, 15432, 65535}) {
    testsupport::Bytes frame =
        testsupport::StationFrame({.msg = 1006, .x = 1, .y = 2, .z = 3, .antenna_height = height});
    double metres = -1;
    EXPECT_EQ(DecodeRtcm1006AntennaHeight(metres, frame, 24), 24 + 168);
    EXPECT_DOUBLE_EQ(metres, height * 0.0001);
    // Without the field's last byte the height is left alone.
    metres = -1;
    // 23 bytes are 184 bits, while the height ends at bit 192.
    EXPECT_EQ(DecodeRtcm1006AntennaHeight(metres, std::span(frame).first(3 + 20), 24), -1);
    EXPECT_EQ(metres, -1);
  }
}

}  // namespace
}  // namespace gnss
