/*
 * Tests the day-count date-times, whose whole part counts days from 1899-12-30 (day 0) and whose
 * fraction is the time of day. It covers encoding and decoding dates and times, rounding to the
 * millisecond, and both numberings of the days of the week. It also covers fixed and formatted
 * texts, millisecond counts, and conversion to Unix time and back.
 */
#include "common/date_time.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

namespace zentavo {
namespace {

TEST(DateTime, EncodesKnownDayCounts) {
  struct Case {
    int y, m, d;
    double days;
  } cases[] = {
      {1899, 12, 30, 0},   {1899, 12, 31, 1},   {1900, 1, 1, 2},     {1899, 12, 29, -1},
      {2025, 1, 1, 45658}, {2026, 1, 12, 46034}, {2000, 2, 29, 36585}, {1, 1, 1, -693593},
      {9999, 12, 31, 2958465},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.days);
    EXPECT_EQ(EncodeDate(c.y, c.m, c.d), c.days);
    DateTimeParts p = DecodeDateTime(c.days);
    EXPECT_EQ(p.year, c.y);
    EXPECT_EQ(p.month, c.m);
    EXPECT_EQ(p.day, c.d);
  }
  // A date that does not exist makes TryEncodeDate answer false and leave the output at its
  // earlier 7. EncodeDate and EncodeTime throw instead.
  double out = 7;
  EXPECT_FALSE(TryEncodeDate(2023, 2, 29, out));
  EXPECT_FALSE(TryEncodeDate(2024, 13, 1, out));
  EXPECT_FALSE(TryEncodeDate(2024, 4, 31, out));
  EXPECT_EQ(out, 7);
  EXPECT_THROW(EncodeDate(2024, 0, 1), std::invalid_argument);
  EXPECT_THROW(EncodeTime(24, 0, 0, 0), std::invalid_argument);
}

TEST(DateTime, DecodesTimeRoundedToTheMillisecond) {
  double day = EncodeDate(2026, 1, 12);
  struct Case {
    double dt;
    int day, h, n, s, ms;
  } cases[] = {
      {day + EncodeTime(14, 5, 9, 0), 12, 14, 5, 9, 0},
      {day + EncodeTime(23, 59, 59, 999), 12, 23, 59, 59, 999},
      {day + 0.9999999999, 13, 0, 0, 0, 0},  // rounds into the next day
      {day + 0.5, 12, 12, 0, 0, 0},
  };
  // The fraction 0.9999999999 of a day is about 86399999.99 ms, which rounds to a whole day. So
  // the decoded date moves to the 13th at midnight.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dt);
    DateTimeParts p = DecodeDateTime(c.dt);
    EXPECT_EQ(p.day, c.day);
    EXPECT_EQ(p.hour, c.h);
    EXPECT_EQ(p.minute, c.n);
    EXPECT_EQ(p.second, c.s);
    EXPECT_EQ(p.msec, c.ms);
  }
  // Before the origin the time of day is the fraction without its sign.
  DateTimeParts p = DecodeDateTime(-1.25);
  EXPECT_EQ(p.day, 29);
  EXPECT_EQ(p.hour, 6);
  // EncodeDateTime puts the sign back, so the parts give -1.25 again.
  EXPECT_EQ(EncodeDateTime(p), -1.25);
}

TEST(DateTime, DaysOfTheWeek) {
  double monday = EncodeDate(2026, 1, 12);
  for (int i = 0; i < 7; ++i) {
    // DayOfTheWeek numbers Monday 1 to Sunday 7 and ignores the time of day. DayOfWeek starts with
    // Sunday at 1, so Monday gives 2 and Sunday (i = 6) gives (6 + 1) % 7 + 1 = 1.
    EXPECT_EQ(DayOfTheWeek(monday + i + 0.75), i + 1);
    EXPECT_EQ(DayOfWeek(monday + i), (i + 1) % 7 + 1);
  }
  EXPECT_EQ(DayOfTheWeek(0), 6);  // 1899-12-30 was a Saturday
  EXPECT_EQ(DayOfTheWeek(-1), 5);
}

TEST(DateTime, FixedTextForms) {
  double dt = EncodeDate(2026, 1, 12) + EncodeTime(14, 5, 9, 7);
  EXPECT_EQ(DateToStr(dt), "2026-01-12");
  EXPECT_EQ(TimeToStr(dt), "14:05:09");
  EXPECT_EQ(DateTimeToStr(dt), "2026-01-12 14:05:09");
  // A date-time with no time of day is written as the date alone.
  EXPECT_EQ(DateTimeToStr(EncodeDate(2026, 1, 12)), "2026-01-12");
  EXPECT_EQ(TimeToStr(EncodeTime(3, 4, 5, 0)), "03:04:05");
  struct Case {
    const char *format, *expected;
  } cases[] = {
      {"yyyymmddhhnn", "202601121405"},
      {"yyyy_mm_dd_hh", "2026_01_12_14"},
      {"d.m.yy", "12.1.26"},
      {"hh:mm:ss.zzz", "14:05:09.007"},
      {"h 'h' n 'min'", "14 h 5 min"},
      {"\"date:\" yyyy-mm-dd", "date: 2026-01-12"},
  };
  // In these formats "mm" after an hour means minutes and elsewhere the month, and "d" and "m"
  // have no leading zero. Text in single or double quotes is copied as it stands.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    EXPECT_EQ(FormatDateTime(c.format, dt), c.expected);
  }
}

TEST(DateTime, MillisecondsAndLocalTime) {
  EXPECT_EQ(DateTimeToMilliseconds(1.5) - DateTimeToMilliseconds(0), 36 * 3600 * 1000LL);
  // -1.25 is 1899-12-29 06:00: six hours after -1, not before it.
  EXPECT_EQ(DateTimeToMilliseconds(-1.25) - DateTimeToMilliseconds(-1), 6 * 3600 * 1000LL);
  double dt = EncodeDate(2024, 7, 1) + EncodeTime(8, 30, 0, 0);
  // 8:30 on 2024-07-01 comes back exactly after the trip through Unix time.
  EXPECT_EQ(TimeTToDateTime(DateTimeToTimeT(dt)), dt);
  double now = Now();
  // Today is Now without its fraction.
  EXPECT_EQ(Today(), std::trunc(now));
  EXPECT_GT(now, EncodeDate(2020, 1, 1));
}

}  // namespace
}  // namespace zentavo
