// The request gate's decisions on requests built by hand: which address a request comes from,
// which requests count as cross-site, which Host names are taken, and its settings.
#include "server/request_gate.h"

#include <gtest/gtest.h>

#include "common/ini_file.h"
#include "http/request_params.h"
#include "server/request_args.h"
#include "server/server_tools.h"
#include "server/web_session.h"
#include "support/db_temp.h"

#include <unistd.h>

namespace zentavo {
namespace {

// Commands as their rows describe them to the gate: a read, and the writes of the mobile protocol
// with the argument that names their acting user.
const GatedCommand kReadCommand{};
// true marks a write, and the second field names the argument that holds the acting user.
// fr_upload names none.
const std::pair<std::string_view, GatedCommand> kWriteCommands[] = {
    {"/ev_command", {true, "q10", ""}}, {"/insp_command", {true, "q3", ""}}, {"/count_command", {true, "q3", ""}},
    {"/update_ppfp", {true, "q2", ""}}, {"/fr_upload", {true, "", ""}},
};

// A request that carries only the peer address and the X-Forwarded-For text.
HttpRequest From(const std::string& peer, const std::string& forwarded_for) {
  HttpRequest r;
  r.peer = peer;
  r.forwarded_for = forwarded_for;
  return r;
}

TEST(RequestGateTest, ClientAddress) {
  GateSettings settings;
  settings.trusted_proxies = {"127.0.0.0/8", "::1", "10.1.0.0/16", "fd00::/8", "bad", "192.168.1.1/99"};
  RequestGate gate;
  gate.Configure(settings);
  const struct {
    const char* peer;
    const char* forwarded_for;
    const char* client;
  } cases[] = {
      {"192.0.2.7", "", "192.0.2.7"},
      {"192.0.2.7", "198.51.100.1", "192.0.2.7"},  // not a proxy: its header proves nothing
      {"127.0.0.1", "", "127.0.0.1"},
      {"127.0.0.1", "198.51.100.1", "198.51.100.1"},
      {"127.0.0.1", "203.0.113.9, 198.51.100.1", "198.51.100.1"},  // the client wrote the first
      {"127.0.0.1", "198.51.100.1, 10.1.2.3", "198.51.100.1"},     // through two proxies
      {"10.1.9.9", " 198.51.100.1 ,10.1.2.3 , 127.0.0.5", "198.51.100.1"},
      {"10.2.0.1", "198.51.100.1", "10.2.0.1"},                    // outside 10.1.0.0/16
      {"::1", "2001:db8::1", "2001:db8::1"},
      {"::ffff:127.0.0.1", "198.51.100.1", "198.51.100.1"},         // mapped IPv4 loopback
      {"fd12::1", "2001:db8::2", "2001:db8::2"},
      {"127.0.0.1", "10.1.0.1, 127.0.0.2", "10.1.0.1"},             // only proxies: the first
      {"192.168.1.1", "198.51.100.1", "192.168.1.1"},               // a bad prefix trusts nobody
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.peer) + " / " + c.forwarded_for);
    EXPECT_EQ(gate.ClientAddress(From(c.peer, c.forwarded_for)), c.client);
  }
}

