/*
 * Runs the test program again as a child for each zone and tells the child its zone through two
 * variables: TZ for the time functions and a private one for the tests. InZoneChild then checks
 * that TZ really changed the local time.
 */
#include "testsupport/zones.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/platform.h"
#include "testsupport/run_program.h"

namespace testsupport {

namespace {
constexpr char kZoneVariable[] = "GST_TEST_ZONE";
}  // namespace

std::string TestZone() {
  const char* zone = std::getenv(kZoneVariable);
  return zone != nullptr ? zone : "";
}

void ExpectPassUnderZones(const std::string& filter) {
  const std::string program = platform::ExecutablePath();
  ASSERT_FALSE(program.empty());
  for (const char* zone : {"UTC", "America/New_York", "Asia/Shanghai"}) {
    ProgramResult result =
        RunProgram(program, {"--gtest_filter=" + filter}, {},
                   {std::string("TZ=") + zone, std::string(kZoneVariable) + "=" + zone});
    EXPECT_EQ(result.status, 0) << zone << "\n" << result.out << result.err;
#ifndef _WIN32
    // GoogleTest can exit with 0 when the filter matches nothing, so the status alone would not
    // show that a test ran.
    EXPECT_EQ(result.out.find("[  PASSED  ] 0 tests"), std::string::npos) << zone << result.out;
    EXPECT_EQ(result.out.find("[  SKIPPED ]"), std::string::npos) << zone << "\n" << result.out;
#endif
  }
}

bool InZoneChild() {
  const std::string zone = TestZone();
  // In seconds east of UTC, so New York is -18000; -1 marks an unknown or unset zone.
  const int january = zone == "America/New_York" ? -5 * 3600
                      : zone == "Asia/Shanghai"  ? 8 * 3600
                      : zone == "UTC"            ? 0
                                                 : -1;
  // 2022-01-11 00:00:00 UTC.
  return january != -1 && platform::LocalTime(1641859200).utc_offset_seconds == january;
}

}  // namespace testsupport
