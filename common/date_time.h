// Date-times as the program holds them: a double counting days since 1899-12-30 00:00, the
// fraction being the time of day; 0 means "not set". These functions convert between that form
// and calendar fields and produce the fixed text forms of the program: dates "yyyy-mm-dd" and
// times "hh:nn:ss" (24 hours), whatever the machine's locale. Decoding rounds to the nearest
// millisecond, carrying into the date. All functions are pure (except Now and Today, which read
// the local clock) and thread-safe.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace zentavo {

constexpr std::int64_t kMSecsPerDay = 86400000;

struct DateTimeParts {
  int year = 1899, month = 12, day = 30;
  int hour = 0, minute = 0, second = 0, msec = 0;
};

bool IsLeapYear(int year);
int DaysInMonth(int year, int month);  // 0 for a month outside 1..12
bool IsValidDate(int year, int month, int day);

// False, leaving `out` alone, for a day that does not exist (years 1..9999).
bool TryEncodeDate(int year, int month, int day, double& out);
// Throws std::invalid_argument for a day that does not exist.
double EncodeDate(int year, int month, int day);
// The fraction of a day; throws std::invalid_argument outside 0:00:00.000 .. 23:59:59.999.
double EncodeTime(int hour, int minute, int second, int msec);
// Date plus time of day, following the sign rule of the day count for dates before 1899-12-30.
double EncodeDateTime(const DateTimeParts& parts);

DateTimeParts DecodeDateTime(double dt);

// Milliseconds since the day-count origin, the time of day rounded to the nearest millisecond.
std::int64_t DateTimeToMilliseconds(double dt);

// ISO day number: 1 = Monday .. 7 = Sunday.
int DayOfTheWeek(double dt);
// Classic day number: 1 = Sunday .. 7 = Saturday.
int DayOfWeek(double dt);

// The local clock.
double Now();
double Today();

// A POSIX time as a local date-time, and a local date-time as a POSIX time (-1 when the local
// time does not exist).
double TimeTToDateTime(std::time_t t);
std::time_t DateTimeToTimeT(double dt);

// "yyyy-mm-dd" (the year without padding beyond four digits).
std::string DateToStr(double dt);
// "hh:nn:ss", 24 hours.
std::string TimeToStr(double dt);
// The date text, and when the time of day is not exactly midnight a space and the time text.
std::string DateTimeToStr(double dt);

// Formats with the tokens yyyy, yy, m, mm, d, dd, h, hh, n, nn, s, ss, z, zzz (letter case
// ignored); "m"/"mm" right after an hour token means minutes. Text in double or single quotes
// is copied; every other character is copied as it stands.
std::string FormatDateTime(std::string_view format, double dt);

}  // namespace zentavo
