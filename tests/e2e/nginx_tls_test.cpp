// The server behind nginx with TLS, as docs/deploy.md sets it up: the site file of the package
// (packaging/nginx-zentavo.conf) run by a real nginx on free loopback ports, with a certificate
// made by the test, in front of this build's server on a small plant; the requests are made by
// curl over HTTPS, trusting that certificate only.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "events/insert_row.h"
#include "front/http_front.h"
#include "server/login_guard.h"
#include "server/request_gate.h"
#include "support/db_temp.h"
#include "support/http_client.h"
#include "support/http_nginx.h"
#include "support/http_plant.h"
#include "support/http_test_server.h"

namespace zentavo {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

constexpr const char* kHost = "zentavo.example.com";

using test::FreePort;
using test::ReadText;
using test::Shell;

// Replaces the one place of `from` in `text`; a site file that no longer has it fails the test,
// so that what runs here is the shipped file with nothing but the site's own values changed.
void ReplaceOnce(std::string& text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  ASSERT_NE(at, std::string::npos) << from;
  ASSERT_EQ(text.find(from, at + 1), std::string::npos) << from;
  text.replace(at, from.size(), to);
}

using Answer = test::CurlAnswer;

class NginxTlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::HasCommand("nginx") || !test::HasCommand("openssl") || !test::HasCommand("curl"))
      GTEST_SKIP() << "nginx, openssl and curl are needed (scripts/setup installs them)";
    auto db = plant_.ConnectMain();
    department_ = InsertRow(*db, "kp_dict", {{"typ", 1}, {"kod", "LK"}, {"fraza", "Lakiernia"}});
    machine_ = InsertRow(*db, "MASZYNY", {{"nazwa", "Kabina lakiernicza KL-6"}, {"symbol", "KAB-01"}, {"id_w", department_}});
    db.reset();
    test::UsePlant(plant_);
    server_ = std::make_unique<test::TestServer>();
    // What the site asks of serwer.ini: its name, and nginx on this machine as the proxy.
    GateSettings gate;
    gate.hosts = {kHost};
    gate.trusted_proxies = {"127.0.0.1", "::1"};
    Gatekeeper().Configure(gate);

    const fs::path dir = work_.path();
    ASSERT_EQ(Shell("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
                    " -subj /CN=" + std::string(kHost) + " -addext subjectAltName=DNS:" + kHost +
                    " -keyout '" + (dir / "key.pem").string() + "' -out '" + (dir / "cert.pem").string() + "'"),
              0);

    http_port_ = FreePort();
    https_port_ = FreePort();
    std::string site = ReadText(fs::path(ZEN_SOURCE_DIR) / "packaging/nginx-zentavo.conf");
    ReplaceOnce(site, "listen 80;", "listen 127.0.0.1:" + std::to_string(http_port_) + ";");
    ReplaceOnce(site, "listen 443 ssl;", "listen 127.0.0.1:" + std::to_string(https_port_) + " ssl;");
    ReplaceOnce(site, "server 127.0.0.1:8090;", "server 127.0.0.1:" + std::to_string(server_->port()) + ";");
    ReplaceOnce(site, "/etc/ssl/zentavo/fullchain.pem", (dir / "cert.pem").string());
    ReplaceOnce(site, "/etc/ssl/zentavo/privkey.pem", (dir / "key.pem").string());
    ReplaceOnce(site, "/var/log/nginx/zentavo.access.log", (dir / "access.log").string());
    site_ = site;
    test::WriteFile(dir / "site.conf", site);
    const std::string started = nginx_.Start(dir, dir / "site.conf", https_port_);
    ASSERT_EQ(started, "");
  }

  void TearDown() override {
    Gatekeeper().Configure({});
    nginx_.Stop();
  }

  // One request through nginx over HTTPS (or plain HTTP to the redirecting site); `options` go to
  // curl as they stand.
  Answer Fetch(const std::string& target, const std::string& options = "", bool https = true) {
    const uint16_t port = https ? https_port_ : http_port_;
    const std::string url = std::string(https ? "https://" : "http://") + kHost + ":" + std::to_string(port) + target;
    return test::Curl(work_.path(), url,
                      "--cacert '" + (work_.path() / "cert.pem").string() + "' --resolve " + kHost + ":" +
                          std::to_string(port) + ":127.0.0.1 " + options);
  }

  TempDir work_;
  test::TestPlant plant_;
  std::unique_ptr<test::TestServer> server_;
  int department_ = 0, machine_ = 0;
  uint16_t http_port_ = 0, https_port_ = 0;
  std::string site_;
  test::Nginx nginx_;
};

