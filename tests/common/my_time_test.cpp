/*
 * Tests the Tmytime date and time helpers, which take a day count with the time of day as its
 * fraction, so 0.5 is noon of day 0. Fixed values are built by At around kMonday. The cases pin
 * the text layouts, the built-in day and month names, span texts, calendar checks and day, month
 * and year ranges. One test loads a translation from a temporary app folder and then resets to an
 * empty folder, so later tests again see the built-in names.
 */
#include "common/my_time.h"

#include <gtest/gtest.h>

#include <cmath>

#include "common/app_folder.h"
#include "common/date_time.h"
#include "common/zel_lang.h"
#include "temp_folder.h"

namespace zentavo {
namespace {

using testing::TempFolder;

// Adds the day number and the fraction of the day, so At(y, m, d, 12) is that day's value plus
// 0.5.
double At(int y, int m, int d, int h = 0, int n = 0, int s = 0, int ms = 0) {
  return EncodeDate(y, m, d) + EncodeTime(h, n, s, ms);
}

// Monday 12 January 2026, 14:05:09.
const double kMonday = At(2026, 1, 12, 14, 5, 9);

// Each style is tested with and without the date-only flag. A value of exactly 0 prints "-- -- --"
// in every style, but a small non-zero value like 0.5 prints a real date. The date-only form of
// style 4 still shows the time, and style 1 keeps a trailing space.
TEST(Tmytime, AsStrEveryStyle) {
  struct Case {
    int style;
    const char *full, *date_only;
  } cases[] = {
      {0, "2026-01-12  14:05:09", "2026-01-12"},
      {1, "2026-01-12(Pn) 14:05:09", "2026-01-12(Pn) "},
      {2, "01-12  14:05", "01-12"},
      {3, "2026-01-12  14:05", "2026-01-12"},
      {4, "01-12(Pn) 14:05", "01-12(Pn) 14:05"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.style);
    EXPECT_EQ(Tmytime::AsStr(kMonday, c.style, false), c.full);
    EXPECT_EQ(Tmytime::AsStr(kMonday, c.style, true), c.date_only);
    EXPECT_EQ(Tmytime::AsStr(0, c.style, false), "-- -- --");
    EXPECT_EQ(Tmytime::AsStr(0, c.style, true), "-- -- --");
  }
  EXPECT_EQ(Tmytime::AsStr(0.5, 0, false), "1899-12-30  12:00:00");
  EXPECT_EQ(Tmytime::AsStr(0.5, 1, false), "1899-12-30(So) 12:00:00");
  EXPECT_EQ(Tmytime::AsStr(EncodeDate(2026, 1, 18), 1, false), "2026-01-18(Nd) 00:00:00");
}

// Walks seven days from kMonday. The same names also come from the small numbers 1 to 7, where 1
// is Monday for DayAsShortStr. Through DayOfWeek, 1 is Sunday for DzienTshort and DzienT.
TEST(Tmytime, DayNamesForAWholeWeek) {
  const char* short_names[] = {"Pn", "Wt", "Śr", "Cz", "Pt", "So", "Nd"};
  const char* long_names[] = {"Poniedziałek", "Wtorek", "Środa", "Czwartek", "Piątek", "Sobota", "Niedziela"};
  for (int i = 0; i < 7; ++i) {
    double day = kMonday + i;
    SCOPED_TRACE(i);
    EXPECT_EQ(Tmytime::DayAsShortStr(day), short_names[i]);
    EXPECT_EQ(Tmytime::DayAsShortStr(i + 1), short_names[i]);
    EXPECT_EQ(Tmytime::DayAsStr(day), long_names[i]);
    EXPECT_EQ(Tmytime::DateToDzienT(day), long_names[i]);
    EXPECT_EQ(Tmytime::DzienTshort(DayOfWeek(day)), short_names[i]);
  }
  EXPECT_EQ(Tmytime::DzienT(1), "Niedziela");
  EXPECT_EQ(Tmytime::DzienT(2), "Poniedziałek");
  // Numbers outside the valid range give an empty name rather than wrapping around.
  EXPECT_EQ(Tmytime::DzienT(0), "");
  EXPECT_EQ(Tmytime::DayAsShortStr(8), "");
  EXPECT_EQ(Tmytime::MonthAsStr(1), "Styczeń");
  EXPECT_EQ(Tmytime::MiesiacAsString(12), "Grudzień");
  EXPECT_EQ(Tmytime::MonthAsStr(13), "");
}

// Writes a lang.ini that switches translation on and an en.ini with only some entries. Names that
// have an entry come from the translation, and the others fall back to the built-in ones.
// DzienTshort ignores the translation altogether.
TEST(Tmytime, DayNamesFollowTheLoadedTranslation) {
  TempFolder dir;
  dir.Write("lang/lang.ini", "[lang]\nuse=1\nlang_file=en.ini\n");
  dir.Write("lang/en.ini", "[txt]\n57=Mon\n63=Sun\n");
  SetAppFolder(dir.Path());
  CreateZelLang();
  EXPECT_EQ(Tmytime::AsStr(kMonday, 1, true), "2026-01-12(Mon) ");
  EXPECT_EQ(Tmytime::DayAsShortStr(kMonday + 6), "Sun");
  EXPECT_EQ(Tmytime::DayAsShortStr(kMonday + 1), "Wt");
  EXPECT_EQ(Tmytime::DzienTshort(2), "Pn");  // fixed names, not phrases
  // An empty app folder followed by a new CreateZelLang call leaves no translation loaded, as the
  // built-in "Pn" shows.
  SetAppFolder("");
  CreateZelLang();
  EXPECT_EQ(Tmytime::DayAsShortStr(kMonday), "Pn");
}

// TimeToGM drops the seconds without rounding, so 23:59:59.900 stays 23:59 and 00:00:59.999 stays
// 00:00.
TEST(Tmytime, DateToDMAndTimeToGM) {
  EXPECT_EQ(Tmytime::DateToDM(At(2026, 3, 5)), "03-05");
  EXPECT_EQ(Tmytime::DateToDM(kMonday), "01-12");
  EXPECT_EQ(Tmytime::TimeToGM(kMonday), "14:05");
  EXPECT_EQ(Tmytime::TimeToGM(At(2026, 1, 12, 23, 59, 59, 900)), "23:59");
  EXPECT_EQ(Tmytime::TimeToGM(At(2026, 1, 12, 0, 0, 59, 999)), "00:00");
}

// Each case runs in both orders, so the result is the distance whatever the sign. For example,
// from 10:00 to 00:00:01 the next day is 14 h + 1 s = 50401.
TEST(Tmytime, SekundOdDoInBothOrders) {
  double base = At(2026, 1, 12, 10, 0, 0);
  struct Case {
    double later;
    std::int64_t seconds;
  } cases[] = {
      {base + 90.0 / 1440, 5400},
      {base, 0},
      {base + 1999.0 / 86400000, 1},      // 1.999 s count as 1
      {base + 1999.6 / 86400000, 2},      // rounded to 2000 ms first
      {base + 999.4 / 86400000, 0},
      {base + 1, 86400},
      {At(2026, 1, 13, 0, 0, 1), 50401},  // across midnight
      {At(2027, 1, 12, 10, 0, 0), 365 * 86400LL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seconds);
    EXPECT_EQ(Tmytime::SekundOdDo(base, c.later), c.seconds);
    EXPECT_EQ(Tmytime::SekundOdDo(c.later, base), c.seconds);
  }
  EXPECT_EQ(Tmytime::SekundOdDo(0, 0), 0);
  // The values -1.25 and -1 are expected to be 6 hours apart.
  EXPECT_EQ(Tmytime::SekundOdDo(-1.25, -1), 6 * 3600);
}

// Styles 9 and 10 add a part that varies, so only their fixed ends are checked. Style 12 is
// outside the layouts and gives an empty string, as does style 11 for a zero time.
TEST(Tmytime, CzasToStrLayouts) {
  struct Case {
    int style;
    const char* text;
  } cases[] = {
      {0, "2026-01-12  14:05:09"},
      {1, "01-12/14:05"},
      {2, "01-12 14:05"},
      {3, "01-12_14:05"},
      {4, "2026-01-12(Pn) 14:05:09"},
      {5, "01-12 [Poniedziałek] 14:05"},
      {6, "Styczeń  2026"},
      {7, "2026-01-12(Pn)"},
      {8, "01-12(Pn) 14:05:09"},
      {11, "2026-01-12(Pn) 14:05:09"},
      {12, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.style);
    EXPECT_EQ(Tmytime::CzasToStr(c.style, kMonday), c.text);
  }
  EXPECT_TRUE(Tmytime::CzasToStr(9, kMonday).starts_with("01-12(Pn) 14:05:09  [ "));
  EXPECT_TRUE(Tmytime::CzasToStr(10, kMonday).ends_with(" ]"));
  EXPECT_EQ(Tmytime::CzasToStr(11, 0), "");
  EXPECT_EQ(Tmytime::TTostr(0), "-- -- --");
  EXPECT_EQ(Tmytime::TTostr(kMonday), "2026-01-12  14:05:09");
}

// Negative spans print like zero. SecToMS switches to " > 60:00" from one hour on. SecToMS2 and
// the DGM forms add a day count only past 86400 s, so 999 * 3600 + 5000 = 3601400 s is 41 days and
// 59000 s, shown as 41D 16:23:20. Hours in SecToGMS stop at 999.
TEST(Tmytime, SpanTexts) {
  struct Case {
    std::int64_t seconds;
    const char *gms, *ms, *ms2, *dgm, *dgm2;
  } cases[] = {
      {-5, "00:00:00", "00:00", "0s", "00:00:00", "0"},
      {0, "00:00:00", "00:00", "0s", "00:00:00", "0"},
      {42, "00:00:42", "00:42", "42s", "00:00:42", "00:00:42"},
      {185, "00:03:05", "03:05", "3m 5s", "00:03:05", "00:03:05"},
      {3599, "00:59:59", "59:59", "59m 59s", "00:59:59", "00:59:59"},
      {3600, "01:00:00", " > 60:00", "01:00:00", "01:00:00", "01:00:00"},
      {86400, "24:00:00", " > 60:00", "24:00:00", "24:00:00", "24:00:00"},
      {90061, "25:01:01", " > 60:00", "1D 01:01:01", "1D 01:01:01", "1D 01:01:01"},
      {999 * 3600 + 5000, "999:23:20", " > 60:00", "41D 16:23:20", "41D 16:23:20", "41D 16:23:20"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seconds);
    EXPECT_EQ(Tmytime::SecToGMS(c.seconds), c.gms);
    EXPECT_EQ(Tmytime::SecToMS(c.seconds), c.ms);
    EXPECT_EQ(Tmytime::SecToMS2(c.seconds), c.ms2);
    EXPECT_EQ(Tmytime::SecTcDGM(c.seconds), c.dgm);
    EXPECT_EQ(Tmytime::SecTcDGM2(c.seconds), c.dgm2);
  }
  EXPECT_EQ(Tmytime::SecToGMS(5000 * 3600), "999:00:00");
  // SecToH prints hours with two decimals and thousands grouped by spaces, so 5400 s is 1.50h.
  // LhToLhStr groups with commas, so 1234 h and 36 s is 1,234.01.
  EXPECT_EQ(Tmytime::SecToH(5400), "1.50h");
  EXPECT_EQ(Tmytime::SecToH(3600 * 12345), "12 345.00h");
  EXPECT_DOUBLE_EQ(Tmytime::LhToLh(5400), 1.5);
  EXPECT_EQ(Tmytime::LhToLhStr(3600 * 1234 + 36), "1,234.01");
}

TEST(Tmytime, CalendarHelpers) {
  // The year is printed as given, so 26 stays "26".
  EXPECT_EQ(Tmytime::YMDasStr(2026, 1, 5), "2026-01-05");
  EXPECT_EQ(Tmytime::YMDasStr(26, 11, 15), "26-11-15");
  struct Month {
    int month, year, days;
  } months[] = {{2, 2024, 29}, {2, 2023, 28}, {2, 1900, 28}, {2, 2000, 29}, {4, 2026, 30},
                {12, 2026, 31}, {0, 2026, 0},  {13, 2026, 0}};
  // Leap years follow the Gregorian rule, so 1900 has 28 days in February and 2000 has 29. A month
  // outside 1 to 12 has 0 days.
  for (const auto& m : months) EXPECT_EQ(Tmytime::Dni_w_miesiacu(m.month, m.year), m.days) << m.month << "/" << m.year;
  EXPECT_EQ(Tmytime::EncodeDateEnd(2024, 2), EncodeDate(2024, 2, 28));  // February always the 28th
  EXPECT_EQ(Tmytime::EncodeDateEnd(2026, 4), EncodeDate(2026, 4, 30));
  // RokMcToDate gives the first day of the month, or 0 when the year or the month is 0.
  EXPECT_EQ(Tmytime::RokMcToDate(2026, 3), EncodeDate(2026, 3, 1));
  EXPECT_EQ(Tmytime::RokMcToDate(0, 3), 0);
  EXPECT_EQ(Tmytime::RokMcToDate(2026, 0), 0);

  // The compact code is year, month, day, hour and minute with no separators. decode_date_time
  // needs exactly 12 digits that form a valid date and time, and returns 0 otherwise.
  EXPECT_EQ(Tmytime::date_time_code(kMonday), "202601121405");
  EXPECT_EQ(Tmytime::date_time_codeEx(kMonday), "2026_01_12_14");
  EXPECT_EQ(Tmytime::decode_date_time("202601121405"), At(2026, 1, 12, 14, 5));
  for (const char* bad : {"20260112140", "2026011214055", "2026o1121405", "202613121405", "202601122405", ""}) {
    EXPECT_EQ(Tmytime::decode_date_time(bad), 0) << bad;
  }
  EXPECT_EQ(Tmytime::DateFileName(false, kMonday), "2026_01_12_14_05");
  EXPECT_EQ(Tmytime::DateFileName(true, kMonday), "2026_01_12_14_05_09");
  EXPECT_EQ(Tmytime::DateFileNameShort(kMonday), "2026_01");

  // Days of the week run from 1 for Sunday to 7 for Saturday, and an impossible date gives 0.
  // Saturday and Sunday count as free days.
  EXPECT_EQ(Tmytime::DayOfWeekYMD(2026, 1, 11), 1);  // Sunday
  EXPECT_EQ(Tmytime::DayOfWeekYMD(2026, 1, 17), 7);  // Saturday
  EXPECT_EQ(Tmytime::DayOfWeekYMD(2026, 2, 30), 0);
  EXPECT_TRUE(Tmytime::FreeDay(At(2026, 1, 17)));
  EXPECT_TRUE(Tmytime::FreeDayYMD(2026, 1, 18));
  EXPECT_FALSE(Tmytime::FreeDay(kMonday));

  // Both ends of the hour:minute range are included.
  EXPECT_TRUE(Tmytime::GMwZakresie(8, 0, 8, 0, 16, 30));
  EXPECT_TRUE(Tmytime::GMwZakresie(16, 30, 8, 0, 16, 30));
  EXPECT_FALSE(Tmytime::GMwZakresie(16, 31, 8, 0, 16, 30));
  EXPECT_TRUE(Tmytime::CzasWZakresie(kMonday, 14, 5, 14, 5));

  EXPECT_EQ(Tmytime::Rok(kMonday), 2026);
  EXPECT_EQ(Tmytime::Mies(kMonday), 1);
  EXPECT_EQ(Tmytime::Dzien(kMonday), 12);
  EXPECT_EQ(Tmytime::Godzina(kMonday), 14);
  EXPECT_EQ(Tmytime::Minuta(kMonday), 5);
  // DniOdDo counts whole days with a sign and drops the half day.
  EXPECT_EQ(Tmytime::DniOdDo(kMonday, kMonday + 2.5), 2);
  EXPECT_EQ(Tmytime::DniOdDo(kMonday + 2.5, kMonday), -2);
  EXPECT_EQ(Tmytime::ChangeSeconds(42, kMonday), At(2026, 1, 12, 14, 5, 42));
  // A seconds value of 60 is out of range and leaves the time unchanged.
  EXPECT_EQ(Tmytime::ChangeSeconds(60, kMonday), kMonday);
  EXPECT_TRUE(Tmytime::IsValidYMD(2024, 2, 29));
  EXPECT_FALSE(Tmytime::IsValidYMD(2023, 2, 29));
  // The range includes its start, and a value just before the start is outside it.
  EXPECT_TRUE(Tmytime::InRange(kMonday, kMonday, kMonday + 1));
  EXPECT_FALSE(Tmytime::InRange(kMonday - 0.001, kMonday, kMonday + 1));
}

// Today() is compared with values inside the same day, so a fraction of a day still counts as that
// day. IsAfterToday needs a full day ahead.
TEST(Tmytime, TestsRelativeToToday) {
  double today = Today();
  EXPECT_TRUE(Tmytime::IsToday(today + 0.3));
  EXPECT_TRUE(Tmytime::IsTomorrow(today + 1.2));
  EXPECT_TRUE(Tmytime::IsYesterday(today - 0.7));
  EXPECT_TRUE(Tmytime::IsAfterToday(today + 1));
  EXPECT_FALSE(Tmytime::IsAfterToday(today + 0.9));
  EXPECT_TRUE(Tmytime::IsCurrMounth(today));
  // 40 days ahead always lands in a later month, while today never does.
  EXPECT_TRUE(Tmytime::IsMouthAfter(today + 40));
  EXPECT_FALSE(Tmytime::IsMouthAfter(today));
  EXPECT_EQ(Tmytime::MonthCount(Tmytime::Rok(today)), Tmytime::Mies(today));
  // MonthCount gives the number of months of a year that have passed: 12 for a past year and the
  // current month number for this year.
  EXPECT_EQ(Tmytime::MonthCount(1999), 12);
  EXPECT_EQ(Tmytime::DniOdDoTeraz(today - 3), 3);
  EXPECT_EQ(Tmytime::DniOdTerazDo(today + 3), 3);

  // Each range runs from the start of its first day to 0.99999 of a day past the start of its last
  // day, just short of midnight.
  auto [day_start, day_stop] = Tmytime::RangeBD(true);
  EXPECT_EQ(day_start, today);
  EXPECT_DOUBLE_EQ(day_stop, today + 0.99999);
  auto [month_start, month_stop] = Tmytime::RangeBM(false);
  EXPECT_EQ(Tmytime::Dzien(month_start), 1);
  EXPECT_EQ(Tmytime::Dzien(month_stop), Tmytime::Dni_w_miesiacu(Tmytime::Mies(today), Tmytime::Rok(today)));
  auto [year_start, year_stop] = Tmytime::RangeBR(true);
  EXPECT_EQ(year_start, EncodeDate(Tmytime::Rok(today), 1, 1));
  EXPECT_DOUBLE_EQ(year_stop, EncodeDate(Tmytime::Rok(today), 12, 31) + 0.99999);
}

}  // namespace
}  // namespace zentavo
