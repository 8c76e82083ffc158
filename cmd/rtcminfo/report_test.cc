/*
 * Checks the escaping case by case and compares both reports with their exact expected output.
 * Text and JSON are made from the same example, a survey fed with encoded frames, so a change to
 * the frames or their order can show in both. The last test covers an input that failed with
 * nothing surveyed.
 */
#include "cmd/rtcminfo/report.h"

#include <gtest/gtest.h>

#include "testsupport/rtcm_encoder.h"

namespace rtcminfo {
namespace {

TEST(EscapeTextTest, ControlAndInvalidBytesBecomeHex) {
  const struct {
    // std::string rather than const char*, because one input holds a NUL: it is built with an
    // explicit length of 3, as the literal alone would end after `a`.
    std::string in, out;
  } cases[] = {
      {"TRM59800.00     NONE", "TRM59800.00     NONE"},
      {std::string("a\0b", 3), "a\\x00b"},
      {"\x1b[2J\r\n\t\x7f", "\\x1B[2J\\x0D\\x0A\\x09\\x7F"},
      {"back\\slash \"quoted\"", "back\\\\slash \"quoted\""},
      {"北京 é", "北京 é"},
      {"\xc2\x85", "\\xC2\\x85"},           // U+0085, a C1 control character
      {"\xff\xfe", "\\xFF\\xFE"},           // never UTF-8
      {"\xe4\xb8", "\\xE4\\xB8"},           // a character cut short
      {"\xc0\xaf", "\\xC0\\xAF"},           // an overlong form
      {"\xed\xa0\x80", "\\xED\\xA0\\x80"},  // a surrogate
  };
  for (const auto& c : cases) EXPECT_EQ(EscapeText(c.in), c.out) << c.in;
}

// One station sending 1006 then 1005, its antenna and receiver, and MSM of two constellations.
InputReport ExampleReport() {
  // The coordinates are in metres, but the height is in units of 0.1 mm: 15432 is reported as
  // 1.5432.
  const testsupport::StationMessage station{.msg = 1006,
                                            .station_id = 2003,
                                            .x = -2148744.3969,
                                            .y = 4426641.2099,
                                            .z = 4044655.8564,
                                            .antenna_height = 15432};
  // The receiver type ends in byte 07, which reaches both reports: as \x07 in the text and \\x07
  // in the JSON.
  const testsupport::AntennaMessage antenna{.msg = 1033,
                                            .station_id = 2003,
                                            .descriptor = "TRM59800.00     NONE",
                                            .serial = "5000112233",
                                            .receiver_type = "SEPT POLARX5\x07",
                                            .firmware = "5.4.0",
                                            .receiver_serial = "3054321"};
  // The order fixes the offsets: 1006 starts at 0 and the closing 1005 at 343, its 25 bytes making
  // the total 368. 1008 and 1033 carry the same antenna, which is reported once. The two 1077
  // messages are merged: satellites 1 and 24 come from the first, and the epochs span both. The
  // 1087 epoch packs day 2 from bit 27 up and the milliseconds of that day below: 2 * 86400000 +
  // 10800000 = 183600000.
  std::vector<testsupport::Bytes> frames = {
      testsupport::StationFrame(station),
      testsupport::AntennaFrame({.msg = 1008,
                                 .station_id = 2003,
                                 .descriptor = "TRM59800.00     NONE",
                                 .serial = "5000112233"}),
      testsupport::AntennaFrame(antenna),
      testsupport::MsmFrame({.msg = 1077,
                             .station_id = 2003,
                             .epoch = 345600000,
                             .satellite_mask = (uint64_t{1} << 63) | (uint64_t{1} << 40),
                             .signal_mask = (1u << 30) | (1u << 22)}),
      testsupport::MsmFrame({.msg = 1087,
                             .station_id = 2003,
                             .epoch = (2u << 27) | 10800000u,
                             .satellite_mask = uint64_t{1} << 50,
                             .signal_mask = 1u << 30}),
      testsupport::MsmFrame({.msg = 1077,
                             .station_id = 2003,
                             .epoch = 345601000,
                             .satellite_mask = uint64_t{1} << 63,
                             .signal_mask = 1u << 30}),
      testsupport::StationFrame(
          {.msg = 1005, .station_id = 2003, .x = station.x, .y = station.y, .z = station.z})};
  InputReport report;
  report.input = "example.rtcm3";
  // The survey already exists, made by the member's initializer. Each call passes one whole frame,
  // hence the zero unframed bytes and CRC errors expected below.
  for (const testsupport::Bytes& frame : frames) report.survey->Input(frame);
  return report;
}

// The marker lies below the arp by the antenna height, 87.4717 - 1.5432 = 85.9285, at the same
// latitude and longitude.
TEST(ReportTest, TextOfAnExample) {
  EXPECT_EQ(
      TextReport(ExampleReport()),
      "input example.rtcm3\n"
      "  stations\n"
      "    id 2003  types 1005,1006  itrf 0  gps 1  glonass 1  galileo 0  reference 1  "
      "oscillator 1  quarter-cycle 0\n"
      "      arp     xyz   -2148744.3969    4426641.2099    4044655.8564  "
      "blh   39.608600386  115.892488876     87.4717\n"
      "      marker  xyz   -2148743.8777    4426640.1403    4044654.8725  "
      "blh   39.608600386  115.892488876     85.9285\n"
      "      antenna height 1.5432  messages 2  offsets 0..343\n"
      "  antennas\n"
      "    station 2003  descriptor \"TRM59800.00     NONE\"  setup 0  serial \"5000112233\"\n"
      "  receivers\n"
      "    station 2003  type \"SEPT POLARX5\\x07\"  firmware \"5.4.0\"  serial \"3054321\"\n"
      "  msm\n"
      "    GPS      messages 1077            count 2  satellites 1,24  signals 2,10  "
      "epochs 345600000..345601000 ms\n"
      "    GLONASS  messages 1087            count 1  satellites 14  signals 2  "
      "epochs 183600000..183600000 ms\n"
      "  messages 1005:1 1006:1 1008:1 1033:1 1077:2 1087:1\n"
      "  bytes 368  frames 7  crc errors 0  unframed bytes 0  short messages 0\n");
}

// In the raw literals \\x07 is two real backslashes, the JSON form of one. The final line end
// needs an ordinary literal, since a raw one would keep \n as two characters.
TEST(ReportTest, JsonOfAnExample) {
  EXPECT_EQ(
      JsonReport(ExampleReport()),
      R"({"input":"example.rtcm3","bytes":368,"frames":7,"crc_errors":0,"unframed_bytes":0,)"
      R"("short_messages":0,"messages":{"1005":1,"1006":1,"1008":1,"1033":1,"1077":2,"1087":1},)"
      R"("stations":[{"id":2003,"types":[1005,1006],"itrf":0,"indicators":{"gps":1,"glonass":1,)"
      R"("galileo":0,"reference_station":1,"oscillator":1,"quarter_cycle":0},)"
      R"("ecef":[-2148744.3969,4426641.2099,4044655.8564],)"
      R"("llh":[39.608600386,115.892488876,87.4717],"antenna_height":1.5432,)"
      R"("marker_ecef":[-2148743.8777,4426640.1403,4044654.8725],)"
      R"("marker_llh":[39.608600386,115.892488876,85.9285],"count":2,"first_offset":0,)"
      R"("last_offset":343}],"antennas":[{"station_id":2003,"descriptor":"TRM59800.00     NONE",)"
      R"("setup_id":0,"serial":"5000112233"}],"receivers":[{"station_id":2003,)"
      R"("type":"SEPT POLARX5\\x07","firmware":"5.4.0","serial":"3054321"}],)"
      R"("msm":{"GPS":[2,10],"GLONASS":[2]},"msm_messages":{"GPS":[1077],"GLONASS":[1087]},)"
      R"("msm_satellites":{"GPS":[1,24],"GLONASS":[14]},)"
      R"("msm_epochs":{"GPS":[345600000,345601000],"GLONASS":[183600000,183600000]}})"
      "\n");
}

// The line end inside the name and the error is escaped, so it cannot split a line of either
// report. The untouched survey gives zero counters; the text drops its empty sections except
// stations, while the JSON keeps them as [] or {}.
TEST(ReportTest, ErrorAndEmptyInput) {
  InputReport report;
  report.input = "bad\nname";
  report.err = utils::Error::New("open bad\nname: No such file or directory");
  EXPECT_EQ(TextReport(report),
            "input bad\\x0Aname\n"
            "  error open bad\\x0Aname: No such file or directory\n"
            "  stations none\n"
            "  bytes 0  frames 0  crc errors 0  unframed bytes 0  short messages 0\n");
  EXPECT_EQ(JsonReport(report),
            R"({"input":"bad\\x0Aname","error":"open bad\\x0Aname: No such file or directory",)"
            R"("bytes":0,"frames":0,"crc_errors":0,"unframed_bytes":0,"short_messages":0,)"
            R"("messages":{},"stations":[],"antennas":[],"receivers":[],"msm":{},)"
            R"("msm_messages":{},"msm_satellites":{},"msm_epochs":{}})"
            "\n");
}

}  // namespace
}  // namespace rtcminfo