// A request is cross-site when Sec-Fetch-Site says cross-site, or when its Origin matches neither
// its Host nor an allowed origin, even with same-origin. A Host without a port matches only an
// origin on its scheme's default port, given or left out. An allowed entry may omit the scheme or
// end in "/". "null" never matches, and host names compare without regard to case.
TEST(RequestGateTest, CrossSiteAndHosts) {
  GateSettings settings;
  settings.allowed_origins = {"https://app.example.com", "tablet.example:8443", "http://old.example:80/"};
  settings.hosts = {"*"};
  RequestGate gate;
  gate.Configure(settings);
  const struct {
    const char* host;
    const char* origin;
    const char* fetch_site;
    bool cross_site;
  } cases[] = {
      {"srv:8090", "", "", false},
      {"srv:8090", "", "none", false},
      {"srv:8090", "", "same-origin", false},
      {"srv:8090", "", "same-site", false},
      {"srv:8090", "", "cross-site", true},
      {"srv:8090", "http://srv:8090", "", false},
      {"SRV:8090", "http://srv:8090", "same-origin", false},
      {"srv:8090", "http://srv:8091", "", true},
      {"srv:8090", "http://srv", "", true},
      {"srv", "https://srv", "", false},        // behind a proxy on the default port
      {"srv", "https://srv:443", "", false},
      {"srv", "http://srv:443", "", true},
      {"srv:8090", "https://app.example.com", "", false},
      {"srv:8090", "https://app.example.com:443", "", false},
      {"srv:8090", "https://app.example.com:444", "", true},
      {"srv:8090", "https://tablet.example:8443", "", false},
      {"srv:8090", "http://old.example", "", false},
      {"srv:8090", "null", "", true},
      {"srv:8090", "http://evil.example", "same-origin", true},
      {"[::1]:8090", "http://[::1]:8090", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.host) + " / " + c.origin + " / " + c.fetch_site);
    HttpRequest r;
    r.host = c.host;
    r.origin = c.origin;
    r.sec_fetch_site = c.fetch_site;
    EXPECT_EQ(gate.CrossSite(r), c.cross_site);
    // A cross-site call of a command is 403. A request for a static file never faces that test,
    // and "*" admits every Host.
    EXPECT_EQ(gate.Check(&kReadCommand, r, nullptr), c.cross_site ? 403 : 0);
    EXPECT_EQ(gate.Check(nullptr, r, nullptr), 0) << "static files are not commands";
    EXPECT_TRUE(gate.HostAllowed(r)) << "*: every host";
  }

  // Listed names compare without regard to case. An entry without a port admits any port, and one
  // with a port admits only that port. An empty Host is admitted, and loopback names and
  // addresses, including *.localhost, need no entry. Names that only begin or end like a listed
  // one are refused, and a refused Host is 403 even for a static file.
  settings.hosts = {"Plant.Example", "10.0.0.5:8090", "[fd00::5]"};
  gate.Configure(settings);
  const struct {
    const char* host;
    bool allowed;
  } hosts[] = {
      {"plant.example", true},  {"plant.example:8090", true}, {"PLANT.EXAMPLE:1", true},
      {"10.0.0.5:8090", true},  {"10.0.0.5", false},          {"10.0.0.5:8091", false},
      {"[fd00::5]:8090", true}, {"evil.example", false},      {"", true},  // no browser omits Host
      {"plant.example.evil.example", false},
      // This machine's own names and addresses need no list.
      {"localhost:8090", true}, {"LOCALHOST", true}, {"127.0.0.1:8090", true}, {"127.0.0.2", true},
      {"[::1]:8090", true}, {"[::ffff:127.0.0.1]", true}, {"app.localhost", true}, {"localhost.evil.example", false},
      {"evil.example:8090", false}, {"10.0.0.5.evil.example", false},
  };
  for (const auto& c : hosts) {
    SCOPED_TRACE(c.host);
    HttpRequest r;
    r.host = c.host;
    EXPECT_EQ(gate.HostAllowed(r), c.allowed);
    EXPECT_EQ(gate.Check(nullptr, r, nullptr), c.allowed ? 0 : 403);
  }
}

