/*
 * Checks the text made from log records, the date and time pieces, and the level match of writers.
 * Tables pair an input with the exact text or answer wanted. The InZoneTest case skips itself in
 * an ordinary run; ZonesTest has it run in children under named zones, where the local zone is
 * known.
 */
#include "utils/log/log_record.h"

#include <gtest/gtest.h>

#include "testsupport/zones.h"

namespace utils {
namespace {

LogRecord Record(std::string source, int level = 6) {
  LogRecord r;
  r.Level = level;
  // Fixed moment and zone, so the expected texts hold on a machine in any zone.
  r.Created = Time::FromCivil(2022, 1, 11, 14, 3, 5, 0, Location::UTC());
  r.Source = std::move(source);
  r.Typestr = "gps";
  r.Msg = "hello";
  return r;
}

TEST(FormatLogRecordTest, VerbsAndSplitting) {
  LogRecord r = Record("example.com/pkg/file.go:42");
  struct Case {
    const char* format;
    const char* want;
  };
  const Case cases[] = {
      {"[%D %T] [%L] %M (%s)\r\n", "[2022-01-11 14:03:05 UTC] [EROR] hello (file.go:42)\r\n"},
      {"logs/run%E", "logs/run20220111"},
      {"%d|%e|%t|%P|%S", "22-01-11|220111|14:03|gps|example.com/pkg/file.go:42"},
      {"no verbs", "no verbs"},
      {"%M", "hello"},
      {"x%", "x"},
      {"a%%b", "a"},  // the empty piece adds nothing and "b" is no verb
      {"%Qrest", "rest"},
      {"100%% done", "100done"},  // " done" starts with a blank, which is no verb
      {"", ""},
  };
  // The format is printed on failure, since all the table's cases share this one line.
  for (const Case& c : cases) EXPECT_EQ(FormatLogRecord(c.format, &r), c.want) << c.format;
  EXPECT_EQ(FormatLogRecord("%M", nullptr), "");
}

TEST(FormatLogRecordTest, SourceTailAndLevelNames) {
  LogRecord plain = Record("main.go:7");
  // No slash in the source: %s gives it whole.
  EXPECT_EQ(FormatLogRecord("%s", &plain), "main.go:7");
  LogRecord empty = Record("");
  EXPECT_EQ(FormatLogRecord("(%s)", &empty), "()");
  const char* names[] = {"LV0", "LV1", "DEBG", "TRAC", "INFO", "WARN", "EROR", "LogLV7"};
  for (int level = 0; level < 8; ++level) EXPECT_EQ(LevelName(level), names[level]);
}

TEST(DatePiecesTest, PaddingAndOwnZone) {
  // Single-digit fields and a year ending in 05 show that each piece is padded.
  Time t = Time::FromCivil(2005, 3, 7, 9, 4, 2, 0, Location::UTC());
  EXPECT_EQ(FmtLongDate(t), "2005-03-07");
  EXPECT_EQ(FmtShortDate(t), "05-03-07");
  EXPECT_EQ(FmtELongDate(t), "20050307");
  EXPECT_EQ(FmtEShortDate(t), "050307");
  EXPECT_EQ(FmtLongTime(t), "09:04:02 UTC");
  EXPECT_EQ(FmtShortTime(t), "09:04");
  Time local = t.In(Location::Local());
  // substr(9) skips "HH:MM:SS " and leaves the zone name, whatever the machine's zone is.
  EXPECT_EQ(FmtLongTime(local).substr(9), local.Civil().zone);
}

// Run in children under named zones (ZonesTest below): %T shows the zone of the record's own
// instant, daylight time included, not the zone in force now.
TEST(InZoneTest, LongTimeShowsTheZoneOfTheRecordsInstant) {
  if (!testsupport::InZoneChild()) GTEST_SKIP() << "runs in children under named zones";
  struct Want {
    const char* zone;
    const char* january;  // 2022-01-11 19:03:05 UTC
    const char* july;     // 2022-07-11 18:03:05 UTC
  };
  const Want wants[] = {
      {"UTC", "19:03:05 UTC", "18:03:05 UTC"},
      {"America/New_York", "14:03:05 EST", "14:03:05 EDT"},
      {"Asia/Shanghai", "03:03:05 CST", "02:03:05 CST"},
  };
  int checked = 0;
  for (const Want& w : wants) {
    // A child runs under one zone, so the other rows are passed over.
    if (testsupport::TestZone() != w.zone) continue;
    ++checked;
    auto shown = [&](std::string text) {
#ifdef _WIN32
      // Windows may stand for UTC with a zero-offset zone named after Greenwich.
      if (std::string(w.zone) == "UTC" && text.ends_with(" GMT")) text.replace(9, 3, "UTC");
#endif
      return text;
    };
    EXPECT_EQ(shown(FmtLongTime(Time::FromUnix(1641927785, 0, Location::Local()))), w.january);
    // New York is five hours behind UTC in January and four in July, so 18:03:05 UTC gives
    // 14:03:05 EDT; one offset for both rows would fail.
    EXPECT_EQ(shown(FmtLongTime(Time::FromUnix(1657562585, 0, Location::Local()))), w.july);
    LogRecord record = Record("");
    // The same July instant through the record format, which must agree with FmtLongTime.
    record.Created = Time::FromUnix(1657562585, 0, Location::Local());
    EXPECT_EQ(shown(FormatLogRecord("%T", &record)), w.july);
  }
  // Fails if the child's zone matches no row; without it such a run would pass with nothing
  // compared.
  EXPECT_EQ(checked, 1);
}

TEST(ZonesTest, ZoneDependentTestsPassUnderEachZone) {
  testsupport::ExpectPassUnderZones("InZoneTest.*");
}

TEST(LogOpTest, MatchTable) {
  struct Case {
    LogOp op;
    LogLevel writer, record;
    bool want;
  };
  // Operators 0, 9 and 255 lie outside 1 to 3 and accept the record at any level, even 0 against a
  // writer at 6.
  const Case cases[] = {
      {0, 6, 0, true}, {1, 4, 4, true},  {1, 4, 5, false}, {2, 4, 4, true}, {2, 4, 3, false},
      {3, 4, 4, true}, {3, 4, 5, false}, {3, 4, 2, true},  {9, 4, 0, true}, {255, 7, 1, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LogOpAccepts(c.op, c.writer, c.record), c.want)
        << int(c.op) << " " << c.writer << " " << c.record;
  }
}

}  // namespace
}  // namespace utils
