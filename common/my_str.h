// TmyStr: the framework's text helpers. Text is UTF-8; where a count or a position matters, a
// character is a Unicode code point. A space is U+0020 only: tabs and other blanks are not spaces.
// "Digit" tests accept the decimal digits 0-9 whatever the function is called. All functions are
// pure and safe on any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zentavo {

class TmyStr {
 public:
  // Every occurrence of `old_text` replaced by `new_text`, letters matched without regard to case
  // (ASCII, Latin incl. Polish, Greek, Cyrillic); left to right, replaced text is not searched
  // again. An empty `old_text` leaves `str` as it is.
  static std::string MyStringReplace(std::string_view str, std::string_view old_text, std::string_view new_text);
  // Trailing spaces removed; then, when more than one character is left and the last one equals
  // `znak` (one character), that character is removed too.
  static std::string WywalOstatniZnak(std::string_view s, std::string_view znak);
  // Clears `dest` and copies the first min(acount, source size) lines into it.
  static void SL_copylines(const std::vector<std::string>& source, std::vector<std::string>& dest, int acount);

  // The part of S before the first SubStr; all of S when there is none (or SubStr is empty).
  static std::string StrBefore(std::string_view SubStr, std::string_view S);
  // The part of S after the first SubStr; empty when there is none (or SubStr is empty).
  static std::string StrAfter(std::string_view SubStr, std::string_view S);
  // The first Count characters (none for Count <= 0).
  static std::string StrLeft(std::string_view S, int Count);
  // The characters from position N (1-based; below 1 counts as 1) to the end.
  static std::string StrRestOf(std::string_view S, int N);

  // True for "0"-"9" only.
  static bool CharIsAlpha(char32_t c);
  // True when S is not empty and every character is a decimal digit.
  static bool StrIsAlpha(std::string_view S);
  // Like StrIsAlpha, also accepting "." and ",".
  static bool StrIsRealAlpha(std::string_view S);
  static bool CharIsHex(char32_t c);
  // True when S is not empty and every character is a hexadecimal digit.
  static bool StrIsHex(std::string_view S);

  static std::string BezSpacji(std::string_view s);
  static std::string BezSpacjiZPrawej(std::string_view s);
  static std::string BezSpacjiZLewej(std::string_view s);

  // Leading spaces removed, then the text up to the first space (all of it when there is none).
  static std::string FirstWord(std::string_view s);
  static std::string iff(bool condition, std::string_view if_true, std::string_view if_false);
  // Number of words: runs of characters other than a space and `separator`.
  static int WordInString(std::string_view s, char32_t separator = U' ');
  static bool IsCharInString(char32_t c, std::string_view s);
  static int CountCharInStr(char32_t c, std::string_view s);
  // Each line of `text` (CR LF, LF or CR separated; a final line break opens no new line) as
  // prefix + line + "<br>", joined.
  static std::string StoHTML(std::string_view text, std::string_view prefix);
  // Sorts the lines (letter case ignored, then byte order) and removes lines equal to an earlier
  // one when letter case is ignored.
  static void SL_Sort_RemoveDuplicate(std::vector<std::string>& lines);
  // The Polish letters with ogonek, acute or dot replaced by their base letters ("ł", "ń" stay).
  static std::string WywalOgonki(std::string_view s);
  // `value` formatted with a number pattern ("0", "#", ".", ",", quoted or other literals, as in
  // "#,##0.00"), leading spaces removed. Decimal separator ".", thousands separator ",".
  static std::string MyFormatFloat(std::string_view pattern, double value);
  // Removes every occurrence of `sub` (case-sensitive), repeating until none is left.
  static std::string DeleteSubStringInString(std::string_view s, std::string_view sub);
  // Every CR and LF replaced by a space.
  static std::string DeleteLineBreaks(std::string_view s);
  // `s` repeated `n` times.
  static std::string stringof(std::string_view s, int n);
  // `s` padded on the right with spaces to `length` characters (longer text is left as it is).
  static std::string stringofAddSp(std::string_view s, int length);

  // Splits text into lines at CR LF, LF or CR; a final line break opens no new line.
  static std::vector<std::string> SplitLines(std::string_view text);
};

// The integer that the whole of `s` spells (leading spaces allowed; optional sign; decimal, or hex
// after "$" or "0x"); `def` for anything else, empty text and values outside int included.
int StrToIntDef(std::string_view s, int def);

// Equality with ASCII letters compared without regard to case (names of keys, columns, commands).
bool SameText(std::string_view a, std::string_view b);

}  // namespace zentavo
