/*
 * Checks the Tmyfile folder, path, size, deletion, file-date and INI helpers, and
 * ReplaceFileContents, against real files in a TempFolder for each test. Environment variables
 * such as TMPDIR, HOME and the XDG folders are set through ScopedEnv, which restores each one when
 * its scope closes. Because of that, each inner block sees only the values it set. Expected folder
 * results end in "/", and most cases run from a table with SCOPED_TRACE naming the input that
 * failed.
 */
#include "common/my_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "common/date_time.h"
#include "temp_folder.h"

namespace zentavo {
namespace {

using testing::TempFolder;

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
 public:
  // Saves the current value before changing it. A null value unsets the variable instead of
  // setting it, so a test can check a missing variable as well as an empty one.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // An unset variable leaves old_ empty, which the destructor reads as "unset it again" rather
    // than "set it to an empty string".
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Only the caller's pointer is kept, so the name must outlive the guard; every use here passes a
  // string literal.
  const char* name_;
  // The old value is copied into a string because the pointer from getenv may no longer be valid
  // after setenv.
  std::optional<std::string> old_;
};

// An empty TMPDIR is handled like an unset one, and both fall back to /tmp/. A set value gets a
// trailing slash added.
TEST(Tmyfile, TemporaryFolder) {
  {
    ScopedEnv env("TMPDIR", "/var/tmp/zen");
    EXPECT_EQ(Tmyfile::f_FolderTemp(), "/var/tmp/zen/");
  }
  {
    ScopedEnv env("TMPDIR", nullptr);
    EXPECT_EQ(Tmyfile::f_FolderTemp(), "/tmp/");
  }
  {
    ScopedEnv env("TMPDIR", "");
    EXPECT_EQ(Tmyfile::f_FolderTemp(), "/tmp/");
  }
}

// HOME is fixed for the whole test so the fallback folders are predictable. When XDG_CONFIG_HOME
// is unset or relative, the app-data folder is HOME plus .config/. An absolute value is used as
// given, with a slash added.
TEST(Tmyfile, SpecialFolders) {
  ScopedEnv home("HOME", "/home/tester");
  {
    ScopedEnv xdg("XDG_CONFIG_HOME", nullptr);
    EXPECT_EQ(Tmyfile::GetSpecialFolderPath(Tmyfile::kAppData), "/home/tester/.config/");
  }
  {
    ScopedEnv xdg("XDG_CONFIG_HOME", "/cfg");
    EXPECT_EQ(Tmyfile::GetSpecialFolderPath(Tmyfile::kAppData), "/cfg/");
    EXPECT_EQ(Tmyfile::f_DaneAplikacjiUzytkownika(), "/cfg/");
  }
  {
    ScopedEnv xdg("XDG_CONFIG_HOME", "relative/is/ignored");
    EXPECT_EQ(Tmyfile::GetSpecialFolderPath(Tmyfile::kAppData), "/home/tester/.config/");
  }
  {
    ScopedEnv xdg("XDG_DATA_HOME", nullptr);
    EXPECT_EQ(Tmyfile::GetSpecialFolderPath(Tmyfile::kLocalAppData), "/home/tester/.local/share/");
  }
  // The shared data folder depends on the machine, so either /var/lib/ or the per-user folder is
  // accepted.
  std::string common = Tmyfile::f_DaneAplikacji();
  EXPECT_TRUE(common == "/var/lib/" || common == Tmyfile::f_DaneAplikacjiUzytkownika()) << common;
  // An unknown folder id gives an empty string rather than some other folder.
  EXPECT_EQ(Tmyfile::GetSpecialFolderPath(20), "");
  EXPECT_EQ(Tmyfile::f_MojeDokumenty().back(), '/');
}

// Points the user config folder at the temp folder. When /var/lib/ cannot be written, the created
// folder then lands inside it and is removed along with it.
TEST(Tmyfile, ForceDataFolderFallsBackToTheUserFolder) {
  TempFolder dir;
  ScopedEnv xdg("XDG_CONFIG_HOME", dir.Path().c_str());
  std::string folder = Tmyfile::ForceDataFolder("quillbrook_test_zen/zentavo_msv");
  ASSERT_FALSE(folder.empty());
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  EXPECT_EQ(folder.back(), '/');
  // If the run could write /var/lib/, the folder was made there and has to be removed by hand,
  // since TempFolder only cleans its own path.
  if (folder.starts_with("/var/lib/")) {
    std::filesystem::remove_all("/var/lib/quillbrook_test_zen");
  } else {
    EXPECT_EQ(folder, dir.Path() + "quillbrook_test_zen/zentavo_msv/");
  }
}

// Only a missing final slash is added. An empty path stays empty rather than becoming the root.
TEST(Tmyfile, ForceBackslash) {
  struct Case {
    const char *path, *expected;
  } cases[] = {{"", ""}, {"/tmp", "/tmp/"}, {"/tmp/", "/tmp/"}, {"rel", "rel/"}, {"/", "/"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(Tmyfile::ForceBackslash(c.path), c.expected);
  }
}

// The expected names show the rules: spaces and "-" become "_", and a leading dot gets a "_"
// prefix. Each "/" becomes "_", so the name cannot leave its folder. The result is cut to 255
// characters, and an empty name becomes "-".
TEST(Tmyfile, MakeValidFileName) {
  struct Case {
    std::string name, expected;
  } cases[] = {
      {"", "-"},
      {"report 2026-01.pdf", "report_2026_01.pdf"},
      {".hidden", "_.hidden"},
      {"../../etc/passwd", "_.._.._etc_passwd"},
      {"zażółć~_.txt", "za____~_.txt"},  // one "_" per character, not per byte
      {std::string(300, 'a'), std::string(255, 'a')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Tmyfile::MakeValidFileName(c.name), c.expected);
  }
}

// Builds a tree of known sizes: 5 + 1000 bytes directly in k and 7 in k/full. So the size without
// subfolders is 1005, and the size with them is 1005 + 7 = 1012.
TEST(Tmyfile, MakeDirKasujSizes) {
  TempFolder dir;
  ASSERT_TRUE(Tmyfile::MakeDir(dir.File("a/b/c")));
  EXPECT_TRUE(std::filesystem::is_directory(dir.File("a/b/c")));
  EXPECT_TRUE(Tmyfile::MakeDir(dir.File("a/b/c")));  // already there
  EXPECT_FALSE(Tmyfile::MakeDir(""));

  dir.Write("k/one.txt", "12345");
  dir.Write("k/two.bin", std::string(1000, 'x'));
  dir.Write("k/full/inner.txt", "1234567");
  Tmyfile::MakeDir(dir.File("k/empty"));
  EXPECT_EQ(Tmyfile::RozmiarPliku(dir.File("k/one.txt")), 5);
  // Missing paths report a size of 0 rather than failing, for files and folders alike.
  EXPECT_EQ(Tmyfile::RozmiarPliku(dir.File("k/missing")), 0);
  EXPECT_EQ(Tmyfile::RozmiarKatalogu(dir.File("k"), false), 1005);
  EXPECT_EQ(Tmyfile::RozmiarKatalogu(dir.File("k"), true), 1012);
  EXPECT_EQ(Tmyfile::RozmiarKatalogu(dir.File("missing"), true), 0);

  EXPECT_FALSE(Tmyfile::KasujzKatalogu(dir.File("k")));  // "full" is not empty and stays
  EXPECT_FALSE(std::filesystem::exists(dir.File("k/one.txt")));
  EXPECT_FALSE(std::filesystem::exists(dir.File("k/two.bin")));
  EXPECT_FALSE(std::filesystem::exists(dir.File("k/empty")));
  EXPECT_TRUE(std::filesystem::exists(dir.File("k/full/inner.txt")));
  EXPECT_FALSE(Tmyfile::KasujzKatalogu(dir.File("missing")));
}

// The link inside the folder is removed as an entry of its own. The folder it points at must
// survive with its file, and with nothing left behind the call reports true.
TEST(Tmyfile, KasujzKataloguRemovesLinksNotTheirTargets) {
  TempFolder dir;
  dir.Write("keep/precious.txt", "x");
  Tmyfile::MakeDir(dir.File("clean"));
  std::filesystem::create_directory_symlink(dir.File("keep"), dir.File("clean/link"));
  EXPECT_TRUE(Tmyfile::KasujzKatalogu(dir.File("clean")));
  EXPECT_FALSE(std::filesystem::exists(dir.File("clean/link")));
  EXPECT_TRUE(std::filesystem::exists(dir.File("keep/precious.txt")));
}

// Replacing the file part keeps everything up to the last "/". A path with no slash therefore
// becomes just the new name, and a path ending in "/" gets the name appended. Byte counts are
// grouped in threes with commas.
TEST(Tmyfile, TextsOfPathsAndSizes) {
  EXPECT_EQ(Tmyfile::WymienPlikWSciezce("/srv/a/old.txt", "new.ini"), "/srv/a/new.ini");
  EXPECT_EQ(Tmyfile::WymienPlikWSciezce("old.txt", "new.ini"), "new.ini");
  EXPECT_EQ(Tmyfile::WymienPlikWSciezce("/srv/a/", "new.ini"), "/srv/a/new.ini");
  EXPECT_EQ(Tmyfile::BajtyToStr(0), "0");
  EXPECT_EQ(Tmyfile::BajtyToStr(1234567), "1,234,567");
}

TEST(Tmyfile, SetFileDate) {
  TempFolder dir;
  std::string file = dir.Write("dated.txt", "x");
  // The value carries both a day and a time of day. Comparing it with the file's mtime checks that
  // whole seconds survive the round trip through time_t.
  double when = EncodeDate(2024, 2, 29) + EncodeTime(13, 14, 15, 0);
  ASSERT_TRUE(Tmyfile::SetFileDate(file, when));
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(TimeTToDateTime(st.st_mtime), when);
  EXPECT_FALSE(Tmyfile::SetFileDate(dir.File("missing"), when));
}

// Reads from a file that does not exist yet give the defaults: false, the passed 5, and an empty
// string. The writes then create the file. Section and key names match without regard to case, so
// "S" lands in section "s" and "T" finds "t".
TEST(Tmyfile, OneCallIniAccess) {
  TempFolder dir;
  std::string file = dir.File("one.ini");
  EXPECT_FALSE(Tmyfile::IniReadBool(file, "s", "b"));
  EXPECT_EQ(Tmyfile::IniReadInteger(file, "s", "i", 5), 5);
  EXPECT_EQ(Tmyfile::IniReadString(file, "s", "t"), "");
  ASSERT_TRUE(Tmyfile::IniWriteBool(file, "s", "b", true));
  ASSERT_TRUE(Tmyfile::IniWriteInteger(file, "s", "i", -12));
  ASSERT_TRUE(Tmyfile::IniWriteString(file, "S", "t", "tekst łąka"));
  EXPECT_TRUE(Tmyfile::IniReadBool(file, "s", "b"));
  EXPECT_EQ(Tmyfile::IniReadInteger(file, "s", "i", 5), -12);
  EXPECT_EQ(Tmyfile::IniReadString(file, "s", "T"), "tekst łąka");
  // The exact text shows that bools are stored as 1, that the first spelling of the section is
  // kept, and that keys stay in the order they were written.
  EXPECT_EQ(TempFolder::Read(file), "[s]\nb=1\ni=-12\nt=tekst łąka\n");
}

// Each pass writes the file, sets its mode, replaces the contents and checks that the mode carried
// over. The mode is reset to 0600 afterwards so each pass starts from a writable file, even after
// 0400.
TEST(ReplaceFileContents, KeepsTheModeOfTheFileItReplaces) {
  TempFolder dir;
  const std::string file = dir.File("plik.txt");
  for (const mode_t mode : {0640, 0600, 0644, 0660, 0400}) {
    SCOPED_TRACE(mode);
    ASSERT_TRUE(ReplaceFileContents(file, "stare"));
    ASSERT_EQ(::chmod(file.c_str(), mode), 0);
    ASSERT_TRUE(ReplaceFileContents(file, "nowe " + std::to_string(mode)));
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode);
    EXPECT_EQ(TempFolder::Read(file), "nowe " + std::to_string(mode));
    ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
  }
  // A new file gets the usual mode; no temporary file is left behind.
  const mode_t umask_before = ::umask(022);
  // The umask is fixed at 022 so a new file's mode is predictably 0644. It is then restored so
  // other tests are not affected.
  ASSERT_TRUE(ReplaceFileContents(dir.File("nowy.txt"), "x"));
  ::umask(umask_before);
  struct stat st {};
  ASSERT_EQ(::stat((dir.File("nowy.txt")).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  // Exactly two entries, the two files written, shows that the replacement leaves no temporary
  // file in the folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), std::filesystem::directory_iterator()), 2);
  // A missing parent folder makes the write fail rather than creating the folder.
  EXPECT_FALSE(ReplaceFileContents(dir.File("brak/plik.txt"), "x"));
}

// An INI file set to 0640 by hand must still be 0640 after a later key is written to it.
TEST(ReplaceFileContents, IniFilesKeepTheirModeWhenWritten) {
  TempFolder dir;
  const std::string file = dir.File("serwer.ini");
  ASSERT_TRUE(Tmyfile::IniWriteString(file, "sql", "baza", "/srv/"));
  ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
  ASSERT_TRUE(Tmyfile::IniWriteString(file, "sql", "password", "x"));
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

}  // namespace
}  // namespace zentavo
