/*
 * Text helpers over UTF-8 that decode with Utf8Chars wherever a count, position or character
 * matters, keeping each code point's byte offset and length so that results are cut from the
 * original bytes. Case-insensitive work folds one code point at a time (LowerChar, Utf8Lower),
 * which keeps folded positions aligned with the decoded characters. Byte-level tests for digits,
 * hex and spaces reject every multi-byte character, whose bytes are all 0x80 or above.
 * MyFormatFloat and StrToIntDef format and parse numbers without locale-dependent functions.
 */
#include "common/my_str.h"

#include <algorithm>
#include <cmath>
#include <charconv>
#include <climits>

#include "common/utf8.h"

namespace zentavo {

namespace {

std::u32string Folded(const std::vector<Utf8Char>& chars) {
  std::u32string out;
  out.reserve(chars.size());
  // Each input character gives exactly one folded code point, so index k of the folded text is
  // character k of chars.
  for (const auto& c : chars) out += LowerChar(c.cp);
  return out;
}

// Case-insensitive ordering: folded text first, raw bytes to break ties.
bool LessIgnoringCase(const std::string& a, const std::string& b) {
  // Example: "Abc" and "abc" fold equal, so byte order decides and "Abc" comes first ('A' is 0x41,
  // 'a' is 0x61).
  std::string fa = Utf8Lower(a), fb = Utf8Lower(b);
  if (fa != fb) return fa < fb;
  return a < b;
}

}  // namespace

std::string TmyStr::MyStringReplace(std::string_view str, std::string_view old_text, std::string_view new_text) {
  if (old_text.empty() || str.empty()) return std::string(str);
  std::vector<Utf8Char> chars = Utf8Chars(str);
  // Both texts are folded so matching ignores case, but the output is copied from str's bytes, so
  // unmatched text keeps its own case.
  std::u32string hay = Folded(chars);
  std::u32string needle = Folded(Utf8Chars(old_text));
  std::string out;
  out.reserve(str.size());
  size_t copied = 0;  // byte offset in `str` copied so far
  size_t i = 0;
  while (i + needle.size() <= hay.size()) {
    size_t found = hay.find(needle, i);
    if (found == std::u32string::npos) break;
    // found counts characters; chars[found].offset turns it into the byte offset in str.
    out.append(str.substr(copied, chars[found].offset - copied));
    out.append(new_text);
    size_t last = found + needle.size() - 1;
    // Copying resumes after the last byte of the match's final character. Example: "xAByab" with
    // "ab" and "-" gives "x-y-".
    copied = chars[last].offset + chars[last].length;
    // The search resumes after the match, so matches never overlap and new_text is never searched.
    i = found + needle.size();
  }
  out.append(str.substr(copied));
  return out;
}

std::string TmyStr::WywalOstatniZnak(std::string_view s, std::string_view znak) {
  std::string rest = BezSpacjiZPrawej(s);
  std::vector<Utf8Char> chars = Utf8Chars(rest);
  std::u32string mark = Utf8Decode(znak);
  // Requiring more than one character keeps a lone mark, so "," stays ","; "1,2, " with "," gives
  // "1,2". The last character's offset is the byte length of everything before it.
  if (chars.size() > 1 && mark.size() == 1 && chars.back().cp == mark[0]) rest.resize(chars.back().offset);
  return rest;
}

void TmyStr::SL_copylines(const std::vector<std::string>& source, std::vector<std::string>& dest, int acount) {
  // When source and dest are the same vector, clearing dest first would also erase the source, so
  // the list is truncated in place instead; a negative count empties it.
  if (&source == &dest) {
    if (acount < 0) acount = 0;
    if (dest.size() > static_cast<size_t>(acount)) dest.resize(static_cast<size_t>(acount));
    return;
  }
  dest.clear();
  // acount <= 0 copies nothing; an acount beyond the source size copies every line.
  size_t count = acount <= 0 ? 0 : std::min(source.size(), static_cast<size_t>(acount));
  dest.assign(source.begin(), source.begin() + static_cast<std::ptrdiff_t>(count));
}

std::string TmyStr::StrBefore(std::string_view SubStr, std::string_view S) {
  // The substring comes first and the text second, the reverse of the usual order.
  size_t at = SubStr.empty() ? std::string_view::npos : S.find(SubStr);
  return std::string(at == std::string_view::npos ? S : S.substr(0, at));
}

std::string TmyStr::StrAfter(std::string_view SubStr, std::string_view S) {
  size_t at = SubStr.empty() ? std::string_view::npos : S.find(SubStr);
  // Example: StrAfter("=", "k=v=w") gives "v=w".
  return at == std::string_view::npos ? std::string() : std::string(S.substr(at + SubStr.size()));
}

std::string TmyStr::StrLeft(std::string_view S, int Count) {
  if (Count <= 0) return {};
  std::vector<Utf8Char> chars = Utf8Chars(S);
  if (static_cast<size_t>(Count) >= chars.size()) return std::string(S);
  // chars[Count].offset is the byte where character Count+1 starts, so the cut never splits a
  // character: StrLeft("żab", 1) gives the two bytes of "ż".
  return std::string(S.substr(0, chars[static_cast<size_t>(Count)].offset));
}

std::string TmyStr::StrRestOf(std::string_view S, int N) {
  if (N <= 1) return std::string(S);
  std::vector<Utf8Char> chars = Utf8Chars(S);
  if (static_cast<size_t>(N) > chars.size()) return {};
  // N is 1-based, hence index N-1: StrRestOf("żab", 2) gives "ab", and N past the last character
  // gives empty text.
  return std::string(S.substr(chars[static_cast<size_t>(N) - 1].offset));
}

bool TmyStr::CharIsAlpha(char32_t c) { return c >= U'0' && c <= U'9'; }

bool TmyStr::StrIsAlpha(std::string_view S) {
  // Tests bytes, not code points: every byte of a multi-byte character fails, so only ASCII digits
  // pass.
  return !S.empty() && std::all_of(S.begin(), S.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool TmyStr::StrIsRealAlpha(std::string_view S) {
  return !S.empty() &&
         std::all_of(S.begin(), S.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.' || c == ','; });
}

bool TmyStr::CharIsHex(char32_t c) {
  return (c >= U'0' && c <= U'9') || (c >= U'A' && c <= U'F') || (c >= U'a' && c <= U'f');
}

bool TmyStr::StrIsHex(std::string_view S) {
  // The cast through unsigned char turns bytes above 0x7F into code points 0x80-0xFF, which fail
  // the test, rather than into negative values.
  return !S.empty() && std::all_of(S.begin(), S.end(), [](char c) { return CharIsHex(static_cast<unsigned char>(c)); });
}

std::string TmyStr::BezSpacji(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    // Only U+0020 is removed; tabs and other blanks stay.
    if (c != ' ') out += c;
  }
  return out;
}

std::string TmyStr::BezSpacjiZPrawej(std::string_view s) {
  size_t end = s.find_last_not_of(' ');
  // Empty or all-space text gives empty text.
  return end == std::string_view::npos ? std::string() : std::string(s.substr(0, end + 1));
}

std::string TmyStr::BezSpacjiZLewej(std::string_view s) {
  size_t start = s.find_first_not_of(' ');
  return start == std::string_view::npos ? std::string() : std::string(s.substr(start));
}

std::string TmyStr::FirstWord(std::string_view s) {
  std::string rest = BezSpacjiZLewej(s);
  // Example: "  get x y" gives "get".
  return StrBefore(" ", rest);
}

std::string TmyStr::iff(bool condition, std::string_view if_true, std::string_view if_false) {
  return std::string(condition ? if_true : if_false);
}

int TmyStr::WordInString(std::string_view s, char32_t separator) {
  int words = 0;
  bool in_word = false;
  for (const auto& c : Utf8Chars(s)) {
    // A space always separates, whatever separator is: " a,b  c" with ',' gives 3.
    bool sep = c.cp == U' ' || c.cp == separator;
    if (!sep && !in_word) ++words;
    in_word = !sep;
  }
  return words;
}

bool TmyStr::IsCharInString(char32_t c, std::string_view s) { return CountCharInStr(c, s) > 0; }

int TmyStr::CountCharInStr(char32_t c, std::string_view s) {
  int count = 0;
  for (const auto& ch : Utf8Chars(s)) {
    if (ch.cp == c) ++count;
  }
  return count;
}

std::vector<std::string> TmyStr::SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  size_t pos = 0;
  // The loop ends at the end of the text, so "a\n" gives just "a", empty text gives no lines, and
  // "a\n\nb" gives "a", "", "b".
  while (pos < text.size()) {
    // Either CR or LF ends a line; a CR directly followed by LF is taken as one break.
    size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) {
      lines.emplace_back(text.substr(pos));
      break;
    }
    lines.emplace_back(text.substr(pos, end - pos));
    pos = end + 1;
    // Without this step "a\r\nb" would give an empty line between "a" and "b".
    if (text[end] == '\r' && pos < text.size() && text[pos] == '\n') ++pos;
  }
  return lines;
}

std::string TmyStr::StoHTML(std::string_view text, std::string_view prefix) {
  std::string out;
  // Empty text has no lines, so the result is empty rather than a lone "<br>".
  for (const auto& line : SplitLines(text)) {
    out.append(prefix);
    out += line;
    out += "<br>";
  }
  return out;
}

void TmyStr::SL_Sort_RemoveDuplicate(std::vector<std::string>& lines) {
  // The stable sort with a byte tie-break puts case variants side by side, the lowest byte order
  // first.
  std::stable_sort(lines.begin(), lines.end(), LessIgnoringCase);
  // unique keeps the first line of each run: of "abc", "ABC" and "Abc", only "ABC" survives.
  auto last = std::unique(lines.begin(), lines.end(),
                          [](const std::string& a, const std::string& b) { return Utf8Lower(a) == Utf8Lower(b); });
  lines.erase(last, lines.end());
}

std::string TmyStr::WywalOgonki(std::string_view s) {
  static constexpr std::pair<char32_t, char> kMap[] = {
      {U'ą', 'a'}, {U'Ą', 'A'}, {U'ę', 'e'}, {U'Ę', 'E'}, {U'ś', 's'}, {U'Ś', 'S'}, {U'ć', 'c'},
      {U'Ć', 'C'}, {U'ó', 'o'}, {U'Ó', 'O'}, {U'ż', 'z'}, {U'Ż', 'Z'}, {U'ź', 'z'}, {U'Ź', 'Z'}};
  std::string out;
  out.reserve(s.size());
  for (const auto& c : Utf8Chars(s)) {
    // A linear search of the 14 pairs per character; unmapped characters, "ł" and "ń" among them,
    // are copied byte for byte from s.
    auto it = std::find_if(std::begin(kMap), std::end(kMap), [&](const auto& p) { return p.first == c.cp; });
    if (it != std::end(kMap)) {
      out += it->second;
    } else {
      out.append(s.substr(c.offset, c.length));
    }
  }
  return out;
}

std::string TmyStr::MyFormatFloat(std::string_view pattern, double value) {
  // Only the first section of a "positive;negative;zero" pattern is used.
  std::string fmt;
  {
    char quote = 0;
    // A ';' inside quotes does not end the first section; quote characters stay in fmt for the
    // later passes.
    for (char c : pattern) {
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == ';') {
        break;
      }
      fmt += c;
    }
  }
  // Scan the placeholders: integer part, decimal point, fraction part.
  bool thousands = false, has_point = false;
  // int_places counts integer placeholders; int_min counts those from the first '0' on, the least
  // number of digits shown; frac_max counts fraction placeholders and frac_min is the position of
  // the last fraction '0'. Example "#,##0.0#": 4, 1, 2 and 1.
  int int_places = 0, int_min = 0, frac_min = 0, frac_max = 0;
  bool seen_zero = false;
  {
    char quote = 0;
    for (char c : fmt) {
      if (quote) {
        if (c == quote) quote = 0;
        continue;
      }
      if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '.' && !has_point) {
        has_point = true;
      } else if (c == ',' && !has_point) {
        thousands = true;
      } else if (c == '0' || c == '#') {
        if (has_point) {
          ++frac_max;
          if (c == '0') frac_min = frac_max;
        } else {
          ++int_places;
          if (c == '0') seen_zero = true;
          if (seen_zero) ++int_min;
        }
      }
    }
  }
  // value != value holds only for NaN.
  if (!std::isfinite(value)) return value != value ? "NAN" : (value > 0 ? "INF" : "-INF");
  // to_chars, not printf: the decimal point must not follow the process locale.
  char buffer[400];
  // Rounds to frac_max decimals; fabs leaves the sign to be decided after rounding.
  auto result = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value), std::chars_format::fixed, frac_max);
  std::string number(buffer, result.ptr);
  std::string int_digits = number.substr(0, number.find('.'));
  std::string frac_digits = frac_max > 0 ? number.substr(number.find('.') + 1) : std::string();
  // Trailing zeros are dropped down to frac_min: 1.5 prints "1.5" with "0.0#" but "1.50" with
  // "0.00".
  while (static_cast<int>(frac_digits.size()) > frac_min && !frac_digits.empty() && frac_digits.back() == '0') {
    frac_digits.pop_back();
  }
  // With no '0' in the integer part, a zero integer shows nothing: 0.5 with "#.##" gives ".5".
  if (int_digits == "0" && int_min == 0) int_digits.clear();
  while (static_cast<int>(int_digits.size()) < int_min) int_digits.insert(int_digits.begin(), '0');
  // The minus sign appears only when a non-zero digit is shown: -0.001 with "0.00" prints "0.00",
  // not "-0.00".
  bool negative = value < 0 && (int_digits.find_first_not_of('0') != std::string::npos ||
                                frac_digits.find_first_not_of('0') != std::string::npos);

  std::string out;
  if (negative) out += '-';
  int digit_count = static_cast<int>(int_digits.size());
  int placeholder = 0;  // integer placeholders passed so far
  size_t frac_pos = 0;
  bool after_point = false;
  char quote = 0;
  auto emit_int_digit = [&](int index) {
    out += int_digits[static_cast<size_t>(index)];
    int remaining = digit_count - index - 1;
    // Commas go between groups of three counted from the right over all integer digits.
    if (thousands && remaining > 0 && remaining % 3 == 0) out += ',';
  };
  for (char c : fmt) {
    if (quote) {
      if (c == quote) {
        quote = 0;
      } else {
        out += c;
      }
      continue;
    }
    if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == ',' && !after_point) {
      // the thousands flag, not a literal
    } else if (c == '.' && !after_point) {
      after_point = true;
      // The point is written only when fraction digits remain: 3 with "0.##" prints "3".
      if (!frac_digits.empty()) out += '.';
    } else if ((c == '0' || c == '#') && !after_point) {
      // Placeholders are aligned to the right; digits beyond them all go at the first one.
      int first = digit_count - int_places + placeholder;
      if (placeholder == 0) {
        // Example "#,###,##0" with 12345678: 8 digits for 7 places, so the first placeholder
        // prints digits 0 and 1 ("12,") and each later one prints one digit, giving "12,345,678".
        for (int k = 0; k <= first; ++k) emit_int_digit(k);
      } else if (first >= 0) {
        emit_int_digit(first);
      }
      ++placeholder;
    } else if ((c == '0' || c == '#') && after_point) {
      // Fraction placeholders beyond the trimmed digits print nothing.
      if (frac_pos < frac_digits.size()) out += frac_digits[frac_pos];
      ++frac_pos;
    } else {
      // Any other character, ',' after the point included, is copied as a literal.
      out += c;
    }
  }
  // Leading spaces, such as literal spaces before the digits in the pattern, are stripped.
  return BezSpacjiZLewej(out);
}

