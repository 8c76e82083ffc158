#include "cmd/extract/extract_job.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "testsupport/rtcm_encoder.h"
#include "testsupport/run_program.h"

namespace extract {
namespace {

std::string RunJob(const std::vector<std::string>& args) {
  std::ostringstream out;
  RunExtract(args, out);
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

}  // namespace
}  // namespace extract