// The machine's own host name, with or without a port, and its local address are admitted without
// a list. GetLocalIP's text is cut at the first '\r'. A refused name writes one lowercased line
// that names the setting, however often it comes, and 200 new names stay within 66 lines.
TEST(RequestGateTest, MachineNamesAndTheRefusalLine) {
  RequestGate gate;
  std::vector<std::string> lines;
  gate.SetErrorSink([&](const std::string& line) { lines.push_back(line); });
  char name[256] = {};
  ASSERT_EQ(gethostname(name, sizeof name - 1), 0);
  const std::string ip = ZELServer_Tools().GetLocalIP().substr(0, ZELServer_Tools().GetLocalIP().find('\r'));
  for (const std::string& host : {std::string(name), std::string(name) + ":8090", ip + ":8090"}) {
    HttpRequest r;
    r.host = host;
    EXPECT_TRUE(gate.HostAllowed(r)) << host;
  }
  HttpRequest foreign;
  foreign.host = "Evil.Example:8090";
  for (int i = 0; i < 3; ++i) EXPECT_EQ(gate.Check(&kReadCommand, foreign, nullptr), 403);
  ASSERT_EQ(lines.size(), 1u) << "one line per name";
  EXPECT_NE(lines[0].find("evil.example"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("[http] hosts"), std::string::npos) << "it names the setting: " << lines[0];
  for (int i = 0; i < 200; ++i) {
    foreign.host = "h" + std::to_string(i) + ".example";
    gate.HostAllowed(foreign);
  }
  EXPECT_LE(lines.size(), 66u) << "a flood of names writes a bounded number of lines";
}

// Browsers add Sec-Fetch-Site and Origin only for some sites; Referer they add almost always. A
// write without a session token that any of them shows a browser to have sent is refused, from
// another page or from the front end's own; the mobile application sends none of them.
TEST(RequestGateTest, WritesThatABrowserSendsWithoutAToken) {
  // FromBrowser is true as soon as any of Sec-Fetch-Site (any value, none included), Origin or
  // Referer is present. Each write command then gets 403 when no token comes with it, whatever the
  // origin.
  GateSettings settings;
  settings.hosts = {"*"};
  settings.allowed_origins = {"https://portal.example"};
  RequestGate gate;
  gate.Configure(settings);
  const struct {
    const char* fetch_site;
    const char* origin;
    const char* referer;
    bool refused;
  } cases[] = {
      {"", "", "", false},  // the mobile application
      // The front end's own page without its token: its user's rights would not hold.
      {"same-origin", "http://zentavo.plant.test:8090", "http://zentavo.plant.test:8090/zentavo.html", true},
      {"none", "", "", true},
      {"", "", "http://zentavo.plant.test:8090/zentavo.html#/zdarzenia", true},
      {"", "", "https://portal.example/page", true},
      {"", "", "http://evil.example/", true},  // an <img> on a foreign plain-HTTP page
      {"", "", "http://other.plant.test/", true},
      {"", "", "http://zentavo.plant.test:8091/", true},
      {"same-site", "", "", true},  // a sibling host
      {"cross-site", "", "", true},
      {"", "http://evil.example", "", true},
      {"", "null", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.fetch_site) + " / " + c.origin + " / " + c.referer);
    HttpRequest r;
    r.host = "zentavo.plant.test:8090";
    r.sec_fetch_site = c.fetch_site;
    r.origin = c.origin;
    r.referer = c.referer;
    // The object "{}" parses, so ReadArgs yields a value and &*args can be taken. It names no
    // acting user.
    r.query = "{}";
    r.params = RequestParamLines("GET", "", "", r.query);
    EXPECT_EQ(RequestGate::FromBrowser(r), c.refused);
    const auto args = ReadArgs(r);
    for (const auto& [path, write] : kWriteCommands) {
      EXPECT_EQ(gate.Check(&write, r, &*args), c.refused ? 403 : 0) << path;
    }
  }
  HttpRequest read;
  read.host = "zentavo.plant.test:8090";
  read.referer = "http://evil.example/";
  EXPECT_EQ(gate.Check(&kReadCommand, read, nullptr), 0) << "a foreign page cannot read the answer of a read";
}

