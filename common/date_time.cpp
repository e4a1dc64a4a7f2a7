/*
 * Converts between the day-count form of date-times, calendar fields and text. Calendar dates go
 * through a day count from 1970-01-01 (DaysFromCivil, CivilFromDays) shifted by kUnixDateDelta.
 * Every reader starts with SplitDateTime, so rounding and the sign rule are the same everywhere;
 * FormatDateTime builds on DecodeDateTime.
 */
#include "common/date_time.h"

#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace zentavo {

namespace {

// Days from 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // Years count from March so the leap day ends the year; era is a floor division so negative
  // years land in the right 400-year cycle. For 1970-01-01: y = 1969, era 4, yoe 369, doy 306, doe
  // 135080, and 584388 + 135080 - 719468 = 0.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void CivilFromDays(std::int64_t z, int& year, int& month, int& day) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(y + (month <= 2));
}

constexpr std::int64_t kUnixDateDelta = 25569;  // 1970-01-01 as a day count

std::string Two(int v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d", v);
  return buf;
}

// Whole day and time of day in milliseconds, as the day count is read everywhere: the value is
// rounded to a millisecond first, the date is the whole part toward zero, the time the rest.
void SplitDateTime(double dt, std::int64_t& date, std::int64_t& time) {
  // Example: -1.25 scales to -108000000; truncating division gives date -1, and the time is taken
  // from the magnitude, 21600000 ms (06:00).
  double scaled = std::round(dt * static_cast<double>(kMSecsPerDay));
  // Out-of-range values decode as the origin rather than overflow.
  if (!std::isfinite(scaled) || std::fabs(scaled) > 9.0e17) scaled = 0;
  auto total = static_cast<std::int64_t>(scaled);
  date = total / kMSecsPerDay;
  time = (total < 0 ? -total : total) % kMSecsPerDay;
}

}  // namespace

bool IsLeapYear(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

bool IsValidDate(int year, int month, int day) {
  return year >= 1 && year <= 9999 && day >= 1 && day <= DaysInMonth(year, month);
}

bool TryEncodeDate(int year, int month, int day, double& out) {
  if (!IsValidDate(year, month, day)) return false;
  out = static_cast<double>(DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) +
                            kUnixDateDelta);
  return true;
}

double EncodeDate(int year, int month, int day) {
  double out = 0;
  if (!TryEncodeDate(year, month, day, out)) throw std::invalid_argument("invalid date");
  return out;
}

double EncodeTime(int hour, int minute, int second, int msec) {
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || msec < 0 || msec > 999) {
    throw std::invalid_argument("invalid time");
  }
  return static_cast<double>(((hour * 60 + minute) * 60 + second) * 1000 + msec) / static_cast<double>(kMSecsPerDay);
}

double EncodeDateTime(const DateTimeParts& p) {
  double date = EncodeDate(p.year, p.month, p.day);
  double time = EncodeTime(p.hour, p.minute, p.second, p.msec);
  // Before the origin the time is subtracted so it still reads as time of day: 1899-12-29 06:00 is
  // -1 - 0.25 = -1.25.
  return date < 0 ? date - time : date + time;
}

DateTimeParts DecodeDateTime(double dt) {
  std::int64_t date, time;
  SplitDateTime(dt, date, time);
  DateTimeParts p;
  CivilFromDays(date - kUnixDateDelta, p.year, p.month, p.day);
  p.msec = static_cast<int>(time % 1000);
  time /= 1000;
  p.second = static_cast<int>(time % 60);
  time /= 60;
  p.minute = static_cast<int>(time % 60);
  p.hour = static_cast<int>(time / 60);
  return p;
}

std::int64_t DateTimeToMilliseconds(double dt) {
  std::int64_t date, time;
  SplitDateTime(dt, date, time);
  // Counted from 0001-01-01 so that dates before the origin stay in order.
  constexpr std::int64_t kDateDelta = 693594;
  // The time is a magnitude, so -1.25 gives 693593 * 86400000 + 21600000, still below day 0.
  return (date + kDateDelta) * kMSecsPerDay + time;
}

int DayOfTheWeek(double dt) {
  std::int64_t date, time;
  SplitDateTime(dt, date, time);
  // The added 7 keeps negative day counts in range: day -6 gives ((-1 % 7) + 7) % 7 + 1 = 7, a
  // Sunday.
  return static_cast<int>(((date + 5) % 7 + 7) % 7) + 1;  // day 0 was a Saturday
}

