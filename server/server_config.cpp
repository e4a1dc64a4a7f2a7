#include "server/server_config.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "common/base64.h"
#include "common/codepage.h"
#include "common/ini_file.h"
#include "common/my_file.h"
#include "common/my_str.h"

namespace zentavo {

namespace {

// `path` as the settings mean it: a relative one below the program folder.
std::string BelowProgramFolder(const std::string& path, const std::string& program_folder) {
  return path.front() == '/' ? path : program_folder + path;
}

// A size limit of [http]: only a positive number replaces the default.
template <class T>
void ReadPositive(const IniFile& ini, const char* key, T& value) {
  const int read = ini.ReadInteger("http", key, 0);
  if (read > 0) value = static_cast<T>(read);
}

HttpLimits ReadLimits(const IniFile& ini) {
  HttpLimits limits;
  const int timeout = ini.ReadInteger("http", "timeout", limits.timeout_seconds);
  if (timeout > 0) limits.timeout_seconds = timeout;
  // 0 is a value of its own here: no floor on the body's pace.
  const int min_body_rate = ini.ReadInteger("http", "min_body_rate", -1);
  if (min_body_rate >= 0) limits.min_body_rate = static_cast<uint64_t>(min_body_rate);
  ReadPositive(ini, "max_request", limits.max_request);
  ReadPositive(ini, "max_body", limits.max_body);
  ReadPositive(ini, "max_buffered", limits.max_buffered);
  ReadPositive(ini, "max_buffered_per_client", limits.max_buffered_per_client);
  ReadPositive(ini, "max_connections", limits.max_connections);
  ReadPositive(ini, "max_connections_per_client", limits.max_connections_per_client);
  ReadPositive(ini, "max_streams", limits.max_streams);
  ReadPositive(ini, "max_streams_per_client", limits.max_streams_per_client);
  return limits;
}

TServerSettings ReadServerSettings(const IniFile& ini, const std::string& program_folder) {
  TServerSettings s;
  s.server_http_root = ini.ReadString("http", "root", "");
  if (s.server_http_root.empty()) s.server_http_root = "root/";
  // Below the program folder, so that the program finds its files whatever the current folder.
  s.server_http_root = BelowProgramFolder(s.server_http_root, program_folder);
  s.server_http_port = ini.ReadInteger("http", "port", s.server_http_port);
  s.http_bind = ini.ReadString("http", "bind", s.http_bind);
  if (s.http_bind.empty()) s.http_bind = TServerSettings().http_bind;
  const int idempotency_days = ini.ReadInteger("http", "idempotency_days", s.idempotency_days);
  if (idempotency_days > 0) s.idempotency_days = idempotency_days;
  s.http_access_log = ini.ReadString("http", "access_log", "");
  if (!s.http_access_log.empty() && s.http_access_log != "-")
    s.http_access_log = BelowProgramFolder(s.http_access_log, program_folder);

  s.start_delay = ini.ReadInteger("sql", "start_delay", s.start_delay);
  s.sql_baza = ini.ReadString("sql", "baza", "");
  s.sql_user = ini.ReadString("sql", "user", s.sql_user);
  s.sql_password = ini.ReadString("sql", "password", s.sql_password);
  const int pool = ini.ReadInteger("sql", "pool", s.sql_pool);
  if (pool >= 0) s.sql_pool = pool;
  const int pool_idle = ini.ReadInteger("sql", "pool_idle", s.sql_pool_idle);
  if (pool_idle > 0) s.sql_pool_idle = pool_idle;
  const int connect_timeout = ini.ReadInteger("sql", "connect_timeout", s.sql_connect_timeout);
  if (connect_timeout > 0) s.sql_connect_timeout = connect_timeout;
  const int lock_timeout = ini.ReadInteger("sql", "lock_timeout", s.sql_lock_timeout);
  if (lock_timeout > 0) s.sql_lock_timeout = lock_timeout;
  s.recovery_key_file = ini.ReadString("sql", "recovery_key", "");
  if (s.recovery_key_file.empty()) s.recovery_key_file = "recovery_key.ini";
  s.recovery_key_file = BelowProgramFolder(s.recovery_key_file, program_folder);

  s.codepage = ini.ReadString("local", "codepage", s.codepage);
  if (s.codepage.empty()) s.codepage = TServerSettings().codepage;
  s.local_path = ini.ReadString("local", "path", "");

  s.metrics_port = ini.ReadInteger("metrics", "port", s.metrics_port);
  s.metrics_bind = ini.ReadString("metrics", "bind", s.metrics_bind);
  if (s.metrics_bind.empty()) s.metrics_bind = TServerSettings().metrics_bind;
  return s;
}

// "sql_key.ini" replaces the credentials when it says so: its key is the Base64 form of
// "user$password" in the settings' code page; spaces go, and without "$" all of it is the user.
void ReadSqlKey(const std::string& program_folder, TServerSettings& s) {
  const IniFile keys(program_folder + "sql_key.ini");
  if (!keys.Exists() || !keys.ReadBool("sql_key", "use_key", false)) return;
  const std::string key = keys.ReadString("sql_key", "key", "");
  const std::string decoded = CodePageToUtf8(Base64Decode(Utf8ToCodePage(key, s.codepage)), s.codepage);
  const size_t dollar = decoded.find('$');
  s.sql_user = TmyStr::BezSpacji(decoded.substr(0, dollar));
  s.sql_password = dollar == std::string::npos ? std::string() : TmyStr::BezSpacji(decoded.substr(dollar + 1));
  s.sql_key = true;
}

// The recovery's own credentials: it repairs the databases (SYSDBA or their owner), which the
// account that serves requests need not be allowed to do. A file for the service's user alone.
void ReadRecoveryKey(TServerSettings& s, std::vector<std::string>& notices) {
  const std::string& file = s.recovery_key_file;
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return;
    throw std::runtime_error("cannot open the recovery credentials " + file + ": " + std::strerror(errno));
  }
  std::string notice = MakeOwnerOnly(fd, "the recovery credentials " + file,
                                     "whoever reads them can repair, and so change, the databases");
  ::close(fd);
  if (!notice.empty()) notices.push_back(std::move(notice));
  const IniFile keys(file);
  s.recovery_user = keys.ReadString("recovery", "user", "");
  s.recovery_password = keys.ReadString("recovery", "password", "");
  if (s.recovery_user.empty()) notices.push_back("the recovery credentials " + file + " name no [recovery] user; the recovery uses the requests' credentials");
}

// What kept the settings file from being read as written, one line each, naming the file and what
// to do: the server starts all the same, on the defaults of what it could not read.
void NoteUnread(const IniFile& ini, std::vector<std::string>& notices) {
  const std::string file = ini.Path().string();
  switch (ini.ReadTrouble()) {
    case IniFile::Trouble::kNone:
      break;
    case IniFile::Trouble::kFolder:
      notices.push_back(file + " is a folder, not a settings file: every setting has its default; put the settings "
                               "file there in its place");
      break;
    case IniFile::Trouble::kUnreadable:
      notices.push_back(file + " cannot be read (" + std::strerror(ini.ReadError()) +
                        "): every setting has its default; let the server's user read it");
      break;
    case IniFile::Trouble::kEmpty:
      notices.push_back(file + " is empty: every setting has its default; write the settings into it, or remove it");
      break;
    case IniFile::Trouble::kUtf16:
      notices.push_back(file + " is in UTF-16, which the server does not read: every setting has its default; "
                               "save it as UTF-8");
      break;
  }
  for (const IniFile::Repeat& r : ini.RepeatedSections())
    notices.push_back("[" + r.name + "] is given again at line " + std::to_string(r.again) + " of " + file +
                      ": only the first, at line " + std::to_string(r.first) +
                      ", counts and the keys of the other are not read; join them into one section");
}

// The static root serves every path that is no command (the web front end among them): one that
// is missing or closed to the server answers 404 to all of them.
void NoteStaticRoot(const std::string& root, const std::string& ini_file, std::vector<std::string>& notices) {
  std::error_code ec;
  const char* trouble = nullptr;
  std::string reason;
  // Without its closing "/", which would make a file of that name look missing.
  std::string named = root;
  while (named.size() > 1 && named.back() == '/') named.pop_back();
  if (!std::filesystem::exists(named, ec)) {
    trouble = "is missing";
  } else if (!std::filesystem::is_directory(named, ec)) {
    trouble = "is no folder";
  } else if (::access(root.c_str(), R_OK | X_OK) != 0) {
    reason = std::strerror(errno);
    trouble = "cannot be read";
  }
  if (!trouble) return;
  notices.push_back("the static root " + root + " " + trouble + (reason.empty() ? "" : " (" + reason + ")") +
                    ": every path that is no command answers 404; create the folder or let the server's user read "
                    "it, or set [http] root in " + ini_file);
}

}  // namespace