// A request with a token acts as the token's user; a token that is not valid is 401, whatever the
// command.
TEST(RequestGateTest, WebSessionTokens) {
  // own comes from the Sessions() store. expired is older than the default 12 login hours, and
  // foreign_key is issued by a separate WebSessions. The Bearer scheme is read without regard to
  // case, surrounding spaces are trimmed, and the acting user "7" as text equals 7. A valid token
  // whose user differs from the acting user is 403. Any token that does not verify is 401. A
  // missing token under require_login is 403.
  GateSettings settings;
  settings.hosts = {"*"};
  settings.require_login = true;
  RequestGate gate;
  gate.Configure(settings);
  const auto now = WebSessions::SystemClock::now();
  const std::string own = Sessions().Issue(7, std::string(30, '1'), now);
  const std::string expired = Sessions().Issue(7, std::string(30, '1'), now - std::chrono::hours(13));
  std::string forged = own;
  forged[3] = '8';  // user 8 with user 7's signature
  WebSessions other;
  const std::string foreign_key = other.Issue(7, std::string(30, '1'), now);
  const struct {
    const char* command;
    std::string authorization;
    std::string query;
    int status;
  } cases[] = {
      {"/ev_command", "Bearer " + own, R"({"q10":7})", 0},
      {"/ev_command", "bearer  " + own + " ", R"({"q10":"7"})", 0},
      {"/ev_command", "Bearer " + own, R"({"q10":8})", 403},  // another acting user
      {"/insp_command", "Bearer " + own, R"({"q3":9})", 403},
      {"/count_command", "Bearer " + own, R"({"q3":7})", 0},
      {"/update_ppfp", "Bearer " + own, R"({"q2":7})", 0},
      {"/fr_upload", "Bearer " + own, "", 0},  // names no user
      {"/get_crr_ev", "Bearer " + own, "{}", 0},
      {"/ev_command", "Bearer " + expired, R"({"q10":7})", 401},
      {"/get_crr_ev", "Bearer " + expired, "{}", 401},
      {"/ev_command", "Bearer " + forged, R"({"q10":8})", 401},
      {"/ev_command", "Bearer " + foreign_key, R"({"q10":7})", 401},
      {"/ev_command", "Bearer ", R"({"q10":7})", 401},
      {"/ev_command", "Basic dXNlcjpwYXNz", R"({"q10":7})", 401},
      {"/ev_command", "Bearer v1.7." + std::string(30, '1') + ".99999999999.AAAA", R"({"q10":7})", 401},
      {"/ev_command", "", R"({"q10":7})", 403},  // require_login, and nobody logged in
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.authorization + " " + c.query);
    HttpRequest r;
    r.host = "srv";
    r.authorization = c.authorization;
    r.query = c.query;
    r.params = RequestParamLines("GET", "", "", r.query);
    // Paths that are not among the writes, such as /get_crr_ev, are checked as reads.
    const GatedCommand* command = &kReadCommand;
    for (const auto& [path, write] : kWriteCommands) {
      if (path == c.command) command = &write;
    }
    const auto args = ReadArgs(r);
    // The empty query of the fr_upload case gives no arguments, so nullptr is passed then.
    EXPECT_EQ(gate.Check(command, r, args ? &*args : nullptr), c.status);
  }
}

// Lists are split at commas or spaces, and empty entries are dropped, as the trailing comma after
// plant.example shows. require_login and login_hours come from [mobile]. Without a file, the lists
// stay empty, login is not required and login_hours is 12.
TEST(RequestGateTest, SettingsFromSerwerIni) {
  test::TempDir dir;
  test::WriteFile(dir.path() / "serwer.ini",
                  "[http]\ntrusted_proxies=10.0.0.1, 10.0.0.2\nallowed_origins=https://a.example https://b.example\n"
                  "hosts=plant.example,\n[mobile]\nrequire_login=1\nlogin_hours=8\n");
  const GateSettings s = GateSettings::Read(IniFile(dir.path() / "serwer.ini"));
  EXPECT_EQ(s.trusted_proxies, (std::vector<std::string>{"10.0.0.1", "10.0.0.2"}));
  EXPECT_EQ(s.allowed_origins, (std::vector<std::string>{"https://a.example", "https://b.example"}));
  EXPECT_EQ(s.hosts, (std::vector<std::string>{"plant.example"}));
  EXPECT_TRUE(s.require_login);
  EXPECT_EQ(s.login_hours, std::chrono::hours(8));

  const GateSettings none = GateSettings::Read(IniFile(dir.path() / "missing.ini"));
  EXPECT_TRUE(none.trusted_proxies.empty()) << "no proxy is trusted unless named";
  EXPECT_TRUE(none.allowed_origins.empty());
  EXPECT_TRUE(none.hosts.empty());
  EXPECT_FALSE(none.require_login);
  EXPECT_EQ(none.login_hours, std::chrono::hours(12));

  test::WriteFile(dir.path() / "empty.ini", "[http]\ntrusted_proxies=\n");
  EXPECT_TRUE(GateSettings::Read(IniFile(dir.path() / "empty.ini")).trusted_proxies.empty())
      << "an empty list trusts no proxy";
}

}  // namespace
}  // namespace zentavo
