// Tmytime: text forms of date-times for lists and reports, day and month names, spans in seconds
// and small calendar tests. Date-times are day counts (see date_time.h); 0 means "no date". Texts
// use the fixed formats: date "yyyy-mm-dd", time "hh:nn:ss" (24 hours). Day and month names come
// from the process-wide phrase tables (ZelLang()), so a loaded translation changes them.
//
// Two day numberings occur: ISO (1 = Monday .. 7 = Sunday) for DayAsShortStr and DayAsStr, and
// classic (1 = Sunday .. 7 = Saturday) for DayOfWeekYMD, FreeDay, DzienT and DzienTshort.
// The functions keep no state and are safe on any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace zentavo {

class Tmytime {
 public:
  // The date-time in style 0..4; "-- -- --" for exactly 0 (D date, T time, W short day name,
  // DM "mm-dd", GM "hh:nn"):
  //   0: D + "  " + T      | D
  //   1: D(W) + " " + T    | D(W) + " "
  //   2: DM + "  " + GM    | DM
  //   3: D + "  " + GM     | D
  //   4: DM(W) + " " + GM  (date_only ignored)
  static std::string AsStr(double dt, int style, bool date_only);
  // Phrase 56 + ISO day number: "Pn" .. "Nd" with the built-in phrases.
  static std::string DayAsShortStr(double dt);
  static std::string DayAsShortStr(int iso_day);
  // Phrase 49 + ISO day number: "Poniedziałek" .. "Niedziela".
  static std::string DayAsStr(double dt);
  static std::string DayAsStr(int iso_day);
  // "mm-dd".
  static std::string DateToDM(double dt);
  // "hh:nn", seconds dropped.
  static std::string TimeToGM(double dt);
  // Whole seconds between two date-times (milliseconds apart, remainder dropped), never negative.
  static std::int64_t SekundOdDo(double from, double to);

  // Twelve layouts of a date-time (style 0..11); others give an empty text.
  static std::string CzasToStr(int style, double dt);
  // "-- -- --" for 0, else CzasToStr style 0.
  static std::string TTostr(double dt);
  static std::string YMDasStr(int year, int month, int day);
  // Days in the month (February 29 in leap years); 0 for a month outside 1..12.
  static int Dni_w_miesiacu(int month, int year);
  // The month's last day, February always the 28th; 0 for an invalid month.
  static double EncodeDateEnd(int year, int month);
  // The month's first day; 0 when year or month is 0 or invalid.
  static double RokMcToDate(int year, int month);
  // "yyyymmddhhnn".
  static std::string date_time_code(double dt);
  // "yyyy_mm_dd_hh".
  static std::string date_time_codeEx(double dt);
  // The date-time of a "yyyymmddhhnn" text; 0 for another length, a part that is not a number
  // or a date or time that does not exist.
  static double decode_date_time(std::string_view code);
  // "yyyy_mm_dd_hh_nn", plus "_ss" with `with_seconds`.
  static std::string DateFileName(bool with_seconds, double dt);
  // "yyyy_mm".
  static std::string DateFileNameShort(double dt);
  // Classic day number (1 = Sunday); 0 for a day that does not exist.
  static int DayOfWeekYMD(int year, int month, int day);
  // Saturday or Sunday.
  static bool FreeDay(double dt);
  static bool FreeDayYMD(int year, int month, int day);
  // Whether hour:minute lies within from..to, both ends included.
  static bool GMwZakresie(int hour, int minute, int from_hour, int from_minute, int to_hour, int to_minute);
  static bool CzasWZakresie(double dt, int from_hour, int from_minute, int to_hour, int to_minute);
  // "hh:mm:ss", hours capped at 999 (negative counts as 0).
  static std::string SecToGMS(std::int64_t seconds);
  // Hours with two decimals and "h", pattern "# ##0.00h".
  static std::string SecToH(std::int64_t seconds);
  // "mm:ss" below one hour, else " > 60:00".
  static std::string SecToMS(std::int64_t seconds);
  // Below one hour "42s" or "3m 5s"; from one hour on as SecTcDGM.
  static std::string SecToMS2(std::int64_t seconds);
  // "00:00:00" for 0 or less; above one day days + "D " + SecToGMS(rest); else SecToGMS.
  static std::string SecTcDGM(std::int64_t seconds);
  // As SecTcDGM, "0" for 0 or less.
  static std::string SecTcDGM2(std::int64_t seconds);
  // Phrase 29 + month: "Styczeń" .. "Grudzień"; empty outside 1..12.
  static std::string MiesiacAsString(int month);
  static std::string MonthAsStr(int month);
  // Long day name of a classic day number: phrase 56 for Sunday, else phrase 48 + number.
  static std::string DzienT(int classic_day);
  static std::string DateToDzienT(double dt);
  // Fixed short names by classic day number: "Nd", "Pn", "Wt", "Śr", "Cz", "Pt", "So".
  static std::string DzienTshort(int classic_day);
  static int Rok(double dt);
  static int Mies(double dt);
  static int Dzien(double dt);
  static int Godzina(double dt);
  static int Minuta(double dt);
  // Whole days between (truncated, signed): second minus first; today minus the date; the date
  // minus today.
  static int DniOdDo(double from, double to);
  static int DniOdDoTeraz(double date);
  static int DniOdTerazDo(double date);
  // Start and stop of the current day, month or year; with `end_of_day` the stop is moved to
  // 0.99999 of a day after the start of the last day.
  static std::pair<double, double> RangeBD(bool end_of_day);
  static std::pair<double, double> RangeBM(bool end_of_day);
  static std::pair<double, double> RangeBR(bool end_of_day);
  static bool IsToday(double dt);
  static bool IsTomorrow(double dt);
  static bool IsYesterday(double dt);
  // The date lies after today.
  static bool IsAfterToday(double dt);
  // from <= dt <= to.
  static bool InRange(double dt, double from, double to);
  static bool IsValidYMD(int year, int month, int day);
  // The date lies in the current month.
  static bool IsCurrMounth(double dt);
  // The date's month lies after the current month.
  static bool IsMouthAfter(double dt);
  // 12 for other years, the current month number for the current year.
  static int MonthCount(int year);
  // The date-time with its seconds replaced (0..59; others leave it unchanged).
  static double ChangeSeconds(int seconds, double dt);
  // Seconds as hours; as text "#,##0.00".
  static double LhToLh(std::int64_t seconds);
  static std::string LhToLhStr(std::int64_t seconds);
  // Sets the computer's local clock; false without the right to do so or for an invalid time.
  static bool SetSystemTime(int year, int month, int day, int hour, int minute);
};

}  // namespace zentavo
