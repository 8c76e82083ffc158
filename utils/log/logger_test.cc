/*
 * Checks the text the default logger produces and which logger the global slots hold. Log calls go
 * through the ILogger interface while gtest captures standard error, and the captured text is
 * compared. The slots are shared state, so the test that replaces one puts it back.
 */
#include "utils/log/logger.h"

#include <gtest/gtest.h>

#include "utils/log/default_logger.h"

namespace utils {
namespace {

// True when `line` starts with the standard logger's "YYYY/MM/DD HH:MM:SS ".
bool HasStdLogPrefix(std::string_view line) {
  const std::string_view shape = "0000/00/00 00:00:00 ";
  if (line.size() < shape.size()) return false;
  for (size_t i = 0; i < shape.size(); ++i) {
    bool digit = line[i] >= '0' && line[i] <= '9';
    // A '0' in the shape accepts any digit, so month 99 passes; separators must match exactly.
    if (shape[i] == '0' ? !digit : line[i] != shape[i]) return false;
  }
  return true;
}

// Each #line numbers the line right after it, so inserting anything between the two changes the
// expected number.
TEST(GetSrcTest, FileTailAndFourDigitLine) {
#line 7 "a/b/c.x"
  SourceLoc at7 = SourceLoc::current();
#line 12345 "a/b/c.x"
  SourceLoc at12345 = SourceLoc::current();
#line 42 "d.x"
  SourceLoc at42 = SourceLoc::current();
#line 30 "logger_test.cc"
  EXPECT_EQ(getSrc(at7), "[c.x:0007]");
  EXPECT_EQ(getSrc(at12345), "[c.x:12345]");
  EXPECT_EQ(getSrc(at42), "[d.x:0042]");
  EXPECT_EQ(getSrc(SourceLoc()), "");
}

TEST(DefaultLoggerTest, ErrWritesOneStandardLoggerLine) {
  std::shared_ptr<ILogger> logger = std::make_shared<DefaultLogger>();
  testing::internal::CaptureStderr();
#line 42 "d.x"
  logger->Err({"解码rtcm,msm出现了异常:", "read past the end", 5});
#line 48 "logger_test.cc"
  logger->Close();
  std::string line = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(HasStdLogPrefix(line)) << line;
  // Offset 20 skips the timestamp and its trailing blank; no blank separates "end" from 5.
  EXPECT_EQ(line.substr(20), "[d.x:0042][err]解码rtcm,msm出现了异常:read past the end5\n");
}

TEST(DefaultLoggerTest, OtherOperationsTagTheirLevelAndType) {
  std::shared_ptr<ILogger> logger = std::make_shared<DefaultLogger>();
  testing::internal::CaptureStderr();
  logger->Warnf("%d-%s", {3, "x"});
  logger->InfoTypef("gps", "n=%d", {1});
  logger->Debug();
  std::string out = testing::internal::GetCapturedStderr();
  // Searching from "]" leaves the time and call site out of the comparison.
  EXPECT_NE(out.find("][warn]3-x\n"), std::string::npos) << out;
  EXPECT_NE(out.find("][info][gps]n=1\n"), std::string::npos) << out;
  EXPECT_NE(out.find("][debug]\n"), std::string::npos) << out;
}

TEST(LoggerSlotTest, StartWithTheDefaultLoggerAndCanBeReplaced) {
  auto initial = Logger().Load();
  ASSERT_NE(std::dynamic_pointer_cast<DefaultLogger>(initial), nullptr);
  EXPECT_EQ(LibLogger().Load(), initial);
  auto other = std::make_shared<DefaultLogger>();
  LibLogger().Store(other);
  EXPECT_EQ(LibLogger().Load(), other);
  // Later tests in this process would otherwise find `other` in the slot.
  LibLogger().Store(initial);
}

}  // namespace
}  // namespace utils
