// TZELCore: the framework's application object, as much of it as the server uses. One instance
// lives for the whole process. It owns the configuration (version record, what the program sets
// before the start, and the paths that the start works out), holds the process-wide database
// holder and tool and the phrase tables, and performs the start: fixed formats, the paths that the
// settings (ServerConfig, read by main) choose, the user and temporary folders, and the start-up
// database objects (nothing is connected by the start).
//
// The Linux forms of the system folders: all-users data is /var/lib (the per-user roaming folder
// when /var/lib cannot be written), per-user roaming data is $XDG_CONFIG_HOME or ~/.config, the
// temporary folder is $TMPDIR or /tmp. Folder texts end with "/".
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/ini_file.h"
#include "common/zel_lang.h"
#include "db/zel_db.h"
#include "server/server_config.h"

namespace zentavo {

// The version fields that the server sets or reads.
struct TappVersionS {
  std::string AppName;
  int nrVersion = 0;
  int nrSubVersion = 0;
  int nrCompile = 0;
  std::string nr_db_table;  // the core reads no version from the database through these
  std::string nr_db_field;
  int nr_db_read = 0;
  std::string HtmlPColor;
};

class TZEL_Config;

class TappVersion {
 public:
  explicit TappVersion(TZEL_Config& owner) : owner_(owner) {}
  TappVersion(const TappVersion&) = delete;
  TappVersion& operator=(const TappVersion&) = delete;

  TappVersionS S;
  std::string ProgramId;           // " " + ProgramIDShort
  std::string ProgramIDShort;      // "8.2.12"
  std::string ProgramIDhtml;       // the same with font tags, for desktop windows
  std::string ProgramIDhtml_full;  // application name and version with font tags
  std::string ProgramVer;          // empty

  void SetVer(std::string_view appName, int nrV, int nrSV, int nrC);
  // Declares the per-user folder (relative) and whether this is a network installation, then
  // derives the version texts.
  void SetAppEnv(std::string_view user_path, bool as_net);

 private:
  TZEL_Config& owner_;
};

// Set by the program before the start.
struct TZEL_ConfigSet {
  std::string path_user_folder;         // relative name of the per-user data folder
  bool path_user_ini_controll = false;  // set by the start: [local] path chose the folder
  bool use_console = false;             // start the debug monitor (never in the server)
  std::string serwer_ini_name;          // empty, then "serwer.ini"
  std::string set_serwer_path;          // a fixed database folder overriding [sql] baza
};

// Filled by the start.
struct TZEL_ConfigAfter {
  bool network = false;
  std::string path_user_folder;
  std::string path_exe;
  std::string path_bin;
  std::string path_temp_directory;
  std::string FileNameNoExt;
  bool console_active = false;
  std::unique_ptr<IniFile> AppIniFile;
  std::unique_ptr<IniFile> AppLIniFile;
  std::string SerwerIniFileName;    // named in the connection report; read by main, not here
  std::string path_SerwerDataBase;
  std::string SetIniFile;
  std::string SetIniFileEx;  // not set
  std::string SetLIniFile;
  std::string SetLIniFileEx;
  std::string local_database_path;
  bool dbg_lock_splash = false;
  bool dbg_1stdatabase_test = false;
  std::unique_ptr<IniFile> dbg_inifile;
};

class TZEL_Config {
 public:
  TZEL_Config() : V(*this) {}
  TZEL_Config(const TZEL_Config&) = delete;
  TZEL_Config& operator=(const TZEL_Config&) = delete;

  TappVersion V;
  TZEL_ConfigSet S;
  TZEL_ConfigAfter A;
};

// The system folders that the start places its folders below.
struct TSystemFolders {
  std::string all_users;     // all-users application data
  std::string user_roaming;  // the current user's roaming application data
  std::string temp;          // the system's temporary folder

  // /var/lib/ (when writable, else the roaming folder), $XDG_CONFIG_HOME or ~/.config,
  // $TMPDIR or /tmp.
  static TSystemFolders System();
};

// The user folder that key [local] path chooses, with a trailing "/": "APPLICATION" (any letter
// case) the program folder, "USER" the roaming folder + `relative`, any other value or an empty
// one with `relative` set the all-users folder + `relative`, both empty the program folder.
std::string ChooseUserFolder(std::string_view local_path, std::string_view relative,
                             const std::string& path_exe, const TSystemFolders& folders);

class TZELCore {
 public:
  // Create: the phrase tables from the program folder. Call after ApplyConfig(config), which set
  // the code page and the database holder's credentials; `config` must outlive the core.
  explicit TZELCore(const ServerConfig& config);
  TZELCore(const TZELCore&) = delete;
  TZELCore& operator=(const TZELCore&) = delete;

  TZEL_Config CFG;
  TZEL_DBDB& DB;
  TZEL_DBTool& DBTool;
  TZEL_LANG_CORE LANG;
  std::vector<std::string> config_info;
  std::vector<std::string> start_info;  // empty in the server
  std::string Title;                    // the application's title
  TSystemFolders folders = TSystemFolders::System();

  // The start; `full` also builds the start-up database objects. Also hands the database
  // settings to the tool (DBTool.config).
  void Start(bool full);

 private:
  const ServerConfig& config_;
};

}  // namespace zentavo
