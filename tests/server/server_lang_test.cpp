// The language settings read from the "slang" folder: flags, prefix, the joined text table sent
// to the application and the banner summary, for the layouts a site may have.
#include "server/server_lang.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "support/db_temp.h"

namespace zentavo {
namespace {

using test::TempDir;
using test::WriteFile;

const std::string kNoTexts(250, '^');  // 251 empty texts joined

// n texts joined by carets hold n - 1 carets, so 250 carets mean 251 texts as the application
// splits them.
size_t Carets(const std::string& s) { return std::count(s.begin(), s.end(), '^'); }

TEST(ServerLang, FolderLayouts) {
  struct Case {
    const char* name;
    bool folder;
    const char* slang_ini;  // nullptr: no file
    const char* lang_file;  // written as "pl.txt"; nullptr: no file
    bool use_lang, use_translate, use_all;
    const char* prefix;
    int nr_wer;
    std::string json_params;
    const char* info;  // after_auth with the server's table version 14
  };
  // A BOM, a Polish letter and keys out of order: the file is UTF-8 like any INI file.
  const char* pl_txt =
      "\xEF\xBB\xBF[txt]\n2=Maszyna\n0=Zgłoszenie\n; 1 is left out\n250=ostatni\n251=nie wysyłany\n";
  // Texts 0 "Zgłoszenie", 1 empty and 2 "Maszyna" give "^^" between them; texts 3 to 249 are
  // empty, so 248 more carets lead to text 250 "ostatni", 250 carets in all. Text 251 is not sent.
  const std::string pl_params = "Zgłoszenie^^Maszyna" + std::string(248, '^') + "ostatni";
  const Case cases[] = {
      {"no folder: off, everything empty", false, nullptr, nullptr, false, false, false, "", 0, "",
       "wyłączone"},
      {"folder without slang.ini: off", true, nullptr, nullptr, true, false, false, "n.d.", 0, kNoTexts,
       "wyłączone"},
      {"use=0 ignores the file and the prefix", true,
       "[lang]\nuse=0\nprefix=PL\nver=3\nlang_file=pl.txt\n", pl_txt, true, false, false, "n.d.", 3,
       kNoTexts, "wyłączone"},
      {"translation on", true, "[lang]\nuse=1\nprefix=PL\nver=3\nlang_file=pl.txt\n", pl_txt, true, true,
       false, "PL", 3, pl_params, "PL  ver:3/14  "},
      {"translation on for all", true, "[LANG]\nUse=1\nprefix=PL\nver=3\nall=1\nlang_file=pl.txt\n", pl_txt,
       true, true, true, "PL", 3, pl_params, "PL  ver:3/14   [All]"},
      {"language file missing: on, empty texts", true, "[lang]\nuse=1\nprefix=DE\nlang_file=de.txt\n",
       nullptr, true, true, false, "DE", 0, kNoTexts, "DE  ver:0/14  "},
      {"no lang_file key: on, empty texts", true, "[lang]\nuse=1\nprefix=DE\n", pl_txt, true, true, false,
       "DE", 0, kNoTexts, "DE  ver:0/14  "},
      {"no prefix key", true, "[lang]\nuse=1\nlang_file=pl.txt\n", pl_txt, true, true, false, "??", 0,
       pl_params, "??  ver:0/14  "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir home;
    if (c.folder) std::filesystem::create_directory(home.path() / "slang");
    if (c.slang_ini) WriteFile(home.path() / "slang" / "slang.ini", c.slang_ini);
    if (c.lang_file) WriteFile(home.path() / "slang" / "pl.txt", c.lang_file);

    // The constructor reads the slang folder below the given home at once, so every field is
    // filled before any check.
    TCServerHTTP_lang lang(home.path().string());
    EXPECT_EQ(lang.use_lang, c.use_lang);
    EXPECT_EQ(lang.use_translate, c.use_translate);
    EXPECT_EQ(lang.use_all, c.use_all);
    EXPECT_EQ(lang.prefix, c.prefix);
    EXPECT_EQ(lang.nr_wer, c.nr_wer);
    EXPECT_EQ(lang.json_params, c.json_params);
    // translate stays false until after_auth copies use_translate into it.
    EXPECT_EQ(lang.translate, false);  // only after_auth copies it

    // nr_wer_act is set before after_auth because info shows it after the file's ver, e.g.
    // "ver:3/14".
    lang.nr_wer_act = TCServerHTTP_lang::kServerTextTableVersion;
    lang.after_auth();
    EXPECT_EQ(lang.info, c.info);
    EXPECT_EQ(lang.translate, c.use_translate);
  }
}

TEST(ServerLang, TextsBeyondTheSentOnesAreKeptButNotSent) {
  TempDir home;
  std::filesystem::create_directory(home.path() / "slang");
  WriteFile(home.path() / "slang" / "slang.ini", "[lang]\nuse=1\nprefix=EN\nlang_file=en.ini\n");
  WriteFile(home.path() / "slang" / "en.ini", "[txt]\n251=not sent\n300=last read\n301=never read\n");
  TCServerHTTP_lang lang(home.path().string());
  // nglang has 1001 slots, numbered 0 to 1000, but only texts up to 300 are read; 301 stays empty.
  ASSERT_EQ(lang.nglang.size(), 1001u);
  EXPECT_EQ(lang.nglang[251], "not sent");
  EXPECT_EQ(lang.nglang[300], "last read");
  EXPECT_EQ(lang.nglang[301], "");
  // Texts 0 to 250 are all empty here, so only empty texts are joined.
  EXPECT_EQ(lang.json_params, kNoTexts);
}

TEST(ServerLang, ReadingAgainForgetsTheEarlierFolder) {
  TempDir with, without;
  std::filesystem::create_directory(with.path() / "slang");
  WriteFile(with.path() / "slang" / "slang.ini", "[lang]\nuse=1\nall=1\nprefix=PL\nlang_file=pl.txt\n");
  WriteFile(with.path() / "slang" / "pl.txt", "[txt]\n0=Zero\n");
  TCServerHTTP_lang lang(with.path().string());
  ASSERT_TRUE(lang.use_translate);
  // create reloads the same object and clears every field, even though the second folder has no
  // slang folder at all.
  lang.create(without.path().string());
  EXPECT_FALSE(lang.use_lang);
  EXPECT_FALSE(lang.use_translate);
  EXPECT_FALSE(lang.use_all);
  EXPECT_EQ(lang.prefix, "");
  EXPECT_EQ(lang.json_params, "");
  EXPECT_EQ(lang.nglang[0], "");
}

TEST(ServerLang, TextWithCaretShiftsThePositions) {
  // Sent unchanged: the application then reads one text more than the file holds.
  TempDir home;
  std::filesystem::create_directory(home.path() / "slang");
  WriteFile(home.path() / "slang" / "slang.ini", "[lang]\nuse=1\nlang_file=x.txt\n");
  WriteFile(home.path() / "slang" / "x.txt", "[txt]\n0=a^b\n");
  TCServerHTTP_lang lang(home.path().string());
  // The caret inside "a^b" is sent as is, so the joined text holds one caret more than the usual
  // 250.
  EXPECT_EQ(lang.json_params.substr(0, 4), "a^b^");
  EXPECT_EQ(Carets(lang.json_params), 251u);
}

}  // namespace
}  // namespace zentavo
