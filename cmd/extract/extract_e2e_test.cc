// Runs the built extract program on recordings made by the frame encoder.
#include <gtest/gtest.h>

#include <filesystem>

#include "testsupport/rtcm_encoder.h"
#include "testsupport/run_program.h"

namespace extract {
namespace {

using testsupport::Bytes;
using testsupport::StationMessage;

const StationMessage kStationA{.x = -3869297.5138, .y = 3436571.3345, .z = 3717369.3757};
const char kLineA[] =
    "xyz:-3869297.5138, 3436571.3345, 3717369.3757, blh:35.872988846, 138.389665471, 1003.8599";
const StationMessage kStationB{.x = -2148744.1484, .y = 4426641.2096, .z = 4044655.8557};
const char kLineB[] =
    "xyz:-2148744.1484, 4426641.2096, 4044655.8557, blh:39.608601006, 115.892486274, 87.3874";
const StationMessage kStationC{.msg = 1006, .x = 4027894.006, .y = 307045.6, .z = 4919474.91};
const char kLineC[] =
    "xyz:4027894.0060, 307045.6000, 4919474.9100, blh:50.797815157, 4.359215727, 149.6664";
const char kZeroLine[] = "xyz:0.0000, 0.0000, 0.0000, blh:0.000000000, 0.000000000, 0.0000";

// A recording assembled piece by piece.
class Recording {
 public:
  Recording& Add(const Bytes& bytes) {
    data_.insert(data_.end(), bytes.begin(), bytes.end());
    return *this;
  }
  // Observation frames, then zero bytes, up to exactly `offset`.
  Recording& FillTo(size_t offset) {
    uint32_t seed = 1;
    while (data_.size() + 300 < offset) Add(testsupport::ObservationFrame(1077, 200, seed++));
    data_.resize(offset, 0);
    return *this;
  }
  const Bytes& bytes() const { return data_; }

 private:
  Bytes data_;
};

// A 1005 frame whose payload ends after 12 bytes, before its Z field.
Bytes ShortStationFrame() {
  Bytes payload = testsupport::StationPayload(kStationB);
  payload.resize(12);
  return testsupport::Frame(payload);
}

testsupport::ProgramResult Extract(const std::vector<std::string>& args) {
  return testsupport::RunProgram(EXTRACT_BINARY, args);
}

TEST(ExtractTest, UsageAndMissingFile) {
  testsupport::ProgramResult usage = Extract({});
  EXPECT_EQ(usage.status, 0);
  EXPECT_EQ(usage.out, std::string("使用方法:\n") + EXTRACT_BINARY + " filename\n");
  EXPECT_EQ(usage.err, "");

  testsupport::ProgramResult missing = Extract({"no/such dir/x.rtcm3"});
  EXPECT_EQ(missing.status, 0);
  EXPECT_EQ(missing.out, "[no/such dir/x.rtcm3]文件不存在\n");
}

TEST(ExtractTest, ResultLineForRecordings) {
  Bytes bad_crc = testsupport::StationFrame(kStationB);
  bad_crc.back() ^= 1;
  struct Case {
    const char* name;
    Recording recording;
    std::string want;  // after "[name] "
  };
  const Case cases[] = {
      {"one station", Recording().FillTo(100).Add(testsupport::StationFrame(kStationA)), kLineA},
      {"split across the block boundary",
       Recording().FillTo(4096 - 10).Add(testsupport::StationFrame(kStationA)).FillTo(9000),
       kLineA},
      {"two stations in one block: the later wins",
       Recording()
           .Add(testsupport::StationFrame(kStationA))
           .FillTo(3000)
           .Add(testsupport::StationFrame(kStationB)),
       kLineB},
      {"stations in blocks 1 and 2: block 1 wins",
       Recording()
           .FillTo(1000)
           .Add(testsupport::StationFrame(kStationA))
           .FillTo(5000)
           .Add(testsupport::StationFrame(kStationB)),
       kLineA},
      {"zero X is skipped",
       Recording()
           .Add(testsupport::StationFrame({.x = 0, .y = 1, .z = 2}))
           .FillTo(6000)
           .Add(testsupport::StationFrame(kStationB)),
       kLineB},
      {"1006 like 1005", Recording().Add(testsupport::StationFrame(kStationC)), kLineC},
      {"bad CRC is dropped",
       Recording().Add(bad_crc).FillTo(5000).Add(testsupport::StationFrame(kStationA)), kLineA},
      {"short station message", Recording().Add(ShortStationFrame()).FillTo(200), kZeroLine},
      {"no station", Recording().FillTo(20000), kZeroLine},
      {"empty file", Recording(), kZeroLine},
  };
  auto dir = testsupport::FreshDir("extract_recordings");
  for (const Case& c : cases) {
    auto path = dir / "rec.rtcm3";
    testsupport::WriteFile(path, c.recording.bytes());
    testsupport::ProgramResult r = Extract({path.string(), "ignored.rtcm3"});
    EXPECT_EQ(r.status, 0) << c.name;
    EXPECT_EQ(r.out, "[rec] " + c.want) << c.name;
  }
}

TEST(ExtractTest, ShortStationMessageIsLoggedAndTheJobGoesOn) {
  Recording rec;
  rec.Add(ShortStationFrame()).Add(testsupport::StationFrame(kStationA));
  auto path = testsupport::FreshDir("extract_short") / "short.rtcm3";
  testsupport::WriteFile(path, rec.bytes());
  testsupport::ProgramResult r = Extract({path.string()});
  EXPECT_EQ(r.out, std::string("[short] ") + kLineA);
  EXPECT_NE(r.err.find("][err]解码rtcm,msm出现了异常:"), std::string::npos) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}

TEST(ExtractTest, NamesOfFilesAndFolders) {
  auto dir = testsupport::FreshDir("extract_names");
  std::filesystem::create_directories(dir / "a" / "b");
  testsupport::WriteFile(dir / "a.b.c",
                         Recording().Add(testsupport::StationFrame(kStationA)).bytes());
  EXPECT_EQ(Extract({(dir / "a.b.c").string()}).out, std::string("[a.b] ") + kLineA);
  EXPECT_EQ(Extract({(dir / "a" / "b").string() + "/"}).out, std::string("[b] ") + kZeroLine);
}

TEST(ExtractTest, RealRecordingWhenPresent) {
  const char* source = std::getenv("GST_SOURCE_DIR");
  std::filesystem::path data =
      std::filesystem::path(source ? source : ".") / ".." / "shared" / "data" / "rtcm3";
  if (!std::filesystem::exists(data / "testglo.rtcm3")) GTEST_SKIP() << "no real recordings";
  EXPECT_EQ(Extract({(data / "testglo.rtcm3").string()}).out, std::string("[testglo] ") + kLineA);
  EXPECT_EQ(Extract({(data / "GMSD7_20121014.rtcm3").string()}).out,
            std::string("[GMSD7_20121014] ") + kZeroLine);
  // Checked against an independent decoder and a closed-form geodetic conversion.
  EXPECT_EQ(Extract({(data / "pygpsdata-RTCM3.log").string()}).out,
            "[pygpsdata-RTCM3] xyz:4444030.8028, 3085671.2349, 3366658.2560, "
            "blh:32.065832545, 34.773819035, 72.1342");
  EXPECT_EQ(Extract({(data / "pygpsdata-NTRIP-USCL00CHL0.log").string()}).out,
            "[pygpsdata-NTRIP-USCL00CHL0] xyz:1762489.6191, -5027633.8438, -3496008.8438, "
            "blh:-33.449845643, -70.681351357, 570.7687");
}

}  // namespace
}  // namespace extract
