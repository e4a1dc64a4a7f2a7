/*
 * Builds the server settings from the settings file, one key at a time, starting from the struct's
 * defaults. Several numbers replace the default only when positive, so a zero or negative value
 * keeps it. Relative paths for the root and the access log are placed below `app_folder`.
 * ServerIniPath names the file these values come from.
 */
#include "console/server_settings.h"

#include "common/app_folder.h"

namespace zentavo {

TServerSettings ReadServerSettings(const IniFile& sini, const std::string& app_folder) {
  TServerSettings s;
  s.server_http_root = sini.ReadString("http", "root", "");
  // An empty root becomes "root/" under the program folder. A root not starting with '/' is joined
  // to it: "www/" with "/opt/z/" gives "/opt/z/www/".
  if (s.server_http_root.empty()) {
    s.server_http_root = app_folder + "root/";
  } else if (s.server_http_root.front() != '/') {
    s.server_http_root = app_folder + s.server_http_root;
  }
  // The port is taken as read, with no range check here. StartServer binds nothing outside
  // 1..65535.
  s.server_http_port = sini.ReadInteger("http", "port", TServerSettings::kDefaultPort);
  s.http_bind = sini.ReadString("http", "bind", s.http_bind);
  if (s.http_bind.empty()) s.http_bind = "0.0.0.0";
  s.start_delay = sini.ReadInteger("sql", "start_delay", TServerSettings::kDefaultStartDelay);
  s.sql_user = sini.ReadString("sql", "user", s.sql_user);
  s.sql_password = sini.ReadString("sql", "password", s.sql_password);
  s.codepage = sini.ReadString("local", "codepage", s.codepage);
  if (s.codepage.empty()) s.codepage = "UTF-8";
  const int timeout = sini.ReadInteger("http", "timeout", s.http_timeout);
  if (timeout > 0) s.http_timeout = timeout;
  // The default 0 acts as a sentinel: a missing key or a non-positive value keeps the struct's
  // limit, so max_body = 0 leaves 65536.
  const int max_request = sini.ReadInteger("http", "max_request", 0);
  if (max_request > 0) s.http_max_request = static_cast<uint64_t>(max_request);
  const int max_body = sini.ReadInteger("http", "max_body", 0);
  if (max_body > 0) s.http_max_body = static_cast<uint64_t>(max_body);
  const int max_buffered = sini.ReadInteger("http", "max_buffered", 0);
  if (max_buffered > 0) s.http_max_buffered = static_cast<uint64_t>(max_buffered);
  const int per_client = sini.ReadInteger("http", "max_buffered_per_client", 0);
  if (per_client > 0) s.http_max_buffered_per_client = static_cast<uint64_t>(per_client);
  // The default is -1 so that an explicit 0 (no floor) is accepted. Only a negative value keeps
  // 4096.
  const int min_body_rate = sini.ReadInteger("http", "min_body_rate", -1);
  if (min_body_rate >= 0) s.http_min_body_rate = static_cast<uint64_t>(min_body_rate);
  // The pool accepts 0, meaning an attach per request. Idle time and timeouts below must be
  // positive.
  const int pool = sini.ReadInteger("sql", "pool", s.sql_pool);
  if (pool >= 0) s.sql_pool = pool;
  const int pool_idle = sini.ReadInteger("sql", "pool_idle", s.sql_pool_idle);
  if (pool_idle > 0) s.sql_pool_idle = pool_idle;
  const int connect_timeout = sini.ReadInteger("sql", "connect_timeout", s.sql_connect_timeout);
  if (connect_timeout > 0) s.sql_connect_timeout = connect_timeout;
  const int lock_timeout = sini.ReadInteger("sql", "lock_timeout", s.sql_lock_timeout);
  if (lock_timeout > 0) s.sql_lock_timeout = lock_timeout;
  const int max_connections = sini.ReadInteger("http", "max_connections", 0);
  if (max_connections > 0) s.http_max_connections = static_cast<uint32_t>(max_connections);
  const int connections_per_client = sini.ReadInteger("http", "max_connections_per_client", 0);
  if (connections_per_client > 0) s.http_max_connections_per_client = static_cast<uint32_t>(connections_per_client);
  s.http_access_log = sini.ReadString("http", "access_log", "");
  // An empty value (no log), "-" (standard output) and absolute paths are kept as given.
  if (!s.http_access_log.empty() && s.http_access_log != "-" && s.http_access_log.front() != '/')
    s.http_access_log = app_folder + s.http_access_log;
  s.metrics_port = sini.ReadInteger("metrics", "port", s.metrics_port);
  s.metrics_bind = sini.ReadString("metrics", "bind", s.metrics_bind);
  if (s.metrics_bind.empty()) s.metrics_bind = "127.0.0.1";
  return s;
}

std::string ServerIniPath() { return AppFolder() + "serwer.ini"; }

}  // namespace zentavo
