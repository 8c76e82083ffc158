/*
 * Checks the reading of spans, times of day and dated text, and the writing of times as text. The
 * larger tests are tables of a text and its expected result, with the text printed on a mismatch.
 * Tests of falling back use a recognisable default, so it can be told apart from a successful
 * read. InZoneTest depends on the zone of the process: it skips itself in a normal run, and
 * ZonesTest has it run in children under named zones.
 */
#include "utils/text/date_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "testsupport/zones.h"

namespace utils {
namespace {

constexpr int64_t kSecond = 1000000000;
constexpr int64_t kMinute = 60 * kSecond;
constexpr int64_t kHour = 60 * kMinute;

TEST(ParseDurationTest, SpanNotationAndTimeOfDay) {
  struct Case {
    const char* text;
    int64_t want;
  };
  // In "1h30m" the groups add up to 5400 s. "-0" is zero because the sign is removed before the
  // text is compared with "0". "0.333333333333h" is 1199999999998.8 ns and is rounded down. The
  // two largest magnitudes differ by one, as the signed 64-bit range does. "0830" has no unit, so
  // it fails as a span and is then read by its length as "hhmm".
  const Case cases[] = {
      // Span notation.
      {"1h30m", kHour + 30 * kMinute},
      {"-1h30m", -(kHour + 30 * kMinute)},
      {"+5s", 5 * kSecond},
      {"0", 0},
      {"-0", 0},
      {"1.5h", kHour + 30 * kMinute},
      {".5ms", 500000},
      {"1.s", kSecond},
      {"300ms", 300 * 1000000},
      {"2us", 2000},
      {"2\u00b5s", 2000},
      {"2\u03bcs", 2000},
      {"7ns", 7},
      {"1h1m1s1ms1us1ns", kHour + kMinute + kSecond + 1000000 + 1000 + 1},
      {"1.0000000009s", kSecond},  // digits below a nanosecond are dropped
      {"0.333333333333h", 1199999999998},
      {"9223372036854775807ns", std::numeric_limits<int64_t>::max()},
      {"-9223372036854775808ns", std::numeric_limits<int64_t>::min()},
      // Time of day, chosen by length.
      {"08:30", 8 * kHour + 30 * kMinute},
      {"0830", 8 * kHour + 30 * kMinute},
      {"08:30:15", 8 * kHour + 30 * kMinute + 15 * kSecond},
      {"8:30:15", 0},  // seven characters: no form
      {"08", 8 * kHour},
      {"12", 12 * kHour},
      {"23:59:59", 23 * kHour + 59 * kMinute + 59 * kSecond},
      {"00:00", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseDuration(c.text), c.want) << c.text;
  }
}

TEST(ParseDurationTest, UnreadableTextGivesZero) {
  // Zero is also the result for a valid "0", so a caller cannot tell the two apart. "8:30" has
  // four characters and is tried as "hhmm", where ":3" is no minute. "2562048h" exceeds the range
  // as a span; its eight characters are then tried as "hh:mm:ss", where 25 is no hour.
  const char* cases[] = {
      "",
      "-",
      "+",
      "s",
      "1",
      "1x",
      "1h 30m",
      ".s",
      "1..5s",
      "h1",
      "24:00",
      "8:30",
      "08:60",
      "0860",
      "25",
      "123",
      "08:30:60",
      "08-30-15",
      "9223372036854775808ns",
      "2562048h",
      "-9223372036854775809ns",
      "99999999999999999999ns",
  };
  for (const char* text : cases) {
    EXPECT_EQ(ParseDuration(text), 0) << text;
  }
}

TEST(StrToTimeDefTest, ReadsLayoutFieldsInLocation) {
  // 42 seconds after the epoch is a time that none of the texts below stands for, so getting it
  // back means the default was used.
  const Time def = Time::FromUnix(42, 0, Location::UTC());
  EXPECT_EQ(StrToTimeDef("2022-01-11 14:03:05.25", "YYYY-MM-DD hh:mm:ss", Location::UTC(), def),
            Time::FromCivil(2022, 1, 11, 14, 3, 5, 250000000, Location::UTC()));
  // The layout "hhh" is the hours field followed by a literal h. The field takes one digit here,
  // since the character after the 7 is not a digit.
  EXPECT_EQ(StrToTimeDef("11.01.2022 7h", "DD.MM.YYYY hhh", Location::Local(), def),
            Time::FromCivil(2022, 1, 11, 7, 0, 0, 0, Location::Local()));
  Time local = StrToTimeDef("2022-07-01 12:00:00", "YYYY-MM-DD hh:mm:ss", Location::Local(), def);
  EXPECT_TRUE(local.Loc().is_local());
  EXPECT_EQ(local.Civil().hour, 12);
  // Fields the layout lacks are those of January 1, year 0.
  EXPECT_EQ(StrToTimeDef("00", "mm", Location::UTC(), def),
            Time::FromCivil(0, 1, 1, 0, 0, 0, 0, Location::UTC()));
  EXPECT_EQ(StrToTimeDef("02-29", "MM-DD", Location::UTC(), def),  // year 0 is a leap year
            Time::FromCivil(0, 2, 29, 0, 0, 0, 0, Location::UTC()));

  // 1900 is divisible by 100 but not by 400, so it has no February 29. In "12:00:00." the point
  // has no digit after it and stays unread, which leaves text over and fails the match.
  const struct {
    const char* text;
    const char* layout;
  } mismatches[] = {
      {"", "mm"},
      {"2022-01-11", "YYYY-MM-DD hh:mm:ss"},  // text too short
      {"2022-01-11 ", "YYYY-MM-DD"},          // text too long
      {"22-01-11", "YYYY-MM-DD"},
      {"2022-1-11", "YYYY-MM-DD"},
      {"2022-13-01", "YYYY-MM-DD"},
      {"2022-00-01", "YYYY-MM-DD"},
      {"2022-04-31", "YYYY-MM-DD"},
      {"2023-02-29", "YYYY-MM-DD"},
      {"1900-02-29", "YYYY-MM-DD"},
      {"24:00", "hh:mm"},
      {"12:5", "hh:mm"},
      {"12:00:5", "hh:mm:ss"},
      {"12:00:00.", "hh:mm:ss"},
      {"12:00:00.1234567890", "hh:mm:ss"},
      {"12:00:00 .5", "hh:mm:ss"},
      {"2022/01/11", "YYYY-MM-DD"},
  };
  for (const auto& m : mismatches) {
    EXPECT_EQ(StrToTimeDef(m.text, m.layout, Location::UTC(), def), def)
        << m.text << " with " << m.layout;
  }
}

TEST(StrToTimeDefTest, FractionOfSecond) {
  // Digits are scaled up to nine places: ".0420" reads as 420 and is multiplied by ten five times,
  // giving 42000000 ns.
  const struct {
    const char* text;
    int32_t nanos;
  } cases[] = {
      {"10:20:30", 0},           {"10:20:30.5", 500000000},         {"10:20:30,5", 500000000},
      {"10:20:30.000000001", 1}, {"10:20:30.123456789", 123456789}, {"10:20:30.0420", 42000000},
  };
  for (const auto& c : cases) {
    const Time t = StrToTimeDef(c.text, "hh:mm:ss", Location::UTC(), Time());
    EXPECT_EQ(t, Time::FromCivil(0, 1, 1, 10, 20, 30, c.nanos, Location::UTC())) << c.text;
  }
}

TEST(TryStrToTimeTest, EachLayout) {
  const Time def = Time::FromUnix(42, 0, Location::UTC());
  for (const Location* loc : {&Location::UTC(), &Location::Local()}) {
    const Time want = Time::FromCivil(2022, 1, 11, 14, 3, 5, 0, *loc);
    const Time midnight = Time::FromCivil(2022, 1, 11, 0, 0, 0, 0, *loc);
    const struct {
      const char* text;
      Time want;
    } cases[] = {
        {"2022-01-11 14:03:05", want},
        {"2022-01-11 14:03:05.5", Time::FromCivil(2022, 1, 11, 14, 3, 5, 500000000, *loc)},
        {"2022-01-11 14:03:05,000000007", Time::FromCivil(2022, 1, 11, 14, 3, 5, 7, *loc)},
        {"2022-01-11 4:03:05", Time::FromCivil(2022, 1, 11, 4, 3, 5, 0, *loc)},
        {"2022/01/11 14:03:05", want},
        {"2022/01/11 14:03:05.25", Time::FromCivil(2022, 1, 11, 14, 3, 5, 250000000, *loc)},
        {"2022-01-11/14:03:05", want},
        // The Z is only a letter: the time is read in the given location.
        {"2022-01-11T14:03:05Z", want},
        {"2022-01-11T14:03:05.5Z", Time::FromCivil(2022, 1, 11, 14, 3, 5, 500000000, *loc)},
        {"20220111140305", want},
        {"2022/01/11", midnight},
        {"2022-01-11", midnight},
        {"2024-02-29", Time::FromCivil(2024, 2, 29, 0, 0, 0, 0, *loc)},
    };
    for (const auto& c : cases) {
      const Time got = TryStrToTime(c.text, *loc, def);
      EXPECT_EQ(got, c.want) << c.text << " in " << loc->name();
      EXPECT_EQ(got.Loc().is_local(), loc->is_local()) << c.text;
    }
  }
}

TEST(TryStrToTimeTest, NoLayoutMatchesGivesDefault) {
  const Time def = Time::FromUnix(42, 0, Location::UTC());
  // A layout has to use up the whole text: "2022-01-11 14:03:05Z" matches the first one up to the
  // Z and is refused for that letter, while "2022-01-11T14:03:05" lacks the Z that its layout
  // demands.
  const char* cases[] = {
      "",
      "2022-02-30",
      "2022-02-30 10:00:00",
      "20220230100000",
      "20220111",         // eight digits
      "2022011114030",    // thirteen digits
      "202201111403050",  // fifteen digits
      "2022-01-11T14:03:05",
      "2022-01-11 14:03:05Z",
      "2022-01-11 24:00:00",
      "2022-01-11 14:03",
      "2022.01.11",
      "2022-01-11 14:03:05.",
      "2022/01/11/14:03:05",
      " 2022-01-11",
  };
  for (const char* text : cases) {
    EXPECT_EQ(TryStrToTime(text, Location::UTC(), def), def) << text;
  }
}

TEST(DateTimeStringTest, PadsEveryField) {
  // The fraction is cut off, not rounded, so the seconds stay at 03.
  EXPECT_EQ(DateTimeString(Time::FromCivil(2005, 3, 7, 1, 2, 3, 999999999, Location::UTC())),
            "2005-03-07 01:02:03");
  EXPECT_EQ(DateTimeString(Time::FromCivil(33, 11, 22, 23, 59, 58, 0, Location::UTC())),
            "0033-11-22 23:59:58");
  EXPECT_EQ(DateTimeString(Time::FromCivil(2005, 3, 7, 1, 2, 3, 0, Location::Local())),
            "2005-03-07 01:02:03");
}

TEST(NowStringTest, IsTheLocalClockInNineteenCharacters) {
  // The start is cut to whole seconds because NowString shows no fraction. A clock at 10.7 s
  // prints 10, which would otherwise read as earlier than the start.
  const Time before = Time::FromUnix(Now().UnixSeconds(), 0, Location::Local());
  const std::string text = NowString();
  const Time after = Now();
  ASSERT_EQ(text.size(), 19u) << text;
  const Time read = StrToTimeDef(text, "YYYY-MM-DD hh:mm:ss", Location::Local(), Time());
  EXPECT_LE(before, read) << text;
  EXPECT_LE(read, after) << text;
}

TEST(InitDateTextTest, RunsRepeatedly) {
  InitDateText();
  InitDateText();
  // "01" is measured from day zero, so a result of one hour shows that the second call left that
  // start unchanged.
  EXPECT_EQ(ParseDuration("01"), kHour);
}

// Run in children under named zones (ZonesTest below): a date without a time is local midnight of
// that date, with the offset in force on it.
TEST(InZoneTest, LocalMidnightTakesTheOffsetOfItsDate) {
  if (!testsupport::InZoneChild()) GTEST_SKIP() << "runs in children under named zones";
  struct Want {
    const char* zone;
    int january, july;  // offsets on 2022-01-11 and 2022-07-01
    const char* january_zone;
    const char* july_zone;
  };
  const Want wants[] = {
      {"UTC", 0, 0, "UTC", "UTC"},
      {"America/New_York", -5 * 3600, -4 * 3600, "EST", "EDT"},
      {"Asia/Shanghai", 8 * 3600, 8 * 3600, "CST", "CST"},
  };
  // Counts the rows that fit the zone, so a child under a zone without a row fails at the end
  // instead of passing with nothing checked.
  int checked = 0;
  for (const Want& w : wants) {
    if (testsupport::TestZone() != w.zone) continue;
    ++checked;
    SCOPED_TRACE(w.zone);
    const Time def;
    const Time january = TryStrToTime("2022-01-11", Location::Local(), def);
    const Time july = TryStrToTime("2022/07/01", Location::Local(), def);
    // 1641859200 is midnight UTC on 2022-01-11. Local midnight comes later in a zone behind UTC,
    // so the offset is subtracted: New York, at -18000 s, gives 1641877200.
    EXPECT_EQ(january.UnixSeconds(), 1641859200 - w.january);
    EXPECT_EQ(july.UnixSeconds(), 1656633600 - w.july);
    auto shown = [&](std::string zone) {
#ifdef _WIN32
      // Windows may stand for UTC with a zero-offset zone named after Greenwich.
      if (std::string(w.zone) == "UTC" && zone == "GMT") zone = "UTC";
#endif
      return zone;
    };
    EXPECT_EQ(shown(january.Civil().zone), w.january_zone);
    EXPECT_EQ(shown(july.Civil().zone), w.july_zone);
    EXPECT_EQ(july.Civil().hour, 0);
  }
  EXPECT_EQ(checked, 1);
}

TEST(ZonesTest, ZoneDependentTestsPassUnderEachZone) {
  testsupport::ExpectPassUnderZones("InZoneTest.*");
}

}  // namespace
}  // namespace utils
