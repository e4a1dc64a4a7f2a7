// Logins that cannot be bypassed or guessed and commands that a web page cannot forge, over real
// sockets against the server running in this process on a test plant. Clients send from several
// loopback addresses (127.0.0.x) to stand for several devices.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "common/base64.h"
#include "common/codepage.h"
#include "db/firebird.h"
#include "db/zel_db.h"
#include "server/login_guard.h"
#include "server/login_store.h"
#include "server/request_gate.h"
#include "server/server_identity.h"
#include "support/http_client.h"
#include "support/http_plant.h"
#include "support/http_test_server.h"

namespace zentavo {
namespace {

using test::HttpReply;
using test::TestPlant;
using test::TestServer;

constexpr int32_t kKey = 583;
const std::string kNoRights(30, '0');
const std::string kNotFound = "{\"key\":583,\"id\":0,\"user\":\" \",\"uprs\":\"" + kNoRights + "\",\"prof\":1}";
const std::string kAnonymous = "{\"key\":583,\"id\":0,\"user\":\"\",\"uprs\":\"" + kNoRights + "\"}";

std::string Found(int id, const std::string& user) {
  return "{\"key\":583,\"id\":" + std::to_string(id) + ",\"user\":\"" + user + "\",\"uprs\":\"" + kNoRights +
         "\",\"prof\":1}";
}

std::string LoginTarget(const std::string& secret) {
  return "/x/zel_login_a?" +
         test::UrlEncode("{\"token\":\"" + Base64Encode(ToSystemCodePage(secret)) + "\"}");
}

// A GET with the given Host and further header lines ("Name: value\r\n" each).
std::string RequestWith(const std::string& target, const std::string& host, const std::string& headers) {
  return "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\n" + headers + "Connection: close\r\n\r\n";
}

// Puts the guard and the gate back to their defaults when a test ends.
struct Settings {
  Settings(const LoginGuardSettings& guard, const GateSettings& gate) {
    Logins().Configure(guard);
    Gatekeeper().Configure(gate);
  }
  ~Settings() {
    Logins().Configure({});
    Gatekeeper().Configure({});
  }
};

class LoginSecurity : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    plant_ = new TestPlant();
    test::UsePlant(*plant_);
    ThisServer().SetMobileSettings({kKey, 247});
    auto main = plant_->ConnectMain();
    auto user = [&](std::initializer_list<SqlColumn> columns) { return InsertRow(*main, "KP_USERS", columns); };
    // Empty password columns (the columns' default), and one left NULL.
    user({{"nazwisko", "Pusty"}, {"imie", "Jan"}, {"pass", ""}, {"passa", ""}});
    user({{"nazwisko", "Brak"}, {"imie", "Ola"}, {"pass", nullptr}, {"passa", nullptr}});
    spacja_ = user({{"nazwisko", "Spacja"}, {"imie", "Ewa"}, {"pass", "abc "}, {"passa", ""}});
    nowak_ = user({{"nazwisko", "Nowak"}, {"imie", "Anna"}, {"pass", "haslo"}, {"uc4", 2468}});
    server_ = new TestServer([](HttpFront&) {});
    event_ = InsertRow(*main, "EV", {{"mode", 0}, {"name", "Wyciek"}});
  }
  static void TearDownTestSuite() {
    delete server_;
    delete plant_;
  }
  void TearDown() override { test::UsePlant(*plant_); }

  static uint16_t Port() { return server_->port(); }
  static HttpReply From(const char* source, const std::string& target) {
    return test::SendRaw(Port(), test::RequestText("GET", target), source);
  }
  static HttpReply Login(const char* source, const std::string& secret) { return From(source, LoginTarget(secret)); }

  static TestPlant* plant_;
  static TestServer* server_;
  static int spacja_, nowak_, event_;
};

TestPlant* LoginSecurity::plant_ = nullptr;
TestServer* LoginSecurity::server_ = nullptr;
int LoginSecurity::spacja_, LoginSecurity::nowak_, LoginSecurity::event_;

LoginGuardSettings Lenient() {
  LoginGuardSettings s;
  s.max_failures = 1000;
  s.total_failures = 1000;
  return s;
}

