#include "console/app_core.h"

#include <clocale>
#include <filesystem>

#include "common/app_folder.h"
#include "common/codepage.h"
#include "common/my_file.h"
#include "common/utf8.h"
#include "db/connection_report.h"

namespace zentavo {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------------------------
// TappVersion

void TappVersion::SetVer(std::string_view appName, int nrV, int nrSV, int nrC) {
  S.AppName = ToSystemCodePage(appName);
  S.nrVersion = nrV;
  S.nrSubVersion = nrSV;
  S.nrCompile = nrC;
}

void TappVersion::SetAppEnv(std::string_view user_path, bool as_net) {
  owner_.S.path_user_folder = std::string(user_path);
  owner_.A.network = as_net;
  ProgramIDShort = std::to_string(S.nrVersion) + "." + std::to_string(S.nrSubVersion) + "." +
                   std::to_string(S.nrCompile);
  ProgramId = " " + ProgramIDShort;
  ProgramVer.clear();
  ProgramIDhtml = "<font size=\"8\">" + ProgramIDShort + "</font>";
  ProgramIDhtml_full = "<b>" + FromSystemCodePage(S.AppName) + "</b> " + ProgramIDhtml;
}

// ---------------------------------------------------------------------------------------------
// Folders

TSystemFolders TSystemFolders::System() {
  return {Tmyfile::f_DaneAplikacji(), Tmyfile::f_DaneAplikacjiUzytkownika(),
          Tmyfile::f_FolderTemp()};
}

std::string ChooseUserFolder(std::string_view local_path, std::string_view relative,
                             const std::string& path_exe, const TSystemFolders& folders) {
  std::string folder;
  const std::string choice = Utf8Upper(local_path);
  if (choice == "APPLICATION") {
    folder = path_exe;
  } else if (choice == "USER") {
    folder = Tmyfile::ForceBackslash(folders.user_roaming) + std::string(relative);
  } else if (!choice.empty() || !relative.empty()) {
    folder = Tmyfile::ForceBackslash(folders.all_users) + std::string(relative);
  } else {
    folder = path_exe;
  }
  return Tmyfile::ForceBackslash(folder);
}

namespace {

// The program file's name without its extension.
std::string ProgramFileNameNoExt() {
  const std::string path = ProgramPath();
  return path.empty() ? std::string("zentavo-server") : fs::path(path).stem().string();
}

// `file` without its extension.
std::string WithoutExtension(const std::string& file) {
  return fs::path(file).replace_extension().string();
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TZELCore

TZELCore::TZELCore(const ServerConfig& config) : DB(ZelDb()), DBTool(ZelDbTool()), config_(config) {
  CreateZelLang();
}

void TZELCore::Start(bool full) {
  TZEL_ConfigSet& s = CFG.S;
  TZEL_ConfigAfter& a = CFG.A;

  // Every date and time text of the program has a fixed form already; numbers use "." whatever
  // the environment's locale says, so that answers and logs read the same on every machine.
  std::setlocale(LC_NUMERIC, "C");
  std::setlocale(LC_TIME, "C");
  // Hints are desktop-only; the title is the application's name.
  Title = FromSystemCodePage(CFG.V.S.AppName);
  // What the program is, for whoever reads config_info.
  config_info.push_back("application: " + Title);
  config_info.push_back("version: " + CFG.V.ProgramId);
  if (s.serwer_ini_name.empty()) s.serwer_ini_name = "serwer.ini";
  // The settings were read once by main; the core only works out the paths they choose.
  a.path_exe = AppFolder();
  a.path_bin = a.path_exe + "bin/";
  a.FileNameNoExt = ProgramFileNameNoExt();
  a.SerwerIniFileName = a.path_exe + s.serwer_ini_name;
  a.path_SerwerDataBase = !s.set_serwer_path.empty() ? s.set_serwer_path : config_.server.sql_baza;
  // The user folder, created with its parents. An all-users folder that cannot be made falls
  // back to the same folder below the user's own; a failure is not reported.
  const std::string& local_path = config_.server.local_path;
  s.path_user_ini_controll = !local_path.empty();
  a.path_user_folder = ChooseUserFolder(local_path, s.path_user_folder, a.path_exe, folders);
  if (!Tmyfile::MakeDir(a.path_user_folder) &&
      a.path_user_folder.starts_with(Tmyfile::ForceBackslash(folders.all_users))) {
    const std::string fallback =
        Tmyfile::ForceBackslash(folders.user_roaming) + s.path_user_folder;
    if (Tmyfile::MakeDir(fallback)) a.path_user_folder = Tmyfile::ForceBackslash(fallback);
  }
  // Only a single-workstation installation keeps its databases there; recorded all the same.
  a.local_database_path = a.path_user_folder + "bazy/";
  config_info.push_back("");
  config_info.push_back("serwerini: " + a.path_exe + s.serwer_ini_name);
  config_info.push_back("serwer: " + a.path_SerwerDataBase);
  config_info.push_back("path_user: " + a.path_user_folder);
  config_info.push_back("local_database_path: " + a.local_database_path);
  // The per-user settings files are opened, not created: the server writes nothing to them, so
  // a start leaves no empty files behind.
  a.SetIniFile = a.path_user_folder + a.FileNameNoExt + "Sets.ini";
  a.SetLIniFile = WithoutExtension(a.SetIniFile) + "LSets.ini";
  a.SetLIniFileEx = fs::path(a.SetLIniFile).filename().string();
  a.AppIniFile = std::make_unique<IniFile>(a.SetIniFile);
  a.AppLIniFile = std::make_unique<IniFile>(a.SetLIniFile);
  config_info.push_back("set_ini: " + a.SetIniFile);
  // The framework's test switches: only present on a developer's machine.
  const std::string zel_ini = a.path_exe + "_zel.ini";
  a.dbg_inifile.reset();
  a.dbg_lock_splash = a.dbg_1stdatabase_test = false;
  if (fs::exists(zel_ini)) {
    a.dbg_inifile = std::make_unique<IniFile>(zel_ini);
    a.dbg_lock_splash = a.dbg_inifile->ReadBool("set", "lock_splash", false);
    a.dbg_1stdatabase_test = a.dbg_inifile->ReadBool("set", "lock_emb_server", false);
  }
  // A folder of the program's own below the system's temporary folder, so that its files never
  // mix with other programs'.
  a.path_temp_directory = Tmyfile::ForceBackslash(folders.temp) + "quill_temporary/";
  Tmyfile::MakeDir(a.path_temp_directory);
  config_info.push_back("temp: " + a.path_temp_directory);
  // The debug monitor is a desktop tool; the server never starts it.
  a.console_active = s.use_console;

  // The database tool opens and reports the databases where these paths say.
  DBTool.config.network = a.network;
  DBTool.config.path_SerwerDataBase = a.path_SerwerDataBase;
  DBTool.config.SerwerIniFileName = a.SerwerIniFileName;
  DBTool.config.local_database_path = a.local_database_path;
  DBTool.config.dbg_1stdatabase_test = a.dbg_1stdatabase_test;
  // The desktop dialog classes do not exist here; the start-up objects are built, not connected.
  if (full) DB.CreateBaseDataBase(DBTool);
}

}  // namespace zentavo