TEST_F(NginxTlsTest, CommandsAnswerOverHttps) {
  const Answer test = Fetch("/x/test");
  ASSERT_EQ(test.curl, 0) << ReadText(nginx_.error_log());
  EXPECT_EQ(test.status, 200);
  EXPECT_EQ(test.body, "teeeest");
  // The path too arrives as sent: an empty first segment still names a command.
  EXPECT_EQ(Fetch("//test", "--path-as-is").body, "teeeest");

  // The argument reaches the server as the client wrote it, encoded or not.
  const std::string list = "[{\"r2\":\"Kabina lakiernicza KL-6\",\"r1\":\"KAB-01\",\"r0\":" + std::to_string(machine_) + "}]";
  const std::string args = "{\"p1\":" + std::to_string(department_) + "}";
  for (const std::string& query : {test::UrlEncode(args), args}) {
    SCOPED_TRACE(query);
    const Answer answer = Fetch("/x/get_asset_list?" + query);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, list);
  }
  // A write command goes through the write location: its own answer, not nginx's.
  const Answer write = Fetch("/x/ev_command?" + test::UrlEncode("{\"q0\":999999,\"q11\":0,\"q12\":2}"));
  EXPECT_EQ(write.status, 404);
  EXPECT_EQ(write.body, "no event with this key");
  // A photo of a few megabytes passes nginx (its default allows one) and reaches the command,
  // which refuses this one for not being a JPEG file.
  const fs::path big = work_.path() / "big.bin";
  test::WriteFile(big, std::string(3 * 1000 * 1000, 'x'));
  const Answer upload = Fetch("/x/fr_upload", "--data-binary '@" + big.string() + "' -H 'Content-Type: image/jpeg'");
  EXPECT_EQ(upload.status, 200);
  EXPECT_EQ(upload.body, "not JPG or too big size file");
}

TEST_F(NginxTlsTest, PlainHttpOnlyRedirectsAndTheLogKeepsNoArguments) {
  const Answer plain = Fetch("/x/test", "", false);
  EXPECT_EQ(plain.status, 301);
  EXPECT_EQ(plain.location, std::string("https://") + kHost + "/x/test");

  const Answer login = Fetch("/x/zel_login_a?" + test::UrlEncode("{\"token\":\"MTIzNA==\"}"));
  EXPECT_EQ(login.status, 200);
  EXPECT_NE(login.body.find("\"id\":0"), std::string::npos) << login.body;
  nginx_.Stop();  // the access log is complete once nginx has ended
  const std::string log = ReadText(work_.path() / "access.log");
  EXPECT_NE(log.find("\"GET /x/zel_login_a\" 200"), std::string::npos) << log;
  EXPECT_EQ(log.find("MTIzNA"), std::string::npos) << log;
  EXPECT_EQ(log.find("token"), std::string::npos) << log;
}

// On a port other than 443 the browser's Origin keeps the port, and so does the Host that nginx
// passes on: the front end's login and its writes are its own origin's, and the client is the
// address nginx saw, not one a client forwards itself.
TEST_F(NginxTlsTest, TheFrontEndWorksOnAnyPortAndForwardedAddressesAreNginxs) {
  const std::string origin = std::string("https://") + kHost + ":" + std::to_string(https_port_);
  const Answer login = Fetch("/x/web_login",
                             "-H 'Origin: " + origin + "' -H 'Sec-Fetch-Site: same-origin' --data '" +
                                 test::UrlEncode("{\"token\":\"MTIzNA==\"}") +
                                 "' -H 'Content-Type: application/x-www-form-urlencoded'");
  EXPECT_EQ(login.status, 200);
  EXPECT_NE(login.body.find("\"id\":0"), std::string::npos) << login.body;
  const Answer foreign = Fetch("/x/web_login", "-H 'Origin: https://evil.example' --data x");
  EXPECT_EQ(foreign.status, 403);

  // Guesses with a new forged X-Forwarded-For each are still one client to the throttle.
  LoginGuardSettings guard;
  guard.max_failures = 2;
  guard.backoff_first = std::chrono::seconds(60);
  Logins().Configure(guard);
  int answered = 0;
  for (int i = 0; i < 4; ++i) {
    answered += Fetch("/x/zel_login_a?" + test::UrlEncode("{\"token\":\"MTIzNA==\"}"),
                      "-H 'X-Forwarded-For: 10.66.0." + std::to_string(i) + "'")
                    .status == 200;
  }
  Logins().Configure({});
  EXPECT_EQ(answered, 2);
}

// The site sends every write command to one instance only.
TEST_F(NginxTlsTest, EveryWriteCommandIsSentOnce) {
  const std::regex location("location ~\\* \\^/\\(\\?:\\[\\^/\\]\\*/\\)\\?\\(([a-z_|]+)\\)\\$ \\{\\s*proxy_pass http://zentavo;\\s*proxy_next_upstream off;");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(site_, m, location));
  std::set<std::string> once;
  std::istringstream names(m[1].str());
  for (std::string name; std::getline(names, name, '|');) once.insert("/" + name);
  for (const auto& command : server_->server().Commands()) {
    if (!command.writes) continue;
    EXPECT_TRUE(once.count(command.path)) << command.path;
  }
}

}  // namespace
}  // namespace zentavo
