/*
 * Checks the descriptor decoder on encoded frames: complete messages of the three types must give
 * back their fields, and cut or foreign ones must give -1 and leave the result unchanged.
 */
#include "gnss/antenna.h"

#include <gtest/gtest.h>

#include "testsupport/rtcm_encoder.h"

namespace gnss {
namespace {

using testsupport::AntennaMessage;

TEST(DecodeAntennaReceiverTest, ReadsTheFieldsOfEachTypeWithAnyBytes) {
  // The length is given because the text holds a NUL, where a plain literal would stop.
  const std::string odd("A\0\x1b[2J\xff\"\\", 9);
  const AntennaMessage cases[] = {
      {.msg = 1007, .station_id = 1, .descriptor = "ASH701945C_M    SCIS", .setup_id = 3},
      {.msg = 1008, .station_id = 4095, .descriptor = odd, .setup_id = 255, .serial = "CR620"},
      {.msg = 1033,
       .station_id = 0,
       .descriptor = "",
       .serial = odd,
       .receiver_type = odd,
       .firmware = "",
       .receiver_serial = std::string(255, 'x')},
  };
  for (const AntennaMessage& m : cases) {
    SCOPED_TRACE(m.msg);
    testsupport::Bytes frame = testsupport::AntennaFrame(m);
    AntennaReceiver info;
    // The message starts at bit 24, after the three-byte RTCM 3 frame header.
    int end = DecodeAntennaReceiver(info, frame, 24);
    // The two 12-bit fields make three bytes and the rest are 8-bit units, so the message ends
    // exactly where the three CRC bytes begin.
    EXPECT_EQ(end, static_cast<int>(frame.size() - 3) * 8);
    EXPECT_EQ(info.MsgID, m.msg);
    EXPECT_EQ(info.StationId, m.station_id);
    EXPECT_EQ(info.AntennaDescriptor, m.descriptor);
    EXPECT_EQ(info.AntennaSetupId, m.setup_id);
    EXPECT_EQ(info.AntennaSerial, m.msg == 1007 ? "" : m.serial);
    EXPECT_EQ(info.ReceiverType, m.msg == 1033 ? m.receiver_type : "");
    EXPECT_EQ(info.ReceiverFirmware, m.msg == 1033 ? m.firmware : "");
    EXPECT_EQ(info.ReceiverSerial, m.msg == 1033 ? m.receiver_serial : "");
  }
}

TEST(DecodeAntennaReceiverTest, ShortOrOtherMessagesLeaveTheResultAlone) {
  for (int msg : {1007, 1008, 1033}) {
    testsupport::Bytes frame = testsupport::AntennaFrame({.msg = msg});
    // Every cut of the message before its last bit.
    for (size_t len = 3; len < frame.size() - 3; ++len) {
      AntennaReceiver info;
      info.AntennaDescriptor = "kept";
      ASSERT_EQ(DecodeAntennaReceiver(info, std::span(frame).first(len), 24), -1)
          << msg << " cut to " << len;
      EXPECT_EQ(info.AntennaDescriptor, "kept");
      EXPECT_EQ(info.MsgID, 0);
    }
  }
  AntennaReceiver info;
  EXPECT_EQ(DecodeAntennaReceiver(info, testsupport::StationFrame({}), 24), -1);
  // A negative start is refused with -1 too, before any bit is read.
  EXPECT_EQ(DecodeAntennaReceiver(info, testsupport::AntennaFrame({}), -8), -1);
}

}  // namespace
}  // namespace gnss
