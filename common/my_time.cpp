/*
 * Formats day-count date-times into fixed text layouts, turns second counts into span texts and
 * answers small calendar questions, all as stateless static functions of Tmytime. Most formatters
 * decode the date-time into parts and pad fields with the local Two helper, or pass a pattern to
 * FormatDateTime. The composite layouts in AsStr and CzasToStr join these smaller pieces. Day and
 * month names are looked up at each call in the current phrase tables from ZelLang(), except
 * DzienTshort's fixed list. Functions that read Today() or Now() give results that change with the
 * clock.
 */
#include "common/my_time.h"

#include <cmath>
#include <cstdio>
#include <ctime>

#include "common/date_time.h"
#include "common/my_str.h"
#include "common/zel_lang.h"

namespace zentavo {

namespace {

// Shown instead of a date when the date-time is exactly 0, the value meaning no date.
constexpr const char* kNoDate = "-- -- --";

// Pads to at least two digits with a leading zero: 7 gives "07", while 125 stays "125", so hour
// counts above 99 are not cut.
std::string Two(std::int64_t v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02lld", static_cast<long long>(v));
  return buf;
}

// Absolute distance between dt and the current moment as SecTcDGM text; for a date-time 90061
// seconds ago this is "1D 01:01:01".
std::string SpanSinceNow(double dt) { return Tmytime::SecTcDGM(Tmytime::SekundOdDo(dt, Now())); }

}  // namespace

std::string Tmytime::AsStr(double dt, int style, bool date_only) {
  // The double is compared to exactly zero, so any nonzero fraction of a day still formats.
  if (dt == 0) return kNoDate;
  switch (style) {
    case 0:
      return date_only ? DateToStr(dt) : DateToStr(dt) + "  " + TimeToStr(dt);
    case 1:
      // With date_only the time part is empty but the space after the day name remains, giving
      // "D(W) ".
      return DateToStr(dt) + "(" + DayAsShortStr(dt) + ") " + (date_only ? std::string() : TimeToStr(dt));
    case 2:
      return date_only ? DateToDM(dt) : DateToDM(dt) + "  " + TimeToGM(dt);
    case 3:
      return date_only ? DateToStr(dt) : DateToStr(dt) + "  " + TimeToGM(dt);
    case 4:
      // Style 4 always includes the time; date_only is not read.
      return DateToDM(dt) + "(" + DayAsShortStr(dt) + ") " + TimeToGM(dt);
    default:
      return {};
  }
}

std::string Tmytime::DayAsShortStr(double dt) { return DayAsShortStr(DayOfTheWeek(dt)); }

std::string Tmytime::DayAsShortStr(int iso_day) {
  // ISO Monday (1) maps to phrase 57 and Sunday (7) to phrase 63; any other number gives an empty
  // text rather than a neighbouring phrase.
  return iso_day >= 1 && iso_day <= 7 ? ZelLang().fraza(56 + iso_day) : std::string();
}

std::string Tmytime::DayAsStr(double dt) { return DayAsStr(DayOfTheWeek(dt)); }

std::string Tmytime::DayAsStr(int iso_day) {
  // ISO 1..7 map to phrases 50..56; DzienT reaches the same phrases from classic numbers.
  return iso_day >= 1 && iso_day <= 7 ? ZelLang().fraza(49 + iso_day) : std::string();
}

std::string Tmytime::DateToDM(double dt) {
  DateTimeParts p = DecodeDateTime(dt);
  return Two(p.month) + "-" + Two(p.day);
}

std::string Tmytime::TimeToGM(double dt) {
  DateTimeParts p = DecodeDateTime(dt);
  return Two(p.hour) + ":" + Two(p.minute);
}

std::int64_t Tmytime::SekundOdDo(double from, double to) {
  // Both ends are converted to milliseconds before subtracting, and the absolute value is divided
  // with truncation: 1999 ms apart gives 1 second.
  std::int64_t diff = DateTimeToMilliseconds(to) - DateTimeToMilliseconds(from);
  return (diff < 0 ? -diff : diff) / 1000;
}

std::string Tmytime::CzasToStr(int style, double dt) {
  switch (style) {
    case 0:
      return DateToStr(dt) + "  " + TimeToStr(dt);
    case 1:
      return DateToDM(dt) + "/" + TimeToGM(dt);
    case 2:
      return DateToDM(dt) + " " + TimeToGM(dt);
    case 3:
      return DateToDM(dt) + "_" + TimeToGM(dt);
    case 4:
      // DayOfWeek yields the classic numbering that DzienTshort expects, unlike DayAsShortStr,
      // which takes ISO numbers.
      return DateToStr(dt) + "(" + DzienTshort(DayOfWeek(dt)) + ") " + TimeToStr(dt);
    case 5:
      return DateToDM(dt) + " [" + DateToDzienT(dt) + "] " + TimeToGM(dt);
    case 6:
      // Month name from the phrase tables followed by the year, with no day or time.
      return MonthAsStr(Mies(dt)) + "  " + std::to_string(Rok(dt));
    case 7:
      return DateToStr(dt) + "(" + DzienTshort(DayOfWeek(dt)) + ")";
    case 8:
      return DateToDM(dt) + "(" + DzienTshort(DayOfWeek(dt)) + ") " + TimeToStr(dt);
    case 9:
      // Styles 9 and 10 append the span to now in brackets; the span is absolute, so past and
      // future date-times look alike.
      return CzasToStr(8, dt) + "  [ " + SpanSinceNow(dt) + " ]";
    case 10:
      return CzasToStr(4, dt) + "  [ " + SpanSinceNow(dt) + " ]";
    case 11:
      // Unlike styles 0..10, style 11 gives an empty text for a zero date-time.
      return dt == 0 ? std::string() : CzasToStr(4, dt);
    default:
      return {};
  }
}

std::string Tmytime::TTostr(double dt) { return dt == 0 ? kNoDate : CzasToStr(0, dt); }

std::string Tmytime::YMDasStr(int year, int month, int day) {
  // Only month and day are padded to two digits; the year is printed as std::to_string gives it.
  return std::to_string(year) + "-" + Two(month) + "-" + Two(day);
}

int Tmytime::Dni_w_miesiacu(int month, int year) { return DaysInMonth(year, month); }

double Tmytime::EncodeDateEnd(int year, int month) {
  double out = 0;
  int last = month == 2 ? 28 : DaysInMonth(year, month);
  return TryEncodeDate(year, month, last, out) ? out : 0;
}

double Tmytime::RokMcToDate(int year, int month) {
  double out = 0;
  // A zero year or month is treated as no date and returns 0 without calling TryEncodeDate.
  if (year == 0 || month == 0) return 0;
  return TryEncodeDate(year, month, 1, out) ? out : 0;
}

std::string Tmytime::date_time_code(double dt) { return FormatDateTime("yyyymmddhhnn", dt); }

std::string Tmytime::date_time_codeEx(double dt) { return FormatDateTime("yyyy_mm_dd_hh", dt); }

double Tmytime::decode_date_time(std::string_view code) {
  if (code.size() != 12 || !TmyStr::StrIsAlpha(code)) return 0;
  // Each field is parsed from its fixed position with -1 as the fallback, so a non-numeric year,
  // month or day fails TryEncodeDate below.
  auto part = [&](size_t at, size_t len) { return StrToIntDef(code.substr(at, len), -1); };
  int year = part(0, 4), month = part(4, 2), day = part(6, 2), hour = part(8, 2), minute = part(10, 2);
  double date = 0;
  // TryEncodeDate rejects a day that does not exist, such as day 31 in a 30-day month; hour and
  // minute are bounded separately before the time fraction is added.
  if (!TryEncodeDate(year, month, day, date) || hour > 23 || minute > 59) return 0;
  return date + EncodeTime(hour, minute, 0, 0);
}

std::string Tmytime::DateFileName(bool with_seconds, double dt) {
  return FormatDateTime(with_seconds ? "yyyy_mm_dd_hh_nn_ss" : "yyyy_mm_dd_hh_nn", dt);
}

std::string Tmytime::DateFileNameShort(double dt) { return FormatDateTime("yyyy_mm", dt); }

int Tmytime::DayOfWeekYMD(int year, int month, int day) {
  double date = 0;
  // Invalid parts give 0, which FreeDayYMD treats as a working day.
  return TryEncodeDate(year, month, day, date) ? DayOfWeek(date) : 0;
}

bool Tmytime::FreeDay(double dt) {
  int day = DayOfWeek(dt);
  // Classic numbering: 1 is Sunday and 7 is Saturday.
  return day == 1 || day == 7;
}

bool Tmytime::FreeDayYMD(int year, int month, int day) {
  int classic = DayOfWeekYMD(year, month, day);
  return classic == 1 || classic == 7;
}

bool Tmytime::GMwZakresie(int hour, int minute, int from_hour, int from_minute, int to_hour, int to_minute) {
  // Compares minutes since midnight: 8:30 becomes 510, and a range 8:00..17:00 is 480..1020. A
  // range whose end lies before its start, such as 22:00..2:00, matches no time.
  int at = hour * 60 + minute;
  return at >= from_hour * 60 + from_minute && at <= to_hour * 60 + to_minute;
}

bool Tmytime::CzasWZakresie(double dt, int from_hour, int from_minute, int to_hour, int to_minute) {
  DateTimeParts p = DecodeDateTime(dt);
  return GMwZakresie(p.hour, p.minute, from_hour, from_minute, to_hour, to_minute);
}

std::string Tmytime::SecToGMS(std::int64_t seconds) {
  // Negative input is clamped first so the divisions below never produce negative fields.
  if (seconds < 0) seconds = 0;
  std::int64_t hours = seconds / 3600;
  // Only the hour field is capped; minutes and seconds still come from the full count, so 3725
  // gives "01:02:05".
  if (hours > 999) hours = 999;
  return Two(hours) + ":" + Two(seconds / 60 % 60) + ":" + Two(seconds % 60);
}

std::string Tmytime::SecToH(std::int64_t seconds) {
  return TmyStr::MyFormatFloat("# ##0.00h", static_cast<double>(seconds) / 3600.0);
}

std::string Tmytime::SecToMS(std::int64_t seconds) {
  if (seconds < 0) seconds = 0;
  // From one hour on the text is fixed; below it, 3599 gives "59:59".
  if (seconds >= 3600) return " > 60:00";
  return Two(seconds / 60) + ":" + Two(seconds % 60);
}

std::string Tmytime::SecToMS2(std::int64_t seconds) {
  // This test runs before the clamp; a negative count reaches the clamp and then prints "0s".
  if (seconds >= 3600) return SecTcDGM(seconds);
  if (seconds < 0) seconds = 0;
  if (seconds < 60) return std::to_string(seconds) + "s";
  // 125 seconds gives "2m 5s".
  return std::to_string(seconds / 60) + "m " + std::to_string(seconds % 60) + "s";
}

std::string Tmytime::SecTcDGM(std::int64_t seconds) {
  if (seconds <= 0) return "00:00:00";
  // Strictly above one day, so exactly 86400 prints "24:00:00" through SecToGMS while 90061 prints
  // "1D 01:01:01".
  if (seconds > 86400) return std::to_string(seconds / 86400) + "D " + SecToGMS(seconds % 86400);
  return SecToGMS(seconds);
}

std::string Tmytime::SecTcDGM2(std::int64_t seconds) { return seconds <= 0 ? "0" : SecTcDGM(seconds); }

std::string Tmytime::MiesiacAsString(int month) {
  return month >= 1 && month <= 12 ? ZelLang().fraza(29 + month) : std::string();
}

std::string Tmytime::MonthAsStr(int month) { return MiesiacAsString(month); }

std::string Tmytime::DzienT(int classic_day) {
  if (classic_day == 1) return ZelLang().fraza(56);
  // Sunday (classic 1) takes phrase 56, the same as ISO day 7 in DayAsStr; Monday (classic 2)
  // takes 50, matching ISO 1, so both numberings share one set of long names.
  return classic_day >= 2 && classic_day <= 7 ? ZelLang().fraza(48 + classic_day) : std::string();
}

std::string Tmytime::DateToDzienT(double dt) { return DzienT(DayOfWeek(dt)); }

std::string Tmytime::DzienTshort(int classic_day) {
  // Fixed Polish abbreviations indexed by classic day minus one; unlike DayAsShortStr they do not
  // follow a loaded translation.
  static constexpr const char* kNames[] = {"Nd", "Pn", "Wt", "Śr", "Cz", "Pt", "So"};
  return classic_day >= 1 && classic_day <= 7 ? kNames[classic_day - 1] : std::string();
}

int Tmytime::Rok(double dt) { return DecodeDateTime(dt).year; }
int Tmytime::Mies(double dt) { return DecodeDateTime(dt).month; }
int Tmytime::Dzien(double dt) { return DecodeDateTime(dt).day; }
int Tmytime::Godzina(double dt) { return DecodeDateTime(dt).hour; }
int Tmytime::Minuta(double dt) { return DecodeDateTime(dt).minute; }

// Whole days by truncating the difference toward zero: 1.9 gives 1 and -1.5 gives -1.
int Tmytime::DniOdDo(double from, double to) { return static_cast<int>(std::trunc(to - from)); }
int Tmytime::DniOdDoTeraz(double date) { return DniOdDo(date, Today()); }
int Tmytime::DniOdTerazDo(double date) { return DniOdDo(Today(), date); }

std::pair<double, double> Tmytime::RangeBD(bool end_of_day) {
  double today = Today();
  // 0.99999 of a day is about 86399 seconds, close to 23:59:59, so a stop compared with <= covers
  // nearly the whole last day.
  return {today, end_of_day ? today + 0.99999 : today};
}

std::pair<double, double> Tmytime::RangeBM(bool end_of_day) {
  DateTimeParts now = DecodeDateTime(Now());
  double first = EncodeDate(now.year, now.month, 1);
  // DaysInMonth supplies the last day, including February 29 in leap years.
  double last = EncodeDate(now.year, now.month, DaysInMonth(now.year, now.month));
  return {first, end_of_day ? last + 0.99999 : last};
}

std::pair<double, double> Tmytime::RangeBR(bool end_of_day) {
  DateTimeParts now = DecodeDateTime(Now());
  double first = EncodeDate(now.year, 1, 1);
  double last = EncodeDate(now.year, 12, 31);
  return {first, end_of_day ? last + 0.99999 : last};
}

// Only the day part of dt is compared with Today(), so the time of day does not matter.
bool Tmytime::IsToday(double dt) { return std::trunc(dt) == Today(); }
bool Tmytime::IsTomorrow(double dt) { return std::trunc(dt) == Today() + 1; }
bool Tmytime::IsYesterday(double dt) { return std::trunc(dt) == Today() - 1; }
bool Tmytime::IsAfterToday(double dt) { return std::trunc(dt) > Today(); }
bool Tmytime::InRange(double dt, double from, double to) { return dt >= from && dt <= to; }
bool Tmytime::IsValidYMD(int year, int month, int day) { return IsValidDate(year, month, day); }

bool Tmytime::IsCurrMounth(double dt) {
  DateTimeParts now = DecodeDateTime(Now()), p = DecodeDateTime(dt);
  return p.year == now.year && p.month == now.month;
}

bool Tmytime::IsMouthAfter(double dt) {
  DateTimeParts now = DecodeDateTime(Now()), p = DecodeDateTime(dt);
  // Months become one running count, year times twelve plus month, so month 1 of a year lies after
  // month 12 of the previous one.
  return p.year * 12 + p.month > now.year * 12 + now.month;
}

int Tmytime::MonthCount(int year) {
  DateTimeParts now = DecodeDateTime(Now());
  // For the current year only the months so far, the current one included, are counted.
  return year == now.year ? now.month : 12;
}

double Tmytime::ChangeSeconds(int seconds, double dt) {
  // An out-of-range value returns dt unchanged instead of carrying into the next minute.
  if (seconds < 0 || seconds > 59) return dt;
  DateTimeParts p = DecodeDateTime(dt);
  p.second = seconds;
  return EncodeDateTime(p);
}

double Tmytime::LhToLh(std::int64_t seconds) { return static_cast<double>(seconds) / 3600.0; }

std::string Tmytime::LhToLhStr(std::int64_t seconds) { return TmyStr::MyFormatFloat("#,##0.00", LhToLh(seconds)); }

bool Tmytime::SetSystemTime(int year, int month, int day, int hour, int minute) {
  double date = 0;
  if (!TryEncodeDate(year, month, day, date) || hour < 0 || hour > 23 || minute < 0 || minute > 59) return false;
  // The local date-time is converted to time_t; -1 marks a failed conversion and stops before the
  // clock is touched.
  std::time_t t = DateTimeToTimeT(date + EncodeTime(hour, minute, 0, 0));
  if (t == static_cast<std::time_t>(-1)) return false;
  timespec ts{t, 0};
  // clock_settime returns nonzero, and so false here, when the process may not set the realtime
  // clock.
  return clock_settime(CLOCK_REALTIME, &ts) == 0;
}

}  // namespace zentavo
