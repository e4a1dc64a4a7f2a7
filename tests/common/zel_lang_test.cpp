/*
 * Tests TZEL_LANG by building it on a temporary language folder and checking the numbered phrases
 * and numbered long texts it returns. Without a folder every phrase comes from the built-in table
 * and long texts are empty. A lang.ini with use=1 takes phrases from its lang_file and long texts
 * from its text_file, and an empty key falls back to the built-in phrase. AfterLoad can write the
 * built-in tables out and then number every phrase. CreateZelLang with TZEL_LANG_CORE exposes
 * process-wide tables built from the application folder.
 */
#include "common/zel_lang.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/app_folder.h"
#include "temp_folder.h"

namespace zentavo {
namespace {

using testing::TempFolder;

// The folder "lang" does not exist, so nothing is read: both switches stay off, IDF is 0, and
// lang_path gains a trailing slash.
TEST(TZEL_LANG, WithoutALanguageFolderEveryPhraseIsBuiltIn) {
  TempFolder dir;
  TZEL_LANG lang(dir.File("lang"));
  EXPECT_FALSE(lang.use_lang());
  EXPECT_FALSE(lang.use_translate());
  EXPECT_EQ(lang.IDF(), 0);
  EXPECT_EQ(lang.lang_path(), dir.File("lang/"));
  // Numbers outside 1..2000 and unfilled slots such as 145, 188 and 198 give an empty string. 2000
  // is still a valid, empty slot.
  struct Case {
    int nr;
    const char* text;
  } cases[] = {
      {1, "Tak"},
      {2, "NIE"},
      {5, "Anuluj  [ESC]"},
      {16, "Maksymailzuj"},
      {30, "Styczeń"},
      {41, "Grudzień"},
      {50, "Poniedziałek"},
      {56, "Niedziela"},
      {57, "Pn"},
      {59, "Śr"},
      {63, "Nd"},
      {64, "Dzień"},
      {73, "Załaduj i wykadruj przesówając niebieskie linie "},
      {120, "schowka "},
      {124, "aplikacja: <b>&&1</b><br><br>wersja&&2"},
      {126, "rekord nie może zostać usunięty<br> ponieważ jest używany w powiązanych tabelach"},
      {144, "wstaw // na początku linii"},
      {145, ""},
      {187, "Hasło nieprawidłowe"},
      {188, ""},
      {198, ""},
      {199, "aaaa"},
      {200, ""},
      {2000, ""},
      {0, ""},
      {-1, ""},
      {2001, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.nr);
    EXPECT_EQ(lang.fraza(c.nr), c.text);
  }
  int filled = 0;
  // Counts the non-empty built-in phrases over the whole range 1..kMaxPhrase.
  for (int nr = 1; nr <= TZEL_LANG::kMaxPhrase; ++nr) filled += lang.fraza(nr).empty() ? 0 : 1;
  EXPECT_EQ(filled, 187);
  // Long texts have no built-in values, so every number gives "".
  EXPECT_EQ(lang.text(7), "");
}

TEST(TZEL_LANG, ParametersAndLabels) {
  TempFolder dir;
  TZEL_LANG lang(dir.File("lang"));
  // frazaParam replaces only "&&1" and leaves "&&2" as written. fraza3Param fills &&1 and &&2 with
  // its first two values and has no marker for the third. A phrase without markers, such as 1,
  // comes back unchanged.
  EXPECT_EQ(lang.frazaParam(124, "X"), "aplikacja: <b>X</b><br><br>wersja&&2");
  EXPECT_EQ(lang.fraza2Param(124, "Zentavo", " 8.2.12"), "aplikacja: <b>Zentavo</b><br><br>wersja 8.2.12");
  EXPECT_EQ(lang.fraza3Param(124, "a", "b", "c"), "aplikacja: <b>a</b><br><br>wersjab");
  EXPECT_EQ(lang.frazaParam(1, "X"), "Tak");

  // FrazaL turns a caption "^L" plus a number into that phrase, and spaces among the digits are
  // joined: "^L 1 5 0" reads as 150 and gives "Dodaj". Text without "^L" is returned as is. No
  // digits, a non-number or an out-of-range number gives "". Text before the marker is dropped.
  struct Case {
    const char *s, *expected;
  } cases[] = {
      {"^L 1 5 0", "Dodaj"},
      {"^L150", "Dodaj"},
      {"Dodaj", "Dodaj"},
      {"^La", ""},
      {"^L", ""},
      {"prefix ^L57 ^L58", ""},  // "57^L58" is not a number
      {"caption ^L 63", "Nd"},
      {"^L9999", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.s);
    EXPECT_EQ(lang.FrazaL(c.s), c.expected);
  }
}

// A language folder with a translation that defines a few phrases and long texts.
class Translation : public ::testing::Test {
 protected:
  // label=0 keeps phrases unnumbered. en.ini starts with a UTF-8 byte order mark that must not
  // hide its "[txt]" header. Key 58 is empty, and key 2001 lies past the last slot.
  void SetUp() override {
    dir_.Write("lang/lang.ini",
               "[lang]\nuse=1\nlang_file=en.ini\ntext_file=en_text.txt\nprefix=EN\nver=3\n[test]\nlabel=0\n");
    dir_.Write("lang/en.ini", "\xEF\xBB\xBF[txt]\n57=Mo\n58=\n124=app: &&1, version &&2\n2000=last\n2001=beyond\n");
    // The text file mixes CRLF and LF line ends and contains a comment line, a repeated section, a
    // number with a trailing space, numbers out of range and a header that is not a number.
    dir_.Write("lang/en_text.txt",
               "\xEF\xBB\xBFignored before any header\r\n"
               "###007\r\na\r\n# comment line\r\nb\r\n"
               "###3\nthree\n\n"
               "###0 \nzero\n"
               "###007\nsecond section of 7 is ignored\n"
               "###100\nout of range\n"
               "###x\nnot a number\n"
               "###99\nlast\n");
  }
  TempFolder dir_;
};

TEST_F(Translation, TranslatedPhrasesReplaceBuiltInOnes) {
  TZEL_LANG lang(dir_.File("lang"));
  EXPECT_TRUE(lang.use_lang());
  EXPECT_TRUE(lang.use_translate());
  // IDF becomes 1 once a translation is in use.
  EXPECT_EQ(lang.IDF(), 1);
  EXPECT_EQ(lang.LangPrefix(), "EN");
  EXPECT_EQ(lang.read_nr_ver(), 3);
  EXPECT_EQ(lang.Txts_fileName(), dir_.File("lang/en_text.txt"));
  EXPECT_EQ(lang.fraza(57), "Mo");
  EXPECT_EQ(lang.fraza(58), "Wt");  // empty key keeps the built-in phrase
  EXPECT_EQ(lang.fraza(59), "Śr");
  EXPECT_EQ(lang.fraza(2000), "last");
  // 2001 is outside the phrase range, so its translated key is never used.
  EXPECT_EQ(lang.fraza(2001), "");
  // BuiltIn ignores the translation.
  EXPECT_EQ(lang.BuiltIn(57), "Pn");
  EXPECT_EQ(lang.fraza2Param(124, "Z", "8"), "app: Z, version 8");
}

TEST_F(Translation, LongTextsComeFromTheTextFile) {
  TZEL_LANG lang(dir_.File("lang"));
  // A section body runs from its "###nr" header to the next header. Every line gets a CRLF ending,
  // and lines starting with "#" are dropped. Only the first section with a given number counts,
  // leading zeros and a trailing space are accepted, and 0..99 is the valid range.
  struct Case {
    int nr;
    const char* text;
  } cases[] = {
      {7, "a\r\nb\r\n"}, {3, "three\r\n\r\n"}, {0, "zero\r\n"}, {99, "last\r\n"}, {100, ""}, {1, ""}, {101, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.nr);
    EXPECT_EQ(lang.text(c.nr), c.text);
  }
}

// use=0 still counts as a language folder, but nothing is translated and no prefix is reported.
TEST_F(Translation, SwitchedOffTranslationKeepsBuiltInTexts) {
  dir_.Write("lang/lang.ini", "[lang]\nuse=0\nlang_file=en.ini\ntext_file=en_text.txt\nprefix=EN\n");
  TZEL_LANG lang(dir_.File("lang"));
  EXPECT_TRUE(lang.use_lang());
  EXPECT_FALSE(lang.use_translate());
  EXPECT_EQ(lang.IDF(), 0);
  EXPECT_EQ(lang.fraza(57), "Pn");
  EXPECT_EQ(lang.text(7), "");
  EXPECT_EQ(lang.LangPrefix(), "");
}

TEST_F(Translation, NoTextFileLeavesLongTextsEmpty) {
  dir_.Write("lang/lang.ini", "[lang]\nuse=1\nlang_file=en.ini\n");
  TZEL_LANG lang(dir_.File("lang"));
  EXPECT_EQ(lang.Txts_fileName(), "");
  EXPECT_EQ(lang.text(7), "");
  EXPECT_EQ(lang.fraza(57), "Mo");
}

// With label=1 and savepl=1, AfterLoad writes the built-in tables and then prefixes each phrase up
// to 1800 with its number and a dot.
TEST_F(Translation, AfterLoadWritesBuiltInTextsAndNumbersPhrases) {
  dir_.Write("lang/lang.ini",
             "[lang]\nuse=1\nlang_file=en.ini\nprefix=EN\nver=3\n[test]\nlabel=1\nsavepl=1\n");
  TZEL_LANG lang(dir_.File("lang"));
  EXPECT_TRUE(lang.add_label());
  EXPECT_TRUE(lang.generate_pl_file());
  lang.AfterLoad();
  EXPECT_EQ(lang.LangPrefixLong(), "  Lang EN  [1/3]");
  EXPECT_EQ(lang.fraza(57), "57.Mo");
  EXPECT_EQ(lang.BuiltIn(58), "58.Wt");
  EXPECT_EQ(lang.fraza(1801), "");  // beyond 1800 nothing is numbered

  IniFile pl(dir_.File("lang/lang_pl_read_only.ini"));
  ASSERT_TRUE(pl.Exists());
  EXPECT_EQ(pl.ReadString("txt", "57", ""), "Pn");  // written before the numbering
  EXPECT_EQ(pl.ReadString("txt", "73", ""), "Załaduj i wykadruj przesówając niebieskie linie");
  EXPECT_EQ(pl.ReadSection("txt").size(), 1500u);
  // The built-in text file lists sections 000 to 099, numbered with three digits, each with an
  // empty body.
  std::string texts = TempFolder::Read(dir_.File("lang/text_pl_read_only.txt"));
  EXPECT_TRUE(texts.starts_with("###000\n\n###001\n\n"));
  EXPECT_NE(texts.find("###099\n\n"), std::string::npos);
}

TEST(TZEL_LANG, AfterLoadWithoutPrefix) {
  TempFolder dir;
  TZEL_LANG lang(dir.File("lang"));
  lang.AfterLoad();
  EXPECT_EQ(lang.LangPrefixLong(), "noLang");
  EXPECT_EQ(lang.fraza(57), "Pn");
}

TEST_F(Translation, ProcessWideTablesAndTheCoreFacade) {
  // TZEL_LANG_CORE reads whichever process-wide tables exist at each call, so after the second
  // CreateZelLang the same facade sees the built-in phrases.
  SetAppFolder(dir_.Path());
  CreateZelLang();
  TZEL_LANG_CORE core;
  EXPECT_EQ(core.fraza(57), "Mo");
  EXPECT_EQ(core.frazaL("^L 5 7"), "Mo");
  EXPECT_EQ(core.text(7), "a\r\nb\r\n");
  // frazaFCH returns only the first character of a phrase; here that is a two-byte UTF-8 letter.
  // An empty phrase gives "".
  EXPECT_EQ(core.frazaFCH(59), "Ś");
  EXPECT_EQ(core.frazaFCH(145), "");
  std::string value = "unchanged";
  // var_name changes its output only when the name is a "^L" caption.
  core.var_name("plain name", value);
  EXPECT_EQ(value, "unchanged");
  core.var_name("^L58", value);
  EXPECT_EQ(value, "Wt");

  SetAppFolder("");
  CreateZelLang();
  EXPECT_EQ(core.fraza(57), "Pn");
}

}  // namespace
}  // namespace zentavo