TEST_F(LoginSecurity, BlankAndPaddedSecretsLogNobodyIn) {
  Settings settings(Lenient(), {});
  const struct {
    const char* name;
    std::string secret;
    std::string answer;
  } cases[] = {
      {"one space", " ", kAnonymous},
      {"two spaces", "  ", kAnonymous},
      {"many spaces", std::string(40, ' '), kAnonymous},
      {"password with its trailing space", "abc ", Found(spacja_, "Spacja Ewa")},
      {"the same in another letter case", "ABC ", Found(spacja_, "Spacja Ewa")},
      {"without the trailing space", "abc", kNotFound},
      {"with one space more", "abc  ", kNotFound},
      {"a space before", " abc ", kNotFound},
      {"exact password", "haslo", Found(nowak_, "Nowak Anna")},
      {"password with a space added", "haslo ", kNotFound},
      {"PIN as before", "2468", Found(nowak_, "Nowak Anna")},
      {"a tab is no blank, and matches no empty column", "\t", kNotFound},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const HttpReply reply = Login("127.0.0.2", c.secret);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, c.answer);
  }
}

TEST_F(LoginSecurity, GuessingFromOneAddressIsThrottledWithoutDatabaseWork) {
  LoginGuardSettings guard;
  guard.max_failures = 3;
  guard.backoff_first = std::chrono::seconds(60);  // the block outlasts the test
  Settings settings(guard, {});
  const uint64_t failed = Logins().FailedLogins();
  const uint64_t throttled = Logins().ThrottledAnswers();

  // Two failures, then the attacker's own PIN: it forgets nothing.
  for (const char* secret : {"zle1", "zle2"}) EXPECT_EQ(Login("127.0.0.11", secret).body, kNotFound);
  EXPECT_EQ(Login("127.0.0.11", "haslo").body, Found(nowak_, "Nowak Anna"));
  // The third failure is answered, and closes the address.
  EXPECT_EQ(Login("127.0.0.11", " ").body, kAnonymous);

  // Now even the right password gets 429 and the database is not even opened.
  TZEL_DBTool& tool = ZelDbTool();
  const std::string baza = tool.config.path_SerwerDataBase;
  tool.config.path_SerwerDataBase = plant_->prefix() + "missing/";
  const HttpReply refused = Login("127.0.0.11", "haslo");
  tool.config.path_SerwerDataBase = baza;
  EXPECT_EQ(refused.status, 429);
  EXPECT_EQ(refused.body, "");
  const int retry_after = std::stoi(refused.Header("Retry-After"));
  EXPECT_GE(retry_after, 1);
  EXPECT_LE(retry_after, 60);

  // Another device logs in during the attack; other commands of the attacker are not affected.
  EXPECT_EQ(Login("127.0.0.12", "haslo").body, Found(nowak_, "Nowak Anna"));
  EXPECT_EQ(From("127.0.0.11", "/x/test").body, "teeeest");

  EXPECT_EQ(Logins().FailedLogins() - failed, 3u);
  EXPECT_EQ(Logins().ThrottledAnswers() - throttled, 1u);
}

// Alternating one's own PIN with guesses used to reset the count; now the guesses run out.
TEST_F(LoginSecurity, AKnownPinBuysNoFurtherGuesses) {
  LoginGuardSettings guard;
  guard.backoff_first = std::chrono::seconds(60);
  Settings settings(guard, {});
  int guesses = 0;
  for (int round = 0; round < 20; ++round) {
    for (int i = 0; i < 4; ++i) guesses += Login("127.0.0.13", std::to_string(9000 + round * 4 + i)).status == 200;
    Login("127.0.0.13", "2468");
  }
  EXPECT_EQ(guesses, 5) << "five wrong PINs, then 429 until the block ends";
}

