/*
 * Tests the TmyStr text helpers and StrToIntDef with tables of input and expected output, each
 * case traced by its input. The cases fix the rules the helpers keep. Counting and cutting work in
 * characters rather than UTF-8 bytes, and only the plain space counts as a space. Empty or
 * out-of-range arguments give fixed results rather than errors.
 */
#include "common/my_str.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zentavo {
namespace {

// Matches ignore letter case, including accented letters, and are found left to right without
// overlap. An empty search text leaves the string unchanged, and an empty replacement deletes the
// match.
TEST(TmyStr, MyStringReplaceIgnoresLetterCase) {
  struct Case {
    const char *str, *old_text, *new_text, *expected;
  } cases[] = {
      {"ABCabc", "b", "x", "AxCaxc"},
      {"aaa", "aa", "b", "ba"},                  // left to right, no overlap
      {"abab", "ab", "abab", "abababab"},        // replaced text is not searched again
      {"a\\nb\\N", "\\n", "<br>", "a<br>b<br>"},
      {"Za\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87 \xC5\xBB\xC3\x93\xC5\x81W", "\xC5\xBC\xC3\xB3\xC5\x82", "_", "Za_\xC4\x87 _W"},  // żół / ŻÓŁ
      {"Ąą", "ą", "a", "aa"},
      {"text", "", "x", "text"},
      {"", "a", "b", ""},
      {"keep", "K", "", "eep"},
      {"&&1 and &&1", "&&1", "X", "X and X"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.str);
    EXPECT_EQ(TmyStr::MyStringReplace(c.str, c.old_text, c.new_text), c.expected);
  }
}

// Trailing spaces and one final mark are dropped together. When the mark is all that is left, the
// spaces still go but the mark stays. A string that does not end in the mark, apart from spaces,
// is returned whole.
TEST(TmyStr, WywalOstatniZnakDropsOneTrailingSeparator) {
  struct Case {
    const char *s, *znak, *expected;
  } cases[] = {
      {"a,b, ", ",", "a,b"},
      {"a,b,   ", ",", "a,b"},
      {",", ",", ","},
      {", ", ",", ","},
      {"a,b", ",", "a,b"},
      {"a,b,,", ",", "a,b,"},
      {"ab;", ",", "ab;"},
      {"", ",", ""},
      {"x\xC5\x82", "\xC5\x82", "x"},  // the mark is one character, not one byte
      {"a,\t", ",", "a,\t"},           // a tab is not a space
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.s);
    EXPECT_EQ(TmyStr::WywalOstatniZnak(c.s, c.znak), c.expected);
  }
}

// A separator that is missing or empty makes StrBefore return the whole text and StrAfter nothing.
// With the separator at the start, the part before it is empty, and only the first occurrence
// splits the text.
TEST(TmyStr, CuttersBeforeAfterLeftRest) {
  EXPECT_EQ(TmyStr::StrBefore("/", "no slash"), "no slash");
  EXPECT_EQ(TmyStr::StrAfter("/", "no slash"), "");
  EXPECT_EQ(TmyStr::StrBefore("/", "/first/ev_command"), "");
  EXPECT_EQ(TmyStr::StrAfter("/", "/first/ev_command"), "first/ev_command");
  EXPECT_EQ(TmyStr::StrBefore("::", "a::b::c"), "a");
  EXPECT_EQ(TmyStr::StrAfter("::", "a::b::c"), "b::c");
  EXPECT_EQ(TmyStr::StrBefore("", "abc"), "abc");
  EXPECT_EQ(TmyStr::StrAfter("", "abc"), "");

  // StrLeft takes the first n characters. StrRestOf starts at character n, counted from 1, so n=3
  // on "abcdef" gives "cdef" and the two parts share one character. An n of 0 or less gives no
  // left part and the whole text as the rest. An n past the end gives everything and nothing.
  struct Case {
    const char* s;
    int n;
    const char *left, *rest;
  } cases[] = {
      {"abcdef", 3, "abc", "cdef"},
      {"abc", 0, "", "abc"},
      {"abc", -2, "", "abc"},
      {"abc", 1, "a", "abc"},
      {"abc", 3, "abc", "c"},
      {"abc", 4, "abc", ""},
      {"abc", 10, "abc", ""},
      {"\xC5\xBC\xC3\xB3\xC5\x82w", 2, "\xC5\xBC\xC3\xB3", "\xC3\xB3\xC5\x82w"},  // żółw: characters, not bytes
      {"", 2, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.s) + " " + std::to_string(c.n));
    EXPECT_EQ(TmyStr::StrLeft(c.s, c.n), c.left);
    EXPECT_EQ(TmyStr::StrRestOf(c.s, c.n), c.rest);
  }
}

