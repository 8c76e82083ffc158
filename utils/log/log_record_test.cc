#include "utils/log/log_record.h"

#include <gtest/gtest.h>

namespace utils {
namespace {

LogRecord Record(std::string source, int level = 6) {
  LogRecord r;
  r.Level = level;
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
  for (const Case& c : cases) EXPECT_EQ(FormatLogRecord(c.format, &r), c.want) << c.format;
  EXPECT_EQ(FormatLogRecord("%M", nullptr), "");
}

TEST(FormatLogRecordTest, SourceTailAndLevelNames) {
  LogRecord plain = Record("main.go:7");
  EXPECT_EQ(FormatLogRecord("%s", &plain), "main.go:7");
  LogRecord empty = Record("");
  EXPECT_EQ(FormatLogRecord("(%s)", &empty), "()");
  const char* names[] = {"LV0", "LV1", "DEBG", "TRAC", "INFO", "WARN", "EROR", "LogLV7"};
  for (int level = 0; level < 8; ++level) EXPECT_EQ(LevelName(level), names[level]);
}

TEST(DatePiecesTest, PaddingAndOwnZone) {
  Time t = Time::FromCivil(2005, 3, 7, 9, 4, 2, 0, Location::UTC());
  EXPECT_EQ(FmtLongDate(t), "2005-03-07");
  EXPECT_EQ(FmtShortDate(t), "05-03-07");
  EXPECT_EQ(FmtELongDate(t), "20050307");
  EXPECT_EQ(FmtEShortDate(t), "050307");
  EXPECT_EQ(FmtLongTime(t), "09:04:02 UTC");
  EXPECT_EQ(FmtShortTime(t), "09:04");
  Time local = t.In(Location::Local());
  EXPECT_EQ(FmtLongTime(local).substr(9), local.Civil().zone);
}

TEST(LogOpTest, MatchTable) {
  struct Case {
    LogOp op;
    LogLevel writer, record;
    bool want;
  };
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