// The attempt is counted before the database is asked: parallel guesses cannot all pass the test
// that their predecessors have not yet failed.
TEST_F(LoginSecurity, ParallelGuessesFromOneAddressGetAtMostTheAllowedAnswers) {
  LoginGuardSettings guard;
  guard.backoff_first = std::chrono::seconds(60);
  Settings settings(guard, {});
  std::vector<std::thread> threads;
  std::atomic<int> answered{0}, throttled{0};
  for (int i = 0; i < 40; ++i) {
    threads.emplace_back([&, i] {
      const int status = Login("127.0.0.14", std::to_string(8000 + i)).status;
      (status == 200 ? answered : throttled).fetch_add(1);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_LE(answered.load(), 5);
  EXPECT_EQ(answered.load() + throttled.load(), 40);
  EXPECT_EQ(Login("127.0.0.14", "2468").status, 429) << "and the address is blocked";
}

TEST_F(LoginSecurity, ManyFailuresEverywhereCloseTheLoginToUnknownAddresses) {
  LoginGuardSettings guard;
  guard.total_failures = 3;
  Settings settings(guard, {});
  EXPECT_EQ(Login("127.0.0.21", "haslo").body, Found(nowak_, "Nowak Anna"));  // known from now on
  for (const char* source : {"127.0.0.22", "127.0.0.23", "127.0.0.24", "127.0.0.25"}) {
    EXPECT_EQ(Login(source, "zgaduj").body, kNotFound) << source;
  }
  const HttpReply unknown = Login("127.0.0.26", "haslo");
  EXPECT_EQ(unknown.status, 429);
  EXPECT_FALSE(unknown.Header("Retry-After").empty());
  EXPECT_EQ(Login("127.0.0.21", "haslo").body, Found(nowak_, "Nowak Anna"));
}

TEST_F(LoginSecurity, BehindATrustedProxyTheForwardedAddressCounts) {
  LoginGuardSettings guard;
  guard.max_failures = 2;
  guard.backoff_first = std::chrono::seconds(60);
  {
    Settings untrusted(guard, {});
    const HttpReply forged = test::SendRaw(
        Port(), RequestWith(LoginTarget("zle"), "127.0.0.1", "X-Forwarded-For: 10.9.9.9\r\n"), "127.0.0.32");
    EXPECT_EQ(forged.body, kNotFound);
    EXPECT_EQ(Login("127.0.0.32", "zle").body, kNotFound);
    EXPECT_EQ(Login("127.0.0.32", "haslo").status, 429) << "no proxy is trusted by default: the peer counts";
  }
  GateSettings proxies;
  proxies.trusted_proxies = {"127.0.0.0/8", "::1"};
  Settings settings(guard, proxies);
  const auto via_proxy = [](const char* client, const std::string& secret) {
    return test::SendRaw(Port(), RequestWith(LoginTarget(secret), "127.0.0.1", std::string("X-Forwarded-For: ") +
                                                                                   client + "\r\n"),
                         "127.0.0.31");
  };
  // What a client writes itself in front of the proxy's entry does not count.
  EXPECT_EQ(via_proxy("1.2.3.4, 10.0.0.5", "zle").body, kNotFound);
  EXPECT_EQ(via_proxy("5.6.7.8, 10.0.0.5", "zle").body, kNotFound);
  EXPECT_EQ(via_proxy("10.0.0.5", "haslo").status, 429);
  EXPECT_EQ(via_proxy("10.0.0.6", "haslo").body, Found(nowak_, "Nowak Anna"));
  EXPECT_EQ(Login("127.0.0.31", "haslo").body, Found(nowak_, "Nowak Anna"));  // the proxy itself

  // A peer that is no trusted proxy is counted by its own address, whatever it forwards.
  GateSettings gate;
  gate.trusted_proxies = {"127.0.0.1"};
  Gatekeeper().Configure(gate);
  EXPECT_EQ(via_proxy("10.0.0.7", "zle").body, kNotFound);
  EXPECT_EQ(via_proxy("10.0.0.8", "zle").body, kNotFound);
  EXPECT_EQ(via_proxy("10.0.0.9", "haslo").status, 429);
}

TEST_F(LoginSecurity, CrossSiteCommandsAreRefused) {
  GateSettings gate;
  gate.allowed_origins = {"https://app.example.com"};
  Settings settings(Lenient(), gate);
  server_->AddFile("index.html", "<p>strona</p>");
  const std::string self = "127.0.0.1:" + std::to_string(Port());
  const std::string other_port = "127.0.0.1:" + std::to_string(Port() + 1);
  const struct {
    const char* name;
    std::string target;
    std::string host;
    std::string headers;
    int status;
  } cases[] = {
      {"no header (the mobile application)", "/x/test", self, "", 200},
      {"typed into the address bar", "/x/test", self, "Sec-Fetch-Site: none\r\n", 200},
      {"page of this server", "/x/test", self, "Sec-Fetch-Site: same-origin\r\nOrigin: http://" + self + "\r\n", 200},
      {"same origin, no fetch metadata", "/x/test", self, "Origin: http://" + self + "\r\n", 200},
      {"same site without an origin", "/x/test", self, "Sec-Fetch-Site: same-site\r\n", 200},
      {"allowed origin", "/x/test", self, "Origin: https://app.example.com\r\n", 200},
      {"allowed origin, default port written", "/x/test", self, "Origin: https://APP.example.com:443\r\n", 200},
      {"marked cross-site", "/x/test", self, "Sec-Fetch-Site: cross-site\r\n", 403},
      {"marked cross-site in capitals", "/x/test", self, "Sec-Fetch-Site: Cross-Site\r\n", 403},
      {"foreign origin", "/x/test", self, "Origin: http://evil.example\r\n", 403},
      {"same host, other port", "/x/test", self, "Origin: http://" + other_port + "\r\n", 403},
      {"opaque origin", "/x/test", self, "Origin: null\r\n", 403},
      {"same origin but marked cross-site", "/x/test", self,
       "Sec-Fetch-Site: cross-site\r\nOrigin: http://" + self + "\r\n", 403},
      {"a login from another site", LoginTarget("haslo"), self, "Sec-Fetch-Site: cross-site\r\n", 403},
      {"static file for another site", "/index.html", self, "Sec-Fetch-Site: cross-site\r\n", 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const HttpReply reply = test::SendRaw(Port(), RequestWith(c.target, c.host, c.headers));
    EXPECT_EQ(reply.status, c.status);
    if (c.status == 403) {
      EXPECT_EQ(reply.body, "");
    }
  }

  // A refused write does nothing.
  const int32_t commands = server_->counters().cmd;
  const std::string write = "/x/update_ppfp?" + test::UrlEncode("{\"q0\":0,\"q1\":" + std::to_string(event_) +
                                                                  ",\"q2\":" + std::to_string(nowak_) + ",\"q3\":\"X\"}");
  EXPECT_EQ(test::SendRaw(Port(), RequestWith(write, self, "Origin: http://evil.example\r\n")).status, 403);
  EXPECT_EQ(server_->counters().cmd, commands);
  auto main = plant_->ConnectMain();
  db::Transaction tr(*main);
  db::Query q(*main, tr);
  q.SetSQL("select pp from EV where id=" + std::to_string(event_));
  q.ExecQuery();
  EXPECT_EQ(q.Fields(0).AsInteger(), 0);
}

// A name rebound to this machine's address reaches it with its own Host: only this machine's
// names and listed ones are taken, so that such a page (whose Origin then matches its Host) can
// neither read nor write.
TEST_F(LoginSecurity, HostNamesOfThisMachineAndTheList) {
  server_->AddFile("index.html", "<p>strona</p>");
  const std::string write = "/x/update_ppfp?" + test::UrlEncode("{\"q0\":0,\"q1\":" + std::to_string(event_) +
                                                                  ",\"q2\":" + std::to_string(nowak_) + ",\"q3\":\"R\"}");
  const std::string rebound = "Origin: http://evil.example:" + std::to_string(Port()) + "\r\n";
  const struct {
    std::vector<std::string> hosts;
    std::string host;
    std::string target;
    std::string headers;
    int status;
  } cases[] = {
      {{}, "127.0.0.1:" + std::to_string(Port()), "/x/test", "", 200},
      {{}, "localhost", "/x/test", "", 200},
      {{}, "evil.example:" + std::to_string(Port()), "/x/test", "", 403},
      {{}, "evil.example:" + std::to_string(Port()), write, rebound, 403},
      {{}, "evil.example", "/index.html", "", 403},
      {{"plant.example"}, "plant.example", "/x/test", "", 200},
      {{"plant.example"}, "PLANT.example:8443", "/x/test", "", 200},
      {{"plant.example:8443"}, "plant.example:8444", "/x/test", "", 403},
      {{"plant.example"}, "127.0.0.1", "/x/test", "", 200},
      {{"plant.example"}, "rebound.example", "/x/test", "", 403},
      {{"*"}, "evil.example", "/x/test", "", 200},
      // A target in absolute form names the host that counts, whatever the Host header says.
      {{}, "localhost", "http://evil.example/x/test", "", 403},
      {{}, "localhost", "http://user@evil.example:80/index.html", "", 403},
      {{}, "evil.example", "http://localhost/x/test", "", 200},
      {{"plant.example"}, "localhost", "http://PLANT.example/x/test", "", 200},
      {{}, "localhost", "http:///x/test", "", 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host + c.target);
    GateSettings gate;
    gate.hosts = c.hosts;
    Settings settings(Lenient(), gate);
    EXPECT_EQ(test::SendRaw(Port(), RequestWith(c.target, c.host, c.headers)).status, c.status);
  }
}

// The web front end's session: its login answers a token, the token is the login of its writes,
// and it never marks the browser's address for the mobile protocol's writes.
TEST_F(LoginSecurity, WebSessionsActAsTheirUserOnly) {
  GateSettings gate;
  gate.require_login = true;
  Settings settings(Lenient(), gate);
  const auto web_login = [](const char* source, const std::string& secret) {
    return test::SendRaw(Port(),
                         test::RequestText("POST", "/x/web_login",
                                           test::UrlEncode("{\"token\":\"" + Base64Encode(secret) + "\"}"),
                                           "application/x-www-form-urlencoded"),
                         source);
  };
  const HttpReply login = web_login("127.0.0.51", "haslo");
  ASSERT_EQ(login.status, 200);
  const auto token_at = login.body.find("\"token\":\"v1.");
  ASSERT_NE(token_at, std::string::npos) << login.body;
  const std::string token = login.body.substr(token_at + 9, login.body.find('"', token_at + 9) - token_at - 9);
  EXPECT_NE(login.body.find("\"expires\":"), std::string::npos);
  EXPECT_EQ(web_login("127.0.0.51", "zle").body.find("token"), std::string::npos) << "no token without a user";
  EXPECT_EQ(From("127.0.0.51", "/x/web_login?" + test::UrlEncode("{\"token\":\"aGFzbG8=\"}")).status, 405)
      << "the PIN never travels in the address";
  // Not by POST either: a form body with the PIN in the address, or the address alone, is refused.
  for (const std::string& body : {std::string("x=1"), std::string()}) {
    const HttpReply in_address = test::SendRaw(
        Port(),
        test::RequestText("POST", "/x/web_login?" + test::UrlEncode("{\"token\":\"aGFzbG8=\"}"), body,
                          "application/x-www-form-urlencoded"),
        "127.0.0.51");
    EXPECT_EQ(in_address.status, 400) << body;
    EXPECT_EQ(in_address.body.find("token"), std::string::npos);
  }

  const auto write = [&](int user, const std::string& authorization) {
    const std::string target = "/x/update_ppfp?" + test::UrlEncode("{\"q0\":1,\"q1\":" + std::to_string(event_) +
                                                                  ",\"q2\":" + std::to_string(user) + ",\"q3\":\"W\"}");
    return test::SendRaw(Port(),
                         "POST " + target + " HTTP/1.1\r\nHost: localhost\r\n" + authorization +
                             "Content-Length: 0\r\nConnection: close\r\n\r\n",
                         "127.0.0.51");
  };
  EXPECT_EQ(write(nowak_, "").status, 403) << "the web login does not mark the address";
  EXPECT_EQ(write(nowak_, "Authorization: Bearer " + token + "\r\n").status, 200);
  EXPECT_EQ(write(spacja_, "Authorization: Bearer " + token + "\r\n").status, 403) << "another acting user";
  const HttpReply bad = write(nowak_, "Authorization: Bearer " + token + "x\r\n");
  EXPECT_EQ(bad.status, 401);
  EXPECT_NE(bad.Header("WWW-Authenticate").find("Bearer"), std::string::npos);
}

// Command answers are data, never a page: a stored title with markup cannot run as script in the
// server's origin, and no site can frame the front end.
TEST_F(LoginSecurity, AnswersCarryHeadersThatKeepThemInert) {
  Settings settings(Lenient(), {});
  server_->AddFile("index.html", "<p>strona</p>");
  const HttpReply command = From("127.0.0.1", "/x/get_crr_ev?" + test::UrlEncode("{}"));
  EXPECT_EQ(command.Header("Content-Type"), "text/html; charset=utf-8") << "the content type stays";
  EXPECT_EQ(command.Header("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(command.Header("Content-Security-Policy"), "default-src 'none'; frame-ancestors 'none'; sandbox");
  const HttpReply page = From("127.0.0.1", "/index.html");
  EXPECT_EQ(page.Header("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(page.Header("X-Frame-Options"), "DENY");
  EXPECT_NE(page.Header("Content-Security-Policy").find("frame-ancestors 'none'"), std::string::npos);
  EXPECT_EQ(page.Header("Referrer-Policy"), "same-origin");
}

TEST_F(LoginSecurity, WritesTiedToALoginWhenRequired) {
  const auto write = [](const char* source, int user) {
    return From(source, "/x/update_ppfp?" + test::UrlEncode("{\"q0\":1,\"q1\":" + std::to_string(event_) +
                                                             ",\"q2\":" + std::to_string(user) + ",\"q3\":\"N\"}"));
  };
  const auto upload = [](const char* source) {
    return test::SendRaw(Port(), test::RequestText("POST", "/x/fr_upload", "not a photo", "image/jpeg"), source);
  };
  {
    Settings settings(Lenient(), {});
    EXPECT_EQ(write("127.0.0.41", nowak_).status, 200) << "off by default";
  }
  GateSettings gate;
  gate.require_login = true;
  Settings settings(Lenient(), gate);
  EXPECT_EQ(write("127.0.0.41", nowak_).status, 403);
  EXPECT_EQ(upload("127.0.0.41").status, 403);
  EXPECT_EQ(Login("127.0.0.41", "haslo").body, Found(nowak_, "Nowak Anna"));
  EXPECT_EQ(write("127.0.0.41", nowak_).status, 200);
  EXPECT_NE(upload("127.0.0.41").status, 403);
  EXPECT_EQ(write("127.0.0.41", spacja_).status, 403) << "another user than the one logged in";
  EXPECT_EQ(write("127.0.0.42", nowak_).status, 403) << "another address";
  EXPECT_EQ(upload("127.0.0.42").status, 403);
  EXPECT_EQ(Login("127.0.0.42", "zle").body, kNotFound);
  EXPECT_EQ(write("127.0.0.42", nowak_).status, 403) << "a failed login ties nothing";
  // Reads are not tied to a login.
  EXPECT_EQ(From("127.0.0.42", "/x/zel_getdict2?" + test::UrlEncode("{\"p1\":1}")).status, 200);
}

// With require_login, a login counts on every instance and after a restart: it is kept in the
// database too. A restart is the memory of logins forgotten; another instance is another memory
// over the same database.
TEST_F(LoginSecurity, LoginsForWritesOutliveARestartAndReachOtherInstances) {
  const auto write = [](const char* source, int user) {
    return From(source, "/x/update_ppfp?" + test::UrlEncode("{\"q0\":1,\"q1\":" + std::to_string(event_) +
                                                             ",\"q2\":" + std::to_string(user) + ",\"q3\":\"S\"}"));
  };
  GateSettings gate;
  gate.require_login = true;
  Settings settings(Lenient(), gate);
  LoginStore::EnsureTable();
  LoginStore::EnsureTable();  // again: the table is there, nothing changes
  Gatekeeper().ShareLogins(true);

  EXPECT_EQ(Login("127.0.0.61", "haslo").body, Found(nowak_, "Nowak Anna"));
  Logins().Configure(Lenient());  // the memory of logins is gone, as after a restart
  EXPECT_EQ(write("127.0.0.61", nowak_).status, 200) << "the login is found in the database";
  EXPECT_EQ(write("127.0.0.61", spacja_).status, 403) << "another user";
  EXPECT_EQ(write("127.0.0.62", nowak_).status, 403) << "another address";

  // A login older than login_hours counts nowhere.
  {
    auto main = plant_->ConnectMain();
    db::Transaction tr(*main);
    db::Query q(*main, tr);
    q.SetSQL("UPDATE ZEN_MOBILE_LOGINS SET LOGGED_AT = DATEADD(-13 HOUR TO CURRENT_TIMESTAMP)");
    q.ExecQuery();
    tr.Commit();
  }
  Logins().Configure(Lenient());
  EXPECT_EQ(write("127.0.0.61", nowak_).status, 403);

  // Without the shared table, each instance counts only its own logins.
  Gatekeeper().ShareLogins(false);
  EXPECT_EQ(Login("127.0.0.63", "haslo").body, Found(nowak_, "Nowak Anna"));
  Logins().Configure(Lenient());
  EXPECT_EQ(write("127.0.0.63", nowak_).status, 403);
}

}  // namespace
}  // namespace zentavo
