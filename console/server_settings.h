// The settings of "serwer.ini" that the program reads at start, with their defaults. A missing file
// or key gives the default; so does a value that cannot be used (an empty root, a number out of
// range). The settings are read once, before any request thread runs, and never change afterwards.
#pragma once

#include <cstdint>
#include <string>

#include "common/ini_file.h"

namespace zentavo {

struct TServerSettings {
  static constexpr int kDefaultPort = 8090;
  static constexpr int kDefaultStartDelay = 3;

  std::string server_http_root;  // [http] root; default: program folder + "root/"
  int server_http_port = kDefaultPort;  // [http] port
  std::string http_bind = "0.0.0.0";  // [http] bind: the local address listened on
  int start_delay = kDefaultStartDelay;  // [sql] start_delay, seconds
  std::string sql_user = "SYSDBA";  // [sql] user
  std::string sql_password = "plumtrove";  // [sql] password; never printed
  std::string codepage = "UTF-8";  // [local] codepage
  int http_timeout = 30;  // [http] timeout, seconds
  uint64_t http_min_body_rate = 4096;  // [http] min_body_rate, bytes a second; 0: no floor
  uint64_t http_max_request = 16777216;  // [http] max_request, bytes
  uint64_t http_max_body = 65536;  // [http] max_body, bytes: the body of a command or static path
  uint64_t http_max_buffered = 268435456;  // [http] max_buffered, bytes: request bodies held at once
  uint64_t http_max_buffered_per_client = 16777216;  // [http] max_buffered_per_client, bytes: of one client
  uint32_t http_max_connections = 4096;  // [http] max_connections
  uint32_t http_max_connections_per_client = 64;  // [http] max_connections_per_client
  int sql_pool = 8;         // [sql] pool: warm attachments kept per database; 0 = attach per request
  int sql_pool_idle = 60;   // [sql] pool_idle: seconds after which an idle attachment is closed
  int sql_connect_timeout = 10;  // [sql] connect_timeout: seconds an attach may take
  std::string http_access_log;  // [http] access_log: "" none, "-" standard output, else a file
  int metrics_port = 0;                    // [metrics] port: 0 serves no metrics
  std::string metrics_bind = "127.0.0.1";  // [metrics] bind: the address the metrics listen on
  int sql_lock_timeout = 10;  // [sql] lock_timeout: seconds a write waits for a row another holds
};

// Reads the settings from `sini`. `app_folder` ends with "/"; a relative root is taken below it,
// so the program finds its files whatever the current folder is.
TServerSettings ReadServerSettings(const IniFile& sini, const std::string& app_folder);

// The settings file of the program: AppFolder() + "serwer.ini".
std::string ServerIniPath();

}  // namespace zentavo
