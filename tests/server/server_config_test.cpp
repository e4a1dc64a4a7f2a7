// The configuration the program reads once at start: the documented defaults, keys that replace
// them, values that cannot be used, sql_key.ini, and that the listener and the process-wide
// services get their settings from it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/ini_file.h"
#include "db/zel_db.h"
#include "server/login_guard.h"
#include "server/request_gate.h"
#include "server/server_config.h"
#include "server/server_identity.h"
#include "support/db_temp.h"
#include "support/http_test_server.h"

namespace zentavo {
namespace {

using namespace std::chrono_literals;

// A program folder holding `serwer_ini` (and `sql_key_ini` when given) and the static root, as an
// installation has it, loaded as main loads it.
ServerConfig Loaded(const test::TempDir& dir, const std::string& serwer_ini, const std::string& sql_key_ini = "") {
  // The static root is made first so that Load finds a folder there and raises no missing-root
  // notice; the recovery cases count notices and rely on this.
  std::filesystem::create_directories(dir.path() / "root");
  test::WriteFile(dir.path() / "serwer.ini", serwer_ini);
  // An empty sql_key_ini means no file at all, so the "no file" case leaves the credentials of
  // serwer.ini in place; a sql_key.ini with empty contents cannot be made through this helper.
  if (!sql_key_ini.empty()) test::WriteFile(dir.path() / "sql_key.ini", sql_key_ini);
  // The folder is passed with its trailing slash. Every path the tests expect is that string with
  // a name appended, e.g. "/tmp/x/" + "root/".
  return ServerConfig::Load(dir.path().string() + "/");
}

// Nothing is written, not even the root folder, and only values are checked here, never notices,
// so the missing static root does not affect this test.
TEST(ServerConfig, WithoutAFileEverySettingHasTheDefaultOfTheReadme) {
  test::TempDir dir;
  const std::string home = dir.path().string() + "/";
  const ServerConfig c = ServerConfig::Load(home);
  EXPECT_EQ(c.program_folder, home);
  // The derived paths follow the folder given to Load, not the working directory; key_file below
  // does the same.
  EXPECT_EQ(c.server.server_http_root, home + "root/");
  EXPECT_EQ(c.server.server_http_port, 8090);
  EXPECT_EQ(c.server.http_bind, "0.0.0.0");
  EXPECT_EQ(c.server.http_access_log, "");
  EXPECT_EQ(c.http.timeout_seconds, 30);
  EXPECT_EQ(c.http.min_body_rate, 4096u);
  EXPECT_EQ(c.http.max_request, 16777216u);
  EXPECT_EQ(c.http.max_body, 65536u);
  EXPECT_EQ(c.http.max_buffered, 268435456u);
  EXPECT_EQ(c.http.max_buffered_per_client, 16777216u);
  EXPECT_EQ(c.http.max_connections, 4096u);
  EXPECT_EQ(c.http.max_connections_per_client, 64u);
  // All three lists start empty; TheListenerLimitsComeFromTheConfiguration shows how
  // trusted_proxies fills when set.
  EXPECT_TRUE(c.gate.trusted_proxies.empty());
  EXPECT_TRUE(c.gate.allowed_origins.empty());
  EXPECT_TRUE(c.gate.hosts.empty());
  EXPECT_EQ(c.server.sql_baza, "");
  EXPECT_EQ(c.server.start_delay, 3);
  EXPECT_EQ(c.server.sql_pool, 8);
  EXPECT_EQ(c.server.sql_pool_idle, 60);
  EXPECT_EQ(c.server.sql_connect_timeout, 10);
  EXPECT_EQ(c.server.sql_lock_timeout, 10);
  EXPECT_EQ(c.server.sql_user, "SYSDBA");
  EXPECT_EQ(c.server.sql_password, "plumtrove");
  // sql_key stays false unless sql_key.ini replaced the credentials, as
  // SqlKeyIniReplacesTheCredentials shows case by case.
  EXPECT_FALSE(c.server.sql_key);
  EXPECT_EQ(c.server.metrics_port, 0);
  EXPECT_EQ(c.server.metrics_bind, "127.0.0.1");
  // These are std::chrono durations, so 12h would also equal an equal span kept in another unit,
  // such as 720min.
  EXPECT_EQ(c.web.session_hours, 12h);
  EXPECT_EQ(c.web.key_file, home + "web_session.key");
  EXPECT_EQ(c.server.local_path, "");
  EXPECT_EQ(c.server.codepage, "UTF-8");
  EXPECT_EQ(c.mobile.key, 583);
  EXPECT_EQ(c.mobile.pin1, 247);
  EXPECT_FALSE(c.gate.require_login);
  EXPECT_EQ(c.gate.login_hours, 12h);
  EXPECT_EQ(c.login.max_failures, 5);
  EXPECT_EQ(c.login.failure_window, 600s);
  EXPECT_EQ(c.login.backoff_first, 1s);
  EXPECT_EQ(c.login.backoff_max, 900s);
  EXPECT_EQ(c.login.total_failures, 30);
  EXPECT_EQ(c.login.total_close, 60s);
  EXPECT_EQ(c.login.known_hours, 24h);
  EXPECT_EQ(c.login.max_addresses, 10000u);
}

// Each case writes one serwer.ini and checks the keys it sets, plus, in the last case, that a key
// it leaves out keeps its default.
TEST(ServerConfig, KeysOfSerwerIniReplaceTheirDefaults) {
  const struct {
    const char* ini;
    // A captureless lambda converts to a plain function pointer, so the table can be a const
    // array; home is passed in because each case makes its own TempDir.
    void (*check)(const ServerConfig&, const std::string& home);
  } cases[] = {
      {"[http]\nroot=www/\nport=9000\nbind=127.0.0.1\naccess_log=access.log\n",
       [](const ServerConfig& c, const std::string& home) {
         // A relative root is joined to the program folder passed to Load.
         EXPECT_EQ(c.server.server_http_root, home + "www/");  // relative: below the program folder
         EXPECT_EQ(c.server.server_http_port, 9000);
         EXPECT_EQ(c.server.http_bind, "127.0.0.1");
         // access_log is joined to the program folder the same way as root.
         EXPECT_EQ(c.server.http_access_log, home + "access.log");
       }},
      {"[http]\nroot=/srv/www/\naccess_log=-\n",
       [](const ServerConfig& c, const std::string&) {
         EXPECT_EQ(c.server.server_http_root, "/srv/www/");
         // "-" and a path starting with "/" are kept as written, not joined to the program folder.
         EXPECT_EQ(c.server.http_access_log, "-");
       }},
      {"[SQL]\nBaza=dbhost:/srv/plant/\nstart_delay=0\npool=0\nconnect_timeout=2\nlock_timeout=4\nuser=plant\npassword=pw\n",
       [](const ServerConfig& c, const std::string&) {
         EXPECT_EQ(c.server.sql_baza, "dbhost:/srv/plant/");
         EXPECT_EQ(c.server.start_delay, 0);
         EXPECT_EQ(c.server.sql_pool, 0);  // 0 is a value: attach per request
         EXPECT_EQ(c.server.sql_connect_timeout, 2);
         EXPECT_EQ(c.server.sql_lock_timeout, 4);
         EXPECT_EQ(c.server.sql_user, "plant");
         EXPECT_EQ(c.server.sql_password, "pw");
       }},
      {"[http]\nmax_body=1000\nmax_connections=100\ntimeout=5\n[local]\ncodepage=CP1250\npath=user\n",
       [](const ServerConfig& c, const std::string&) {
         EXPECT_EQ(c.http.max_body, 1000u);
         EXPECT_EQ(c.http.max_connections, 100u);
         EXPECT_EQ(c.http.timeout_seconds, 5);
         EXPECT_EQ(c.server.codepage, "CP1250");
         EXPECT_EQ(c.server.local_path, "user");
       }},
      {"[metrics]\nport=9464\n[web]\nsession_key=/etc/key\nsession_hours=2\n[mobile]\nkey=111\nrequire_login=1\n",
       [](const ServerConfig& c, const std::string&) {
         EXPECT_EQ(c.server.metrics_port, 9464);
         EXPECT_EQ(c.web.key_file, "/etc/key");
         EXPECT_EQ(c.web.session_hours, 2h);
         EXPECT_EQ(c.mobile.key, 111);
         // pin1 keeps its default because this case's [mobile] gives only key.
         EXPECT_EQ(c.mobile.pin1, 247);
         // require_login is written under [mobile], yet the test expects it in the gate settings,
         // not in mobile.
         EXPECT_TRUE(c.gate.require_login);
       }},
  };
  for (const auto& c : cases) {
    // The whole ini text is printed with any failure, so the failing case can be found without an
    // index.
    SCOPED_TRACE(c.ini);
    test::TempDir dir;
    // A fresh TempDir per case keeps one case's serwer.ini from being read by the next.
    c.check(Loaded(dir, c.ini), dir.path().string() + "/");
  }
}

// `ascii` in UTF-16, little or big endian, with or without its byte-order mark.
std::string Utf16(std::string_view ascii, bool little, bool bom) {
  // Example: Utf16("ab", true, true) gives FF FE 'a' 00 'b' 00, and Utf16("ab", false, true) gives
  // FE FF 00 'a' 00 'b'.
  std::string out = bom ? (little ? "\xFF\xFE" : "\xFE\xFF") : "";
  for (const char c : ascii) {
    // Each char becomes one 16-bit unit by pairing it with a zero byte, which is correct only for
    // ASCII input.
    out += little ? std::string{c, '\0'} : std::string{'\0', c};
  }
  return out;
}

// What the settings reader could not read is said at start, one line naming the file (or the
// folder) and what to do; the server starts on the defaults of what it could not read. A folder
// without serwer.ini is the documented way to take every default, and says nothing.
TEST(ServerConfig, WhatCannotBeReadIsSaidAtStart) {
  // kNone writes nothing, kFolder makes a directory named serwer.ini, and kClosed writes the file
  // and then takes away every permission.
  enum class Ini { kFile, kNone, kFolder, kClosed };
  // kMissing makes nothing, kFile writes an empty file named root, and kClosed makes the folder
  // and then sets its mode to 0.
  enum class Root { kFolder, kMissing, kFile, kClosed };
  // Port 8091 differs from the default 8090, so the port read shows whether the file's settings
  // were used.
  const std::string http = "[http]\nport=8091\n";
  const struct {
    const char* why;
    Ini ini;
    std::string text;  // of serwer.ini
    Root root;
    std::vector<std::string> said;  // parts of the one line said ("{home}": the program folder); none: nothing
    // A repeated section keeps 8091 from the first [http], even though its later copy, written "[
    // HTTP ]" in other case and with spaces, names 8092.
    int port;                       // as read
  } cases[] = {
      {"a sound file", Ini::kFile, http, Root::kFolder, {}, 8091},
      {"no file", Ini::kNone, "", Root::kFolder, {}, 8090},
      {"a section given twice", Ini::kFile, http + "[sql]\nuser=a\n\n[ HTTP ]\nport=8092\n", Root::kFolder,
       {"[http] is given again at line 6 of {home}serwer.ini: only the first, at line 1, counts",
        "join them into one section"},
       8091},
      {"an empty file", Ini::kFile, "", Root::kFolder,
       {"{home}serwer.ini is empty: every setting has its default", "write the settings into it"}, 8090},
      {"blank lines only", Ini::kFile, "\xEF\xBB\xBF\r\n \n\t\n", Root::kFolder, {"{home}serwer.ini is empty"}, 8090},
      {"UTF-16 with its mark", Ini::kFile, Utf16(http, true, true), Root::kFolder,
       {"{home}serwer.ini is in UTF-16", "save it as UTF-8"}, 8090},
      {"UTF-16 big endian", Ini::kFile, Utf16(http, false, true), Root::kFolder, {"{home}serwer.ini is in UTF-16"},
       8090},
      {"UTF-16 without a mark", Ini::kFile, Utf16(http, true, false), Root::kFolder,
       {"{home}serwer.ini is in UTF-16"}, 8090},
      {"a folder named serwer.ini", Ini::kFolder, "", Root::kFolder,
       {"{home}serwer.ini is a folder, not a settings file", "put the settings file there"}, 8090},
      {"a file closed to the server", Ini::kClosed, http, Root::kFolder,
       {"{home}serwer.ini cannot be read (Permission denied)", "let the server's user read it"}, 8090},
      {"no static root", Ini::kFile, http, Root::kMissing,
       {"the static root {home}root/ is missing: every path that is no command answers 404",
        "set [http] root in {home}serwer.ini"},
       8091},
      {"a static root that is a file", Ini::kFile, http, Root::kFile, {"the static root {home}root/ is no folder"},
       8091},
      {"a static root closed to the server", Ini::kFile, http, Root::kClosed,
       {"the static root {home}root/ cannot be read (Permission denied)"}, 8091},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // Whoever may read everything is never refused.
    if ((c.ini == Ini::kClosed || c.root == Root::kClosed) && ::geteuid() == 0) continue;
    test::TempDir dir;
    const std::string home = dir.path().string() + "/";
    if (c.ini == Ini::kFolder) std::filesystem::create_directories(dir.path() / "serwer.ini");
    if (c.ini == Ini::kFile || c.ini == Ini::kClosed) test::WriteFile(dir.path() / "serwer.ini", c.text);
    // The mode is set to 0 only after writing, because the test itself could not write a file with
    // no permissions. A failing ASSERT returns from the whole test, so the remaining cases are not
    // run.
    if (c.ini == Ini::kClosed) ASSERT_EQ(::chmod((dir.path() / "serwer.ini").c_str(), 0), 0);
    if (c.root == Root::kFolder || c.root == Root::kClosed) std::filesystem::create_directories(dir.path() / "root");
    if (c.root == Root::kFile) test::WriteFile(dir.path() / "root", "");
    if (c.root == Root::kClosed) ASSERT_EQ(::chmod((dir.path() / "root").c_str(), 0), 0);

    const ServerConfig config = ServerConfig::Load(home);
    // A folder of mode 0 could not be listed and removed by TempDir, so its mode is restored
    // before any check can fail. The closed serwer.ini needs no restore, because removing a file
    // depends on its folder's permissions, not its own.
    if (c.root == Root::kClosed) ::chmod((dir.path() / "root").c_str(), 0700);  // for the clean-up
    EXPECT_EQ(config.server.server_http_port, c.port);
    if (c.said.empty()) {
      // The streamed front() is evaluated only when the expectation fails, that is, when notices
      // is not empty.
      EXPECT_TRUE(config.notices.empty()) << config.notices.front();
      continue;
    }
    // Each faulty case causes one problem, so a second notice would mean a fault is reported twice
    // or an extra one was found.
    ASSERT_EQ(config.notices.size(), 1u);
    for (std::string part : c.said) {
      // part is a copy, so the table keeps its "{home}" placeholders; 6 is the length of "{home}".
      for (size_t at; (at = part.find("{home}")) != std::string::npos;) part.replace(at, 6, home);
      // Each part is matched as a substring, so the wording around it may change without breaking
      // the test.
      EXPECT_NE(config.notices[0].find(part), std::string::npos) << config.notices[0] << "\nlacks: " << part;
    }
  }
}

// What the program has always done with a value it cannot use: the default, key by key; a port
// out of range is kept (the window then warns that it is not bound).
TEST(ServerConfig, AValueThatCannotBeUsedGivesTheDefault) {
  test::TempDir dir;
  const std::string home = dir.path().string() + "/";
  // Each key is given a value it cannot use: empty text, zero, a negative number or a word.
  const ServerConfig c = Loaded(dir,
                                "[http]\nroot=\nport=70000\nbind=\ntimeout=0\nmax_request=-1\nmax_connections=many\n"
                                "[sql]\npool=-1\npool_idle=0\nconnect_timeout=-5\nlock_timeout=x\n"
                                "[local]\ncodepage=\n[metrics]\nbind=\n[login]\nmax_failures=0\n");
  // An empty root gives the default root/ below the program folder, not the program folder itself.
  EXPECT_EQ(c.server.server_http_root, home + "root/");
  EXPECT_EQ(c.server.server_http_port, 70000);
  EXPECT_EQ(c.server.http_bind, "0.0.0.0");
  EXPECT_EQ(c.http.timeout_seconds, 30);
  EXPECT_EQ(c.http.max_request, 16777216u);
  EXPECT_EQ(c.http.max_connections, 4096u);
  // pool=-1 falls back to 8, while pool=0 in the earlier test is kept; pool_idle=0 and timeout=0
  // fall back, so zero is allowed only for pool.
  EXPECT_EQ(c.server.sql_pool, 8);
  EXPECT_EQ(c.server.sql_pool_idle, 60);
  EXPECT_EQ(c.server.sql_connect_timeout, 10);
  EXPECT_EQ(c.server.sql_lock_timeout, 10);
  EXPECT_EQ(c.server.codepage, "UTF-8");
  EXPECT_EQ(c.server.metrics_bind, "127.0.0.1");
  EXPECT_EQ(c.login.max_failures, 5);
}

TEST(ServerConfig, SqlKeyIniReplacesTheCredentials) {
  const struct {
    const char* name;
    std::string sql_key_ini;
    const char* user;
    const char* password;
    bool from_key;
  } cases[] = {
      {"no file", "", "plant", "pw", false},
      {"switched off", "[sql_key]\nuse_key=0\nkey=a2V5dXNlciRrZXlwYXNz\n", "plant", "pw", false},
      {"user$password", "[sql_key]\nuse_key=1\nkey=a2V5dXNlciRrZXlwYXNz\n", "keyuser", "keypass", true},
      // " key user $ pass " without its spaces
      {"spaces go", "[sql_key]\nuse_key=1\nkey=IGtleSB1c2VyICQgcGFzcyA=\n", "keyuser", "pass", true},
      {"no $: all of it is the user", "[sql_key]\nuse_key=1\nkey=b25seXVzZXI=\n", "onlyuser", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    // serwer.ini always names user plant and password pw, so the expected values show which source
    // was used.
    const ServerConfig config = Loaded(dir, "[sql]\nuser=plant\npassword=pw\n", c.sql_key_ini);
    EXPECT_EQ(config.server.sql_user, c.user);
    EXPECT_EQ(config.server.sql_password, c.password);
    // sql_key is true only in the cases where use_key=1 took effect.
    EXPECT_EQ(config.server.sql_key, c.from_key);
  }
  test::TempDir dir;
  try {
    // serwer.ini is empty here and only sql_key.ini is written, so the exception can come only
    // from reading the key.
    Loaded(dir, "", "[sql_key]\nuse_key=1\nkey=abcde\n");
    // If Load returns, ADD_FAILURE records the failure and lets the test end normally instead of
    // stopping it.
    ADD_FAILURE() << "a key that is not Base64 must stop the start";
  } catch (const std::exception& e) {
    // The message is compared exactly, so rewording the Base64 error breaks this test.
    EXPECT_STREQ(e.what(), "Base64: Incorrect string format");
  }
}

// The limbo recovery's own credentials: read from their file, which is made private when others
// may read it; without the file the recovery uses the requests' credentials.
TEST(ServerConfig, TheRecoveryHasCredentialsOfItsOwn) {
  const struct {
    const char* why;
    std::string sql_lines;  // more of [sql]
    const char* file;       // below the program folder; nullptr: none written
    mode_t mode;
    std::string user, password;
    size_t notices;
  } cases[] = {
      {"no file", "", nullptr, 0600, "", "", 0},
      {"the default file", "", "recovery_key.ini", 0600, "SYSDBA", "tajne", 0},
      {"a file open to others is made private", "", "recovery_key.ini", 0644, "SYSDBA", "tajne", 1},
      {"a file of the setting", "recovery_key=keys/odzysk.ini\n", "keys/odzysk.ini", 0600, "SYSDBA", "tajne", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    test::TempDir dir;
    // With no file written, recovery_user and recovery_password stay empty; the sql credentials
    // are not copied into them.
    if (c.file) {
      const auto file = dir.path() / c.file;
      // The parent folders are made so that the setting's keys/odzysk.ini can be written below the
      // program folder.
      std::filesystem::create_directories(file.parent_path());
      test::WriteFile(file, "[recovery]\nuser=SYSDBA\npassword=tajne\n");
      // The mode is set explicitly after writing, because the mode the file is created with
      // depends on the umask; this makes the 0644 and 0600 cases exact.
      ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
    }
    // recovery_key is given as a relative path and is expected to be resolved below the program
    // folder.
    const ServerConfig config = Loaded(dir, "[sql]\nuser=plant\npassword=pw\n" + c.sql_lines);
    EXPECT_EQ(config.server.recovery_user, c.user);
    EXPECT_EQ(config.server.recovery_password, c.password);
    EXPECT_EQ(config.server.sql_user, "plant") << "the requests keep theirs";
    ASSERT_EQ(config.notices.size(), c.notices);
    if (c.notices) {
      EXPECT_NE(config.notices[0].find("was open to other users (mode 0644); it is now 0600"), std::string::npos);
      struct stat info {};
      ASSERT_EQ(::stat((dir.path() / c.file).c_str(), &info), 0);
      // The mask keeps only the permission bits, dropping the file-type bits of st_mode.
      EXPECT_EQ(info.st_mode & 0777, 0600u);
    }
    // Every case, not only the one that reports, checks that no notice carries the recovery file's
    // password.
    for (const std::string& notice : config.notices) EXPECT_EQ(notice.find("tajne"), std::string::npos);
  }
}

// The listener's limits are the configuration's, trusted proxies included, with HttpLimits as the
// one place of their defaults.
TEST(ServerConfig, TheListenerLimitsComeFromTheConfiguration) {
  // A default HttpLimits holds the built-in values, and Defaults must give the same for each limit
  // compared.
  const HttpLimits built_in;
  const ServerConfig defaults = ServerConfig::Defaults("/opt/zentavo/");
  EXPECT_EQ(defaults.http.timeout_seconds, built_in.timeout_seconds);
  EXPECT_EQ(defaults.http.max_request, built_in.max_request);
  EXPECT_EQ(defaults.http.max_connections, built_in.max_connections);
  EXPECT_EQ(defaults.http.max_queue, built_in.max_queue);

  test::TempDir dir;
  const ServerConfig config = Loaded(dir, "[http]\nmax_connections=100\ntrusted_proxies=10.0.0.0/8, ::1\n");
  EXPECT_EQ(config.gate.trusted_proxies, (std::vector<std::string>{"10.0.0.0/8", "::1"}));
  EXPECT_TRUE(config.http.trusted_proxies.Contains("10.1.2.3"));
  EXPECT_TRUE(config.http.trusted_proxies.Contains("::1"));
  EXPECT_FALSE(config.http.trusted_proxies.Contains("192.168.1.1"));

  test::TestServer server([&](HttpFront& s) { s.SetLimits(config.http); });
  // ConnectionCap reading 100 shows that max_connections reached the listener through SetLimits.
  EXPECT_EQ(server.server().ConnectionCap(), 100u);
}

// ApplyConfig sets process-wide services that outlive this test, so the test ends by applying the
// defaults again.
TEST(ServerConfig, ApplyConfigConfiguresTheProcessWideServices) {
  test::TempDir dir;
  ServerConfig config = Loaded(dir,
                               "[sql]\nbaza=/srv/plant/\nuser=plant\npassword=pw\nconnect_timeout=3\nlock_timeout=7\n"
                               "[mobile]\nkey=321\npin1=654\nrequire_login=1\n[login]\nmax_failures=2\n");
  // An empty result means ApplyConfig raised no warning.
  EXPECT_TRUE(ApplyConfig(config).empty());
  EXPECT_EQ(ZelDb().db_key_login, "plant");
  EXPECT_EQ(ZelDb().db_key_pass, "pw");
  EXPECT_EQ(ZelDb().connect_timeout, 3);
  EXPECT_EQ(ZelDb().lock_timeout, 7);
  // The key is written "baza" here and "Baza" in an earlier test, so section keys are matched in
  // either case.
  EXPECT_EQ(ZelDbTool().config.path_SerwerDataBase, "/srv/plant/");
  EXPECT_EQ(ThisServer().LoginKey(), 321);
  EXPECT_EQ(ThisServer().info.set_pin1, 654);
  EXPECT_TRUE(Gatekeeper().Settings().require_login);
  // Admit gives 0 while the address is let in; the first failure still leaves it at 0.
  EXPECT_EQ(Logins().Admit("10.0.0.1"), 0);
  Logins().Failed("10.0.0.1");
  EXPECT_EQ(Logins().Admit("10.0.0.1"), 0);
  Logins().Failed("10.0.0.1");
  // With the default of 5 failures, this Admit would still give 0.
  EXPECT_GT(Logins().Admit("10.0.0.1"), 0);  // max_failures 2 is in force

  // A session key that can be neither read nor made is the operator's to know; the rest applies.
  config.web.key_file = (dir.path() / "no/such/folder/key").string();
  const std::vector<std::string> warnings = ApplyConfig(config);
  ASSERT_EQ(warnings.size(), 1u);
  // Only the session key fails, so exactly one warning is expected.
  EXPECT_NE(warnings[0].find("web sessions end when the server stops"), std::string::npos);

  // Only require_login is checked after the reset, as a sign that the defaults were applied again.
  ApplyConfig(ServerConfig::Defaults(dir.path().string() + "/"));
  EXPECT_FALSE(Gatekeeper().Settings().require_login);
}

}  // namespace
}  // namespace zentavo