std::string TmyStr::DeleteSubStringInString(std::string_view s, std::string_view sub) {
  std::string out(s);
  if (sub.empty()) return out;
  // Searching again from the start lets removals join into new matches: removing "ab" from "aabb"
  // gives "ab", then "".
  for (size_t at = out.find(sub); at != std::string::npos; at = out.find(sub)) out.erase(at, sub.size());
  return out;
}

std::string TmyStr::DeleteLineBreaks(std::string_view s) {
  std::string out(s);
  std::replace_if(out.begin(), out.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
  return out;
}

std::string TmyStr::stringof(std::string_view s, int n) {
  std::string out;
  // n <= 0 gives empty text.
  for (int i = 0; i < n; ++i) out.append(s);
  return out;
}

std::string TmyStr::stringofAddSp(std::string_view s, int length) {
  std::string out(s);
  // Length counts code points: "żółw" is 4 characters in 7 bytes, so padding to 6 adds 2 spaces.
  int have = static_cast<int>(Utf8Length(s));
  if (have < length) out.append(static_cast<size_t>(length - have), ' ');
  return out;
}

bool SameText(std::string_view a, std::string_view b) {
  // Equal byte length is required first; only ASCII A-Z are folded, so "Ż" and "ż" differ.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

int StrToIntDef(std::string_view s, int def) {
  // Only leading U+0020 spaces are skipped; a tab makes the text invalid.
  size_t start = s.find_first_not_of(' ');
  if (start == std::string_view::npos) return def;
  s.remove_prefix(start);
  bool negative = false;
  // The sign comes before any hex prefix: "-$10" gives -16.
  if (s.front() == '-' || s.front() == '+') {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  int base = 10;
  if (!s.empty() && s.front() == '$') {
    base = 16;
    s.remove_prefix(1);
  } else if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  }
  // A sign or prefix with no digits after it, such as "-" or "$", gives def.
  if (s.empty()) return def;
  long long value = 0;
  for (char c : s) {
    int d = -1;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      d = c - 'A' + 10;
    }
    // Any other character, trailing spaces included, gives def.
    if (d < 0) return def;
    value = value * base + d;
    // The check after each digit keeps value within 32 bits, so the long long never overflows.
    if (value > 0xFFFFFFFFLL) return def;
  }
  if (base == 16) {
    if (value > INT_MAX) value -= 0x100000000LL;  // "$FFFFFFFF" is -1, as 32-bit hex reads
  } else if (value > static_cast<long long>(INT_MAX) + (negative ? 1 : 0)) {
    return def;
  }
  return static_cast<int>(negative ? -value : value);
}

}  // namespace zentavo
