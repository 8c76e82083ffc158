// Tests of the allocation-free writer to standard error.
#include "utils/core/error_output.h"

#include <gtest/gtest.h>

#include <string>

#include "testsupport/allocation_seam.h"

namespace utils {
namespace {

TEST(WriteStderrTest, WritesThePartsAsTheyAreWithoutAllocating) {
  const std::string with_nul("a\0b", 3);
  const std::string long_part(5000, 'x');  // longer than any small-string buffer
  testing::internal::CaptureStderr();
  const int64_t before = testsupport::ThreadAllocations();
  WriteStderr({"[2026]日志: ", with_nul, long_part, "\r\n", "", "no line end"});
  const int64_t made = testsupport::ThreadAllocations() - before;
  const std::string written = testing::internal::GetCapturedStderr();
  EXPECT_EQ(made, 0);
  EXPECT_EQ(written, "[2026]日志: " + with_nul + long_part + "\r\nno line end");
}

}  // namespace
}  // namespace utils