// StrIsAlpha accepts ASCII digits only. StrIsRealAlpha also accepts a decimal mark, as in 1.5 and
// 1,5. StrIsHex takes digits and the letters a to f in either case. Empty strings and a leading
// space fail all three.
TEST(TmyStr, DigitTests) {
  struct Case {
    const char* s;
    bool alpha, real, hex;
  } cases[] = {
      {"0123", true, true, true},  {"12a", false, false, true}, {"", false, false, false},
      {"1.5", false, true, false}, {"1,5", false, true, false}, {" 1", false, false, false},
      {"DEADbeef", false, false, true}, {"g", false, false, false}, {"\xD9\xA1", false, false, false},  // Arabic-Indic one
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.s);
    EXPECT_EQ(TmyStr::StrIsAlpha(c.s), c.alpha);
    EXPECT_EQ(TmyStr::StrIsRealAlpha(c.s), c.real);
    EXPECT_EQ(TmyStr::StrIsHex(c.s), c.hex);
  }
  EXPECT_TRUE(TmyStr::CharIsAlpha(U'7'));
  EXPECT_FALSE(TmyStr::CharIsAlpha(U'a'));
  EXPECT_TRUE(TmyStr::CharIsHex(U'F'));
  EXPECT_FALSE(TmyStr::CharIsHex(U'G'));
}

