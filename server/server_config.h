// ServerConfig: every setting of the program, read once at start from "serwer.ini" (and the
// credentials of "sql_key.ini") into one value that never changes afterwards, and handed to what
// needs it: the application core, the window, the listener's limits, and, through ApplyConfig,
// the process-wide services (database holder, gate, login guard, web sessions, mobile settings).
//
// Each default is stated once: the listener's limits by HttpLimits, the gate's, the login
// guard's, the web sessions' and the mobile constants by their settings structs, the rest by
// TServerSettings below. A missing file or key gives the default; so does a value that cannot be
// used (an empty root, a number out of range), key by key as README.md describes.
#pragma once

#include <string>
#include <vector>

#include "db/zel_db.h"
#include "http/http_server.h"
#include "server/login_guard.h"
#include "server/request_gate.h"
#include "server/server_identity.h"
#include "server/web_session.h"

namespace zentavo {

class IniFile;

// The settings that belong to no part of their own: the window's, the database connections', the
// code page and the operators' listener.
struct TServerSettings {
  static constexpr int kDefaultPort = 8090;
  static constexpr int kDefaultStartDelay = 3;

  std::string server_http_root;          // [http] root; default: program folder + "root/"
  int server_http_port = kDefaultPort;   // [http] port
  std::string http_bind = "0.0.0.0";     // [http] bind: the local address listened on
  std::string http_access_log;           // [http] access_log: "" none, "-" standard output, else a file
  int idempotency_days = 14;             // [http] idempotency_days: how long a write's key is kept
  int start_delay = kDefaultStartDelay;  // [sql] start_delay, seconds
  std::string sql_baza;                  // [sql] baza: the prefix glued to the database file names
  std::string sql_user = TZEL_DBDB::kDefaultUser;          // [sql] user, or the user of sql_key.ini
  std::string sql_password = TZEL_DBDB::kDefaultPassword;  // [sql] password, or sql_key.ini's; never printed
  bool sql_key = false;                  // the credentials came from sql_key.ini
  // [sql] recovery_key: the file of the credentials the limbo recovery uses (relative: below the
  // program folder), read at start when it is there; empty user: the requests' credentials.
  std::string recovery_key_file;
  std::string recovery_user;
  std::string recovery_password;  // never printed
  int sql_pool = 8;         // [sql] pool: warm attachments kept per database; 0 = attach per request
  int sql_pool_idle = 60;   // [sql] pool_idle: seconds after which an idle attachment is closed
  // [sql] connect_timeout: seconds an attach to a Firebird server may take
  int sql_connect_timeout = db::ConnectParams{}.connect_timeout;
  // [sql] lock_timeout: seconds a write waits for a row another holds
  int sql_lock_timeout = TZEL_DBDB::kDefaultLockTimeout;
  std::string codepage = "UTF-8";        // [local] codepage
  std::string local_path;                // [local] path: the per-user folder's choice
  int metrics_port = 0;                    // [metrics] port: 0 serves no metrics
  std::string metrics_bind = "127.0.0.1";  // [metrics] bind: the address the metrics listen on
};

struct ServerConfig {
  std::string program_folder;  // ends with "/"; relative paths of the settings are taken below it
  TServerSettings server;
  // The listener's limits ([http] timeout, min_body_rate, max_request, max_body, max_buffered,
  // max_buffered_per_client, max_connections, max_connections_per_client, max_streams,
  // max_streams_per_client), with the gate's trusted proxies, so that a client behind one is
  // counted as itself.
  HttpLimits http;
  GateSettings gate;
  LoginGuardSettings login;
  WebSessionSettings web;
  MobileSettings mobile;
  // What the operator must be told of reading the settings (a credentials file made private).
  std::vector<std::string> notices;

  // The defaults, with the folders below `program_folder` (ending with "/").
  static ServerConfig Defaults(const std::string& program_folder);
  // The settings of `serwer_ini`; the credentials are those of [sql] (no sql_key.ini).
  static ServerConfig Read(const IniFile& serwer_ini, const std::string& program_folder);
  // What the program reads at start: `program_folder` + "serwer.ini", then "sql_key.ini" there,
  // whose key (Base64 of "user$password" in the code page of [local] codepage) replaces the
  // credentials, and the recovery's credentials file ([recovery] user, password), which is made
  // 0600 when others may read it. A key that is not Base64 raises "Base64: Incorrect string
  // format"; a recovery file that cannot be read raises std::runtime_error naming it.
  static ServerConfig Load(const std::string& program_folder);
};

// Configures the process-wide services from `config`: the code page (throws
// std::invalid_argument for one iconv does not know), the database holder and tool
// (ApplyDatabaseConfig), the mobile constants, the login guard, the request gate and the web
// sessions. Call before the listener starts. Returns what the operator must be told: a session
// key file that could be neither read nor made.
std::vector<std::string> ApplyConfig(const ServerConfig& config);
// The database part of ApplyConfig: credentials, connect and lock time-outs, and `baza` as the
// folder of the database files.
void ApplyDatabaseConfig(const ServerConfig& config);

}  // namespace zentavo
