/*
 * Tests the settings-file reader and writer, which follows the Windows rules for sections, keys
 * and values. Names compare without letter case, the first of two equal keys or sections is the
 * one read, and a missing file or key gives the caller's default. Numbers and booleans are read
 * strictly. Saving changes values in place and adds new ones, keeping comments, order and a
 * leading byte order mark.
 */
#include "common/ini_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "temp_folder.h"

namespace zentavo {
namespace {

using testing::TempFolder;

// The path names no existing file, so everything read comes from the text set here.
IniFile FromText(std::string_view text) {
  IniFile ini("/nonexistent/zen_test.ini");
  ini.SetText(text);
  return ini;
}

TEST(IniFile, ReadsStringsWithWindowsRules) {
  // The text mixes CRLF, LF and lone CR line ends after a byte order mark. A ";" starts a comment
  // only at the beginning of a line, indentation allowed. Blanks around names and values are
  // dropped, and a line with no "=" holds no key.
  IniFile ini = FromText(
      "\xEF\xBB\xBF[First]\r\n"
      "; key=commented out\r\n"
      "  ;indented=comment\n"
      "Plain=value\n"
      "  Spaced   =   padded value  \n"
      "Inline=a ; not a comment\n"
      "Equals=a=b=c\n"
      "Empty=\n"
      "Dup=first\n"
      "dup=second\n"
      "no equals sign here\n"
      "[ second ]\r"
      "KEY=mac line\r"
      "[First]\n"
      "Later=ignored, the first section of a name wins\n");
  struct Case {
    const char *section, *key, *expected;
  } cases[] = {
      {"First", "Plain", "value"},
      {"FIRST", "plain", "value"},
      {"first", "Spaced", "padded value"},
      {"First", "Inline", "a ; not a comment"},
      {"First", "Equals", "a=b=c"},
      {"First", "Empty", ""},
      {"First", "Dup", "first"},
      {"First", "key", "<default>"},
      {"First", ";indented", "<default>"},
      {"First", "no equals sign here", "<default>"},
      {"Second", "key", "mac line"},
      {"First", "Later", "<default>"},
      {"Missing", "Plain", "<default>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.section) + "/" + c.key);
    EXPECT_EQ(ini.ReadString(c.section, c.key, "<default>"), c.expected);
  }
  // ReadSection lists both Dup and dup, although reading either name gives the first one's value.
  // Keys of the later [First] are not listed.
  EXPECT_EQ(ini.ReadSection("first"), (std::vector<std::string>{"Plain", "Spaced", "Inline", "Equals", "Empty", "Dup", "dup"}));
  EXPECT_TRUE(ini.ValueExists("FIRST", "EMPTY"));
  EXPECT_FALSE(ini.ValueExists("first", "key"));
  EXPECT_TRUE(ini.SectionExists("SECOND"));
}

TEST(IniFile, ReadsIntegersAndBooleansLikeWindows) {
  struct Case {
    const char* value;
    int expected;  // with default -7
  } cases[] = {
      {"12", 12},          {" 12 ", 12},       {"12abc", -7},        {"-5", -5},
      {"+5", 5},           {"$1F", 31},        {"0x1f", 31},         {"0X10", 16},
      {"$FFFFFFFF", -1},   {"abc", -7},        {"", -7},             {"$", -7},
      {"2147483647", 2147483647},              {"-2147483648", -2147483647 - 1},
      {"99999999999", -7}, {"1.5", -7},  // only a whole number is a number
  };
  // A value reads as a number only when all of it, blanks aside, is a whole decimal or a "$" or
  // "0x" hex number within 32 bits. "$FFFFFFFF" wraps to -1, while "99999999999" and "1.5" give
  // the default.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    IniFile ini = FromText(std::string("[s]\nk=") + c.value + "\n");
    EXPECT_EQ(ini.ReadInteger("s", "k", -7), c.expected);
  }
  struct BoolCase {
    const char* value;
    bool def, expected;
  } bools[] = {
      {"1", false, true}, {"0", true, false}, {"2", false, true}, {"-1", false, true},
      // Words are not numbers, so they give the default, as in the Windows framework.
      {"true", false, false}, {"false", true, true}, {"", true, true},
  };
  // Any number other than 0 is true.
  for (const auto& c : bools) {
    SCOPED_TRACE(c.value);
    IniFile ini = FromText(std::string("[s]\nk=") + c.value + "\n");
    EXPECT_EQ(ini.ReadBool("s", "k", c.def), c.expected);
  }
}

TEST(IniFile, MissingFileGivesDefaults) {
  TempFolder dir;
  IniFile ini(dir.File("absent.ini"));
  EXPECT_FALSE(ini.Exists());
  EXPECT_EQ(ini.ReadString("http", "root", "root"), "root");
  EXPECT_EQ(ini.ReadInteger("http", "port", 8090), 8090);
  EXPECT_TRUE(ini.ReadBool("lang", "use", true));
  EXPECT_TRUE(ini.ReadSection("http").empty());
  // Exists is false for a folder.
  EXPECT_FALSE(IniFile(dir.Path()).Exists());  // a folder is not a settings file
}

TEST(IniFile, ReadsLongLinesWhole) {
  TempFolder dir;
  std::string value(200000, 'x');
  IniFile ini(dir.Write("long.ini", "[s]\nk=" + value + "\nafter=1\n"));
  EXPECT_TRUE(ini.Exists());
  EXPECT_EQ(ini.ReadString("s", "k", ""), value);
  EXPECT_EQ(ini.ReadInteger("s", "after", 0), 1);
}

TEST(IniFile, WritesAndSavesKeepingCommentsAndOrder) {
  TempFolder dir;
  std::string file = dir.Write("w.ini", "; settings\n[http]\nport=8090\n\n[sql]\n; the prefix\nbaza=/srv/\n");
  IniFile ini(file);
  ini.WriteInteger("HTTP", "Port", 9000);
  ini.WriteString("http", "root", "  www  ");
  ini.WriteBool("test", "label", true);
  ini.WriteString("sql", "user", "line\nbreak");
  ASSERT_TRUE(ini.Save());

  // Port rewrites the existing "port" line, which keeps its own spelling. root goes after the last
  // key of [http], before its blank line, trimmed. The line break in user becomes a blank. The new
  // section [test] is added at the end, with true written as 1.
  EXPECT_EQ(TempFolder::Read(file),
            "; settings\n[http]\nport=9000\nroot=www\n\n[sql]\n; the prefix\nbaza=/srv/\nuser=line break\n"
            "[test]\nlabel=1\n");
  IniFile again(file);
  EXPECT_EQ(again.ReadInteger("http", "port", 0), 9000);
  EXPECT_TRUE(again.ReadBool("test", "label", false));
  EXPECT_EQ(again.SectionValues("sql"),
            (std::vector<std::pair<std::string, std::string>>{{"baza", "/srv/"}, {"user", "line break"}}));
}

TEST(IniFile, EraseAndDelete) {
  IniFile ini = FromText("[a]\nx=1\ny=2\n[b]\nz=3\n");
  ini.DeleteKey("A", "X");
  ini.EraseSection("B");
  // Names are matched without letter case here too, and erasing [b] removes its header along with
  // its keys.
  EXPECT_EQ(ini.Text(), "[a]\ny=2\n");
}

TEST(IniFile, SaveKeepsTheByteOrderMark) {
  TempFolder dir;
  std::string file = dir.Write("bom.ini", "\xEF\xBB\xBF[txt]\n1=Tak\n");
  IniFile ini(file);
  ini.WriteString("txt", "2", "Nie");
  ASSERT_TRUE(ini.Save());
  // The new key follows the last one of its section, and the byte order mark stays ahead of the
  // first section.
  EXPECT_EQ(TempFolder::Read(file), "\xEF\xBB\xBF[txt]\n1=Tak\n2=Nie\n");
}

TEST(IniFile, SaveToAMissingFolderFails) {
  TempFolder dir;
  IniFile ini(dir.File("no/such/folder/x.ini"));
  ini.WriteString("a", "b", "c");
  // Save reports failure instead of creating the missing folders, so no file appears.
  EXPECT_FALSE(ini.Save());
  EXPECT_FALSE(ini.Exists());
}

}  // namespace
}  // namespace zentavo
