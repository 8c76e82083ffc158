/*
 * Runs ReadInput on files in a scratch directory and checks when it calls the progress function
 * and where `untilStation` makes it stop. The input sizes are chosen against its 64 KiB reads and
 * 64 MiB progress step, so they depend on those constants.
 */
#include "cmd/rtcminfo/rtcminfo_job.h"

#include <gtest/gtest.h>

#include "testsupport/gzip.h"
#include "testsupport/rtcm_encoder.h"
#include "testsupport/run_program.h"

namespace rtcminfo {
namespace {

using testsupport::Bytes;

TEST(ReadInputTest, ProgressEvery64MiBOfWhatIsDecoded) {
  testsupport::ScopedWorkDir dir;
  // 65 MiB of zeros compress to a small file; the survey sees the decompressed bytes.
  Bytes zeros((65u << 20) + 5, 0);
  testsupport::WriteFile("zeros.gz", testsupport::Gzip(zeros));
  std::vector<uint64_t> reported;
  InputReport report;
  report.input = "zeros.gz";
  ReadInput(report, false, [&reported](const std::string& input, uint64_t bytes) {
    EXPECT_EQ(input, "zeros.gz");
    reported.push_back(bytes);
  });
  EXPECT_FALSE(report.err) << report.err.Text();
  EXPECT_EQ(report.survey->bytes(), zeros.size());
  // An RTCM 3 frame begins with the byte 0xD3, so zeros hold none and all stay unframed.
  EXPECT_EQ(report.survey->unframedBytes(), zeros.size());
  // One call, from the read that reaches 64 MiB; the next would be due at 128 MiB, beyond the 65
  // MiB here.
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_GE(reported[0], uint64_t{64} << 20);
  EXPECT_LT(reported[0], uint64_t{65} << 20);
}

TEST(ReadInputTest, UntilStationStopsAtTheReadThatBroughtIt) {
  testsupport::ScopedWorkDir dir;
  Bytes recording = testsupport::StationFrame({.station_id = 5, .x = 1, .y = 2, .z = 3});
  // Far more than one read after the station.
  while (recording.size() < (1u << 20)) {
    Bytes frame = testsupport::ObservationFrame(1077, 500, static_cast<uint32_t>(recording.size()));
    recording.insert(recording.end(), frame.begin(), frame.end());
  }
  testsupport::WriteFile("r.rtcm3", recording);
  for (bool until : {false, true}) {
    InputReport report;
    report.input = "r.rtcm3";
    ReadInput(report, until);
    EXPECT_FALSE(report.err);
    ASSERT_EQ(report.survey->stations().size(), 1u);
    if (until) {
      // The station is the first frame, so an early read brings it and the rest of the 1 MiB stays
      // unread.
      EXPECT_LT(report.survey->bytes(), recording.size());
    } else {
      EXPECT_EQ(report.survey->bytes(), recording.size());
    }
  }
}

}  // namespace
}  // namespace rtcminfo