// Sunday 7 becomes 1, Monday 1 becomes 2, Saturday 6 becomes 7.
int DayOfWeek(double dt) { return DayOfTheWeek(dt) % 7 + 1; }

double TimeTToDateTime(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  DateTimeParts p{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                  tm.tm_sec > 59 ? 59 : tm.tm_sec, 0};
  return EncodeDateTime(p);
}

std::time_t DateTimeToTimeT(double dt) {
  DateTimeParts p = DecodeDateTime(dt);
  std::tm tm{};
  tm.tm_year = p.year - 1900;
  tm.tm_mon = p.month - 1;
  tm.tm_mday = p.day;
  tm.tm_hour = p.hour;
  tm.tm_min = p.minute;
  tm.tm_sec = p.second;
  // -1 lets mktime decide whether daylight saving applies.
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

double Now() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  std::tm tm{};
  localtime_r(&ts.tv_sec, &tm);
  DateTimeParts p{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                  tm.tm_sec > 59 ? 59 : tm.tm_sec, static_cast<int>(ts.tv_nsec / 1000000)};
  return EncodeDateTime(p);
}

double Today() { return std::trunc(Now()); }

std::string DateToStr(double dt) { return FormatDateTime("yyyy-mm-dd", dt); }

std::string TimeToStr(double dt) { return FormatDateTime("hh:nn:ss", dt); }

std::string DateTimeToStr(double dt) {
  std::int64_t date, time;
  SplitDateTime(dt, date, time);
  // time is rounded milliseconds, so a value within half a millisecond of midnight prints as a
  // date alone.
  return time == 0 ? DateToStr(dt) : DateToStr(dt) + " " + TimeToStr(dt);
}

std::string FormatDateTime(std::string_view format, double dt) {
  DateTimeParts p = DecodeDateTime(dt);
  std::string out;
  auto lower = [](char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); };
  bool after_hour = false;
  size_t i = 0;
  while (i < format.size()) {
    char c = lower(format[i]);
    // Quote characters are tested before case folding; an unclosed quote copies the rest of the
    // format, and quoted text leaves after_hour unchanged.
    if (format[i] == '"' || format[i] == '\'') {
      size_t close = format.find(format[i], i + 1);
      if (close == std::string_view::npos) close = format.size();
      out.append(format.substr(i + 1, close - i - 1));
      i = close + 1;
      continue;
    }
    size_t run = 1;
    while (i + run < format.size() && lower(format[i + run]) == c) ++run;
    switch (c) {
      case 'y':
        if (run >= 3) {
          // Three or more "y" give the full year, zero-padded to four digits below 1000: 987 gives
          // "0987".
          out += std::to_string(p.year).insert(0, p.year < 1000 ? 4 - std::to_string(p.year).size() : 0, '0');
        } else {
          out += Two(p.year % 100);
        }
        break;
      case 'm':
        if (after_hour) {
          out += run >= 2 ? Two(p.minute) : std::to_string(p.minute);
        } else {
          out += run >= 2 ? Two(p.month) : std::to_string(p.month);
        }
        break;
      case 'd':
        out += run >= 2 ? Two(p.day) : std::to_string(p.day);
        break;
      case 'h':
        out += run >= 2 ? Two(p.hour) : std::to_string(p.hour);
        break;
      case 'n':
        out += run >= 2 ? Two(p.minute) : std::to_string(p.minute);
        break;
      case 's':
        out += run >= 2 ? Two(p.second) : std::to_string(p.second);
        break;
      case 'z': {
        char buf[8];
        std::snprintf(buf, sizeof buf, run >= 3 ? "%03d" : "%d", p.msec);
        out += buf;
        break;
      }
      default:
        out.append(format.substr(i, run));
        break;
    }
    // An hour token makes a following "m" run mean minutes; space, colon, dash, slash and dot keep
    // that state and any other character clears it, so "hh:mm" gives minutes but "hh dd mm" gives
    // the month.
    if (c == 'h') {
      after_hour = true;
    } else if (c != ' ' && c != ':' && c != '-' && c != '/' && c != '.') {
      after_hour = false;
    }
    i += run;
  }
  return out;
}

}  // namespace zentavo