ServerConfig ServerConfig::Defaults(const std::string& program_folder) {
  return Read(IniFile(std::filesystem::path()), program_folder);
}

ServerConfig ServerConfig::Read(const IniFile& serwer_ini, const std::string& program_folder) {
  ServerConfig c;
  c.program_folder = program_folder;
  c.server = ReadServerSettings(serwer_ini, program_folder);
  c.http = ReadLimits(serwer_ini);
  c.gate = GateSettings::Read(serwer_ini);
  c.http.trusted_proxies = AddressSet(c.gate.trusted_proxies);
  c.login = LoginGuardSettings::Read(serwer_ini);
  c.web = WebSessionSettings::Read(serwer_ini, program_folder);
  c.mobile = MobileSettings::Read(serwer_ini);
  return c;
}

ServerConfig ServerConfig::Load(const std::string& program_folder) {
  const IniFile serwer_ini(program_folder + "serwer.ini");
  ServerConfig c = Read(serwer_ini, program_folder);
  NoteUnread(serwer_ini, c.notices);
  NoteStaticRoot(c.server.server_http_root, serwer_ini.Path().string(), c.notices);
  ReadSqlKey(program_folder, c.server);
  ReadRecoveryKey(c.server, c.notices);
  return c;
}

void ApplyDatabaseConfig(const ServerConfig& config) {
  TZEL_DBDB& holder = ZelDb();
  holder.db_key_login = config.server.sql_user;
  holder.db_key_pass = config.server.sql_password;
  holder.use_change_login = config.server.sql_key;
  holder.recovery_login = config.server.recovery_user;
  holder.recovery_pass = config.server.recovery_password;
  holder.connect_timeout = config.server.sql_connect_timeout;
  holder.lock_timeout = config.server.sql_lock_timeout;
  ZelDbTool().config.path_SerwerDataBase = config.server.sql_baza;
}

std::vector<std::string> ApplyConfig(const ServerConfig& config) {
  // The code page first: what follows may convert text.
  SetSystemCodePage(config.server.codepage);
  ApplyDatabaseConfig(config);
  ThisServer().SetMobileSettings(config.mobile);
  Logins().Configure(config.login);
  std::vector<std::string> warnings = config.notices;
  Gatekeeper().Configure(config.gate);
  for (const std::string& entry : Gatekeeper().RightsProblems())
    warnings.push_back("[web] rights: \"" + entry + "\" is no action:flag (1-30); left out, the action is allowed to all");
  try {
    if (std::string notice = Sessions().Configure(config.web); !notice.empty()) warnings.push_back(notice);
  } catch (const std::exception& e) {
    warnings.push_back(std::string(e.what()) + ": web sessions end when the server stops");
  }
  return warnings;
}

}  // namespace zentavo
