#include "utils/log/writer_failures.h"

#include <gtest/gtest.h>

#include <string>

#include "utils/text/time.h"

namespace utils {
namespace {

// A writer failing on every record prints its first failure, then a count at most once a minute,
// then its total when it closes: a few lines, however many records are lost.
TEST(LostRecordsTest, FirstFailureThenACountAMinuteThenTheTotal) {
  LostRecords lost;
  Time now = Time::FromCivil(2022, 1, 11, 14, 0, 0, 0, Location::UTC());
  auto clock = [&now] { return now; };
  testing::internal::CaptureStderr();
  lost.Failed("W(x)", "W(x): write: No space left on device\n", 1, clock);
  for (int i = 0; i < 99; ++i) lost.Failed("W(x)", "not the first\n", 2, clock);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "W(x): write: No space left on device\n");

  now = Time::FromUnix(now.UnixSeconds() + 60, 0, Location::UTC());
  testing::internal::CaptureStderr();
  lost.Failed("W(x)", "not the first\n", 1, clock);  // a minute on: the count since the first
  for (int i = 0; i < 5; ++i) lost.Failed("W(x)", "not the first\n", 1, clock);
  const std::string count = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(count.starts_with("[")) << count;
  EXPECT_TRUE(count.ends_with("]W(x): records lost since the last report: 199 (failures: 100)\n"))
      << count;
  EXPECT_EQ(count.find('\n'), count.size() - 1) << count;

  testing::internal::CaptureStderr();
  lost.ReportTotal("W(x)");
  lost.ReportTotal("W(x)");  // nothing new
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "W(x): records lost in all: 205 (failures: 106)\n");
  EXPECT_EQ(lost.Lost(), 205);

  // Nothing to add: no failure, or a single one that lost a single record.
  LostRecords none, one, oneOfMany;
  testing::internal::CaptureStderr();
  none.ReportTotal("W(y)");
  one.Failed("W(y)", "", 1, clock);
  one.ReportTotal("W(y)");
  oneOfMany.Failed("W(z)", "", 3, clock);
  oneOfMany.ReportTotal("W(z)");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "W(z): records lost in all: 3 (failures: 1)\n");
}

}  // namespace
}  // namespace utils