// Only " " is removed: tabs stay in all three forms, and a string of spaces becomes empty.
TEST(TmyStr, SpaceRemoversTouchSpacesOnly) {
  struct Case {
    const char *s, *all, *right, *left;
  } cases[] = {
      {"  a b  ", "ab", "  a b", "a b  "},
      {"\ta\t", "\ta\t", "\ta\t", "\ta\t"},
      {"   ", "", "", ""},
      {"", "", "", ""},
      {"x", "x", "x", "x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.s);
    EXPECT_EQ(TmyStr::BezSpacji(c.s), c.all);
    EXPECT_EQ(TmyStr::BezSpacjiZPrawej(c.s), c.right);
    EXPECT_EQ(TmyStr::BezSpacjiZLewej(c.s), c.left);
  }
}

// acount caps how many lines are copied. The destination is replaced, not appended to, so its old
// lines disappear even for an acount of 0 or less. Copying a list onto itself must also work,
// keeping its first two lines.
TEST(TmyStr, SL_copylinesCopiesAtMostAcount) {
  std::vector<std::string> source{"a", "b", "c"};
  struct Case {
    int acount;
    size_t expected;
  } cases[] = {{50, 3}, {2, 2}, {0, 0}, {-1, 0}, {3, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.acount);
    std::vector<std::string> dest{"old1", "old2", "old3", "old4"};
    TmyStr::SL_copylines(source, dest, c.acount);
    EXPECT_EQ(dest, std::vector<std::string>(source.begin(), source.begin() + static_cast<long>(c.expected)));
  }
  std::vector<std::string> same{"1", "2", "3"};
  TmyStr::SL_copylines(same, same, 2);
  EXPECT_EQ(same, (std::vector<std::string>{"1", "2"}));
}

// FirstWord skips leading spaces. Words are counted as runs between separators, space by default,
// so repeated or leading separators add no empty words: "a;b; c;;d" has 4.
TEST(TmyStr, WordsAndCharacters) {
  EXPECT_EQ(TmyStr::FirstWord("   first second"), "first");
  EXPECT_EQ(TmyStr::FirstWord("single"), "single");
  EXPECT_EQ(TmyStr::FirstWord(""), "");
  EXPECT_EQ(TmyStr::iff(true, "a", "b"), "a");
  EXPECT_EQ(TmyStr::iff(false, "a", "b"), "b");
  EXPECT_EQ(TmyStr::WordInString("  one two   three "), 3);
  EXPECT_EQ(TmyStr::WordInString("a;b; c;;d", U';'), 4);
  EXPECT_EQ(TmyStr::WordInString(""), 0);
  EXPECT_EQ(TmyStr::CountCharInStr(U'ł', "ła ła"), 2);
  EXPECT_TRUE(TmyStr::IsCharInString(U'ł', "kołek"));
  EXPECT_FALSE(TmyStr::IsCharInString(U'x', "kołek"));
}

// StoHTML turns each line, whether it ends in CRLF or LF, into the prefix, the text and <br>. A
// final line break adds no empty line.
TEST(TmyStr, TextTransforms) {
  EXPECT_EQ(TmyStr::StoHTML("a\r\nb\nc\r\n", "- "), "- a<br>- b<br>- c<br>");
  EXPECT_EQ(TmyStr::StoHTML("", "- "), "");
  // Ł, ł, Ń and ń are left as they are, unlike the other accented letters here.
  EXPECT_EQ(TmyStr::WywalOgonki("ąĄęĘśŚćĆóÓżŻźŹ łŁńŃ"), "aAeEsScCoOzZzZ łŁńŃ");
  EXPECT_EQ(TmyStr::DeleteSubStringInString("aabbb", "ab"), "b");  // repeated until none is left
  EXPECT_EQ(TmyStr::DeleteSubStringInString("Abab", "ab"), "Ab");  // case-sensitive
  // Each CRLF becomes two spaces and each LF one, so the 6-byte input stays 6 bytes long.
  EXPECT_EQ(TmyStr::DeleteLineBreaks("a\r\nb\nc"), "a  b c");
  EXPECT_EQ(TmyStr::stringof("ab", 3), "ababab");
  EXPECT_EQ(TmyStr::stringof("ab", 0), "");
  // Padding counts characters, so "łó" gets two spaces to reach four. A longer text is not cut.
  EXPECT_EQ(TmyStr::stringofAddSp("łó", 4), "łó  ");
  EXPECT_EQ(TmyStr::stringofAddSp("long", 2), "long");

  // Lines that differ only in case count as duplicates. Here the capital forms A and B are the
  // ones kept, giving A, B, c.
  std::vector<std::string> lines{"b", "A", "a", "c", "B", "a"};
  TmyStr::SL_Sort_RemoveDuplicate(lines);
  EXPECT_EQ(lines, (std::vector<std::string>{"A", "B", "c"}));
}

// In the pattern, "0" forces a digit and "#" shows one only when needed. "," groups thousands with
// commas and a space groups them with spaces. Quoted text and other characters such as "h" are
// copied as they are.
TEST(TmyStr, MyFormatFloatPatterns) {
  struct Case {
    const char* pattern;
    double value;
    const char* expected;
  } cases[] = {
      {"#,##0.00", 0, "0.00"},
      {"#,##0.00", 1234567.891, "1,234,567.89"},
      {"#,##0.00", -3.25, "-3.25"},
      {"#,###,##0", 999, "999"},
      {"#,###,##0", 1000, "1,000"},
      {"#,###,##0", 12345678, "12,345,678"},
      {"0.00", 2.005, "2.00"},  // 2.005 is 2.00499999... in binary
      {"0.0#", 1.5, "1.5"},
      {"0.0#", 1.25, "1.25"},
      {"000", 7, "007"},
      {"# ##0.00h", 1.5, "1.50h"},
      {"# ##0.00h", 12345.6789, "12 345.68h"},
      {"0 'kg'", 5, "5 kg"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " " + std::to_string(c.value));
    EXPECT_EQ(TmyStr::MyFormatFloat(c.pattern, c.value), c.expected);
  }
}

// Accepts leading spaces, a sign, and hex written with "$" or "0x". Trailing text, inner spaces or
// a value outside 32-bit int give the default, while the lowest int still parses.
TEST(TmyStr, StrToIntDefReadsWholeNumbersOnly) {
  struct Case {
    const char* s;
    int expected;
  } cases[] = {{"150", 150}, {"  42", 42}, {"-3", -3}, {"$10", 16}, {"0x10", 16}, {"12a", -1},
               {"", -1},     {"a", -1},    {"4 2", -1}, {"2147483648", -1}, {"-2147483648", -2147483647 - 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.s);
    EXPECT_EQ(StrToIntDef(c.s, -1), c.expected);
  }
}

}  // namespace
}  // namespace zentavo
