// The application core: the version texts, the user-folder choices and the start.
#include <gtest/gtest.h>

#include <cstdio>

#include "common/app_folder.h"
#include "console/app_core.h"
#include "support/db_temp.h"

namespace zentavo {
namespace {

namespace fs = std::filesystem;

// SetVer builds the short version "8.2.12", a form with one leading space, and an HTML form that
// contains it, while ProgramVer stays empty. SetAppEnv stores the relative user-folder path
// unchanged together with the network flag.
TEST(TappVersion, SetVerAndSetAppEnvDeriveTheVersionTexts) {
  TZEL_Config cfg;
  cfg.V.SetVer("Zentavo", 8, 2, 12);
  cfg.V.SetAppEnv("quillbrook/zentavo_msv/", true);
  EXPECT_EQ(cfg.V.S.AppName, "Zentavo");
  EXPECT_EQ(cfg.V.ProgramIDShort, "8.2.12");
  EXPECT_EQ(cfg.V.ProgramId, " 8.2.12");
  EXPECT_EQ(cfg.V.ProgramVer, "");
  EXPECT_NE(cfg.V.ProgramIDhtml.find("8.2.12"), std::string::npos);
  EXPECT_EQ(cfg.S.path_user_folder, "quillbrook/zentavo_msv/");
  EXPECT_TRUE(cfg.A.network);
}

TEST(ChooseUserFolder, KeyLocalPathChoosesTheFolder) {
  // The roaming folder is given without a trailing slash; the expected results show that
  // ChooseUserFolder adds the separator itself.
  const TSystemFolders folders{"/all/", "/roaming", "/tmp/"};
  const std::string exe = "/opt/zentavo/";
  const std::string rel = "quillbrook/zentavo_msv/";
  // "application" in any letter case picks the program folder, and "user" in any case picks the
  // roaming folder. Any other value, including empty, picks the all-users folder. An empty
  // relative path gives the program folder in every case checked, and a relative path without a
  // slash gains one.
  const struct {
    const char* local_path;
    std::string relative;
    std::string folder;
  } cases[] = {
      {"application", rel, exe},
      {"APPLICATION", rel, exe},
      {"Application", "", exe},
      {"User", rel, "/roaming/quillbrook/zentavo_msv/"},
      {"user", rel, "/roaming/quillbrook/zentavo_msv/"},
      {"anything", rel, "/all/quillbrook/zentavo_msv/"},
      {"", rel, "/all/quillbrook/zentavo_msv/"},
      {"", "", exe},
      {"", "no_slash", "/all/no_slash/"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ChooseUserFolder(c.local_path, c.relative, exe, folders), c.folder)
        << "[" << c.local_path << "] " << c.relative;
}

// A program folder with the given serwer.ini, the core's system folders in the same place.
class CoreStart : public ::testing::Test {
 protected:
  // TearDown releases the process-wide database object and clears the application folder, so the
  // next test starts with neither.
  void SetUp() override { SetAppFolder(home_.path() / "app"); fs::create_directories(home_.path() / "app"); }
  void TearDown() override {
    ZelDb().Release();
    SetAppFolder("");
  }
  void Settings(std::string_view text) { test::WriteFile(home_.path() / "app/serwer.ini", text); }
  // The settings as main reads and applies them, then a core on them.
  std::unique_ptr<TZELCore> Core() {
    // ApplyConfig runs on the loaded settings before the core is constructed from them.
    config_ = ServerConfig::Load(App());
    ApplyConfig(config_);
    return std::make_unique<TZELCore>(config_);
  }
  // Started replaces the real system folders with folders under the temporary home and sets the
  // same version and relative path each time before Start. A non-empty set_serwer_path fixes the
  // database path over baza.
  std::unique_ptr<TZELCore> Started(const std::string& set_serwer_path = "") {
    auto core = Core();
    core->folders = {home_ / "all", home_ / "roaming", home_ / "tmp"};
    core->CFG.V.SetVer("Zentavo", 8, 2, 12);
    core->CFG.V.SetAppEnv("quillbrook/zentavo_msv/", true);
    core->CFG.S.set_serwer_path = set_serwer_path;
    core->Start(true);
    return core;
  }
  std::string App() const { return (home_.path() / "app").string() + "/"; }

  test::TempDir home_;
  ServerConfig config_;
};

// The user folder falls under the all-users folder, and path_user_ini_controll stays false. The
// two Sets file names are built from FileNameNoExt; SetLIniFileEx is the same name without its
// folder.
TEST_F(CoreStart, WithoutALocalSectionTheUserFolderIsCreatedBelowAllUsers) {
  Settings("[sql]\nbaza=dbhost:/srv/plant/\n");
  const auto core = Started();
  const TZEL_ConfigAfter& a = core->CFG.A;
  const std::string user = home_ / "all/quillbrook/zentavo_msv/";
  EXPECT_EQ(a.path_user_folder, user);
  EXPECT_TRUE(fs::is_directory(user));  // created with its parent "quillbrook"
  EXPECT_FALSE(core->CFG.S.path_user_ini_controll);
  EXPECT_EQ(a.path_exe, App());
  EXPECT_EQ(a.path_bin, App() + "bin/");
  EXPECT_EQ(a.SerwerIniFileName, App() + "serwer.ini");
  EXPECT_EQ(a.path_SerwerDataBase, "dbhost:/srv/plant/");
  EXPECT_EQ(a.local_database_path, user + "bazy/");
  EXPECT_EQ(a.SetIniFile, user + a.FileNameNoExt + "Sets.ini");
  EXPECT_EQ(a.SetLIniFile, user + a.FileNameNoExt + "SetsLSets.ini");
  EXPECT_EQ(a.SetLIniFileEx, a.FileNameNoExt + "SetsLSets.ini");
  EXPECT_FALSE(fs::exists(a.SetIniFile));  // opened, not created
  EXPECT_EQ(a.path_temp_directory, home_ / "tmp/quill_temporary/");
  EXPECT_TRUE(fs::is_directory(a.path_temp_directory));
  EXPECT_FALSE(a.dbg_lock_splash);
  EXPECT_FALSE(a.dbg_1stdatabase_test);
  EXPECT_EQ(core->Title, "Zentavo");

  // The version line shows two spaces because ProgramId already starts with one.
  const std::vector<std::string> expected = {
      "application: Zentavo",
      "version:  8.2.12",
      "",
      "serwerini: " + App() + "serwer.ini",
      "serwer: dbhost:/srv/plant/",
      "path_user: " + user,
      "local_database_path: " + user + "bazy/",
      "set_ini: " + a.SetIniFile,
      "temp: " + a.path_temp_directory,
  };
  EXPECT_EQ(core->config_info, expected);
  EXPECT_TRUE(core->start_info.empty());

  // The database tool learns where the databases are; the start-up objects exist, unconnected.
  const TZEL_DatabaseConfig& db = core->DBTool.config;
  EXPECT_TRUE(db.network);
  EXPECT_EQ(db.path_SerwerDataBase, "dbhost:/srv/plant/");
  EXPECT_EQ(db.SerwerIniFileName, App() + "serwer.ini");
  EXPECT_EQ(db.local_database_path, user + "bazy/");
  ASSERT_TRUE(core->DB.BaseDataBase);
  EXPECT_FALSE(core->DB.BaseDataBase->Connected());
}

// path=application puts the user folder in the program folder and sets path_user_ini_controll.
// path=User puts it under the roaming folder and creates it there.
TEST_F(CoreStart, LocalPathApplicationAndUserChooseOtherFolders) {
  Settings("[local]\npath=application\n");
  auto core = Started();
  EXPECT_EQ(core->CFG.A.path_user_folder, App());
  EXPECT_TRUE(core->CFG.S.path_user_ini_controll);
  core.reset();

  Settings("[local]\npath=User\n");
  core = Started();
  EXPECT_EQ(core->CFG.A.path_user_folder, home_ / "roaming/quillbrook/zentavo_msv/");
  EXPECT_TRUE(fs::is_directory(core->CFG.A.path_user_folder));
}

// A plain file named "all" blocks creating the all-users folder, so Start falls back to the
// roaming one.
TEST_F(CoreStart, AnAllUsersFolderThatCannotBeMadeFallsBackToTheUsersOwn) {
  Settings("");
  test::WriteFile(home_.path() / "all", "a file where the folder should be");
  const auto core = Started();
  EXPECT_EQ(core->CFG.A.path_user_folder, home_ / "roaming/quillbrook/zentavo_msv/");
}

// With no serwer.ini, the database path is empty and the default folder choice holds.
TEST_F(CoreStart, MissingSettingsFileGivesAnEmptyDatabasePath) {
  const auto core = Started();
  EXPECT_EQ(core->CFG.A.path_SerwerDataBase, "");
  EXPECT_EQ(core->CFG.A.path_user_folder, home_ / "all/quillbrook/zentavo_msv/");
}

TEST_F(CoreStart, AFixedDatabasePathOverridesBaza) {
  Settings("[sql]\nbaza=/from/ini/\n");
  const auto core = Started("/fixed/");
  EXPECT_EQ(core->CFG.A.path_SerwerDataBase, "/fixed/");
  EXPECT_EQ(core->DBTool.config.path_SerwerDataBase, "/fixed/");
}

// lock_splash sets dbg_lock_splash, and lock_emb_server sets dbg_1stdatabase_test, which is also
// passed to the database tool.
TEST_F(CoreStart, ZelIniSetsTheTwoTestSwitches) {
  Settings("");
  test::WriteFile(home_.path() / "app/_zel.ini", "[set]\nlock_splash=1\nlock_emb_server=1\n");
  const auto core = Started();
  EXPECT_TRUE(core->CFG.A.dbg_lock_splash);
  EXPECT_TRUE(core->CFG.A.dbg_1stdatabase_test);
  EXPECT_TRUE(core->DBTool.config.dbg_1stdatabase_test);
  ASSERT_TRUE(core->CFG.A.dbg_inifile);
}

// Building the core is enough to read the credentials. [sql] user and password apply until
// sql_key.ini with use_key=1 supplies a key. That key replaces both values and sets
// use_change_login.
TEST_F(CoreStart, CredentialsComeFromTheSettingsThenFromSqlKeyIni) {
  Settings("[sql]\nuser=plant\npassword=s3cret\n");
  {
    const auto core = Core();
    EXPECT_EQ(core->DB.db_key_login, "plant");
    EXPECT_EQ(core->DB.db_key_pass, "s3cret");
    EXPECT_FALSE(core->DB.use_change_login);
  }
  // "user$password" in Base64.
  test::WriteFile(home_.path() / "app/sql_key.ini", "[sql_key]\nuse_key=1\nkey=a2V5dXNlciRrZXlwYXNz\n");
  const auto core = Core();
  EXPECT_EQ(core->DB.db_key_login, "keyuser");
  EXPECT_EQ(core->DB.db_key_pass, "keypass");
  EXPECT_TRUE(core->DB.use_change_login);
}

// After Start, printf-style formatting writes a dot as the decimal separator.
TEST_F(CoreStart, NumbersUseADotAfterTheStart) {
  Settings("");
  const auto core = Started();
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", 2.5);
  EXPECT_STREQ(buf, "2.5");
}

}  // namespace
}  // namespace zentavo
