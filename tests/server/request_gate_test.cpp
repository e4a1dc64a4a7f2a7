// The request gate's decisions on requests built by hand: which address a request comes from,
// which requests count as cross-site, which Host names are taken, and its settings.
#include "server/request_gate.h"

#include <gtest/gtest.h>

#include "common/ini_file.h"
#include "support/db_temp.h"

namespace zentavo {
namespace {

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

TEST(RequestGateTest, CrossSiteAndHosts) {
  GateSettings settings;
  settings.allowed_origins = {"https://app.example.com", "tablet.example:8443", "http://old.example:80/"};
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
    EXPECT_EQ(gate.Check("/test", r), c.cross_site ? 403 : 0);
    EXPECT_EQ(gate.Check("", r), 0) << "static files are not commands";
    EXPECT_TRUE(gate.HostAllowed(r)) << "no list: every host";
  }

  settings.hosts = {"Plant.Example", "10.0.0.5:8090", "[fd00::5]"};
  gate.Configure(settings);
  const struct {
    const char* host;
    bool allowed;
  } hosts[] = {
      {"plant.example", true},  {"plant.example:8090", true}, {"PLANT.EXAMPLE:1", true},
      {"10.0.0.5:8090", true},  {"10.0.0.5", false},          {"10.0.0.5:8091", false},
      {"[fd00::5]:8090", true}, {"evil.example", false},      {"", false},
      {"plant.example.evil.example", false},
  };
  for (const auto& c : hosts) {
    SCOPED_TRACE(c.host);
    HttpRequest r;
    r.host = c.host;
    EXPECT_EQ(gate.HostAllowed(r), c.allowed);
    EXPECT_EQ(gate.Check("", r), c.allowed ? 0 : 403);
  }
}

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
