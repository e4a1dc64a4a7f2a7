// Web sessions that end before they expire, over real sockets on a plant of the run's Firebird
// server (test::RunPlant): a token is refused, on reads and writes, once its user is deactivated
// or his rights change, once it was logged out (on a second instance on the same database too),
// and once the program's --end-sessions ended its user's sessions; other users' tokens stay.
// Users are made by the tests; each instance checks a user at most once per interval, which the
// tests shorten where they wait for another instance or the database to be seen.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/base64.h"
#include "events/insert_row.h"
#include "server/live_sessions.h"
#include "server/web_session.h"
#include "support/db_temp.h"
#include "support/eventually.h"
#include "support/http_client.h"
#include "support/http_plant.h"
#include "support/http_test_server.h"

namespace zentavo {
namespace {

using namespace std::chrono_literals;
using test::HttpReply;
using test::TestServer;

// What a test instance believes of a user, where it must see a change soon.
constexpr auto kShortCheck = 100ms;

class WebSessionsEnd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    plant_ = new test::RunPlant;
    LiveSessions::EnsureTable();  // a plant made with the table keeps it
    auto db = plant_->Connect();
    event_ = InsertRow(*db, "EV", {{"mode", 0}, {"name", "Wyciek"}});
  }
  static void TearDownTestSuite() {
    delete plant_;
    plant_ = nullptr;
  }

  // A user of this test with password `secret` and the rights flags u1 and u3.
  static int NewUser(const std::string& secret) {
    auto db = plant_->Connect();
    return InsertRow(*db, "KP_USERS", {{"nazwisko", "Sesja"}, {"imie", secret}, {"pass", secret}, {"u1", 1}, {"u3", 1}});
  }
  static void Change(const std::string& sql) {
    auto db = plant_->Connect();
    db->ExecuteImmediate(sql);
  }
  static std::string Login(uint16_t port, const std::string& secret) {
    const HttpReply reply = test::Request(port, "POST", "/x/web_login",
                                          test::UrlEncode("{\"token\":\"" + Base64Encode(secret) + "\"}"),
                                          "application/x-www-form-urlencoded");
    const size_t at = reply.body.find("\"token\":\"");
    EXPECT_NE(at, std::string::npos) << reply.body;
    if (at == std::string::npos) return "";
    return reply.body.substr(at + 9, reply.body.find('"', at + 9) - at - 9);
  }
  // A request as the front end sends it: same origin, the token as Bearer.
  static HttpReply As(uint16_t port, const std::string& token, const std::string& method, const std::string& target) {
    std::string raw = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
    if (!token.empty()) raw += "Authorization: Bearer " + token + "\r\n";
    if (method == "POST") raw += "Content-Length: 0\r\n";
    return test::SendRaw(port, raw + "\r\n");
  }
  static int Read(uint16_t port, const std::string& token) {
    return As(port, token, "GET", "/x/get_crr_ev?" + test::UrlEncode("{}")).status;
  }
  static int Write(uint16_t port, const std::string& token, int user) {
    return As(port, token, "POST",
              "/x/update_ppfp?" + test::UrlEncode("{\"q0\":1,\"q1\":" + std::to_string(event_) +
                                                  ",\"q2\":" + std::to_string(user) + ",\"q3\":\"Sesja\"}"))
        .status;
  }
  static HttpReply Logout(uint16_t port, const std::string& token, const std::string& method = "POST") {
    return As(port, token, method, "/x/web_logout");
  }

  // A display link made with `token`, as the board's "Link dla wyświetlacza" asks for it.
  static std::string MakeDisplay(uint16_t port, const std::string& token) {
    const HttpReply made = As(port, token, "POST", "/x/display_token");
    const std::string prefix = "{\"display\":\"";
    EXPECT_EQ(made.status, 200) << made.body;
    if (!made.body.starts_with(prefix)) return "";
    return made.body.substr(prefix.size(), made.body.size() - prefix.size() - 2);
  }
  // The status of a stream ticket asked as the wall screen asks: no Authorization, the display
  // token in the body.
  static int DisplayTicket(uint16_t port, const std::string& display) {
    const std::string body = test::UrlEncode("{\"display\":\"" + display + "\"}");
    return test::SendRaw(port, "POST /x/stream_ticket HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                               "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                                   std::to_string(body.size()) + "\r\n\r\n" + body)
        .status;
  }

  static TestServer* Quick() {
    return new TestServer([](HttpFront& s) {
      s.LiveWebSessions().SetCheckEvery(kShortCheck);
      s.SetStreamReviewEvery(kShortCheck);
    });
  }

  static test::RunPlant* plant_;
  static int event_;
};
test::RunPlant* WebSessionsEnd::plant_ = nullptr;
int WebSessionsEnd::event_ = 0;

// Whatever ends a user's standing ends every token of his, on reads and writes, and no one else's.
TEST_F(WebSessionsEnd, ATokenEndsWhenItsUserIsDeactivatedOrHisRightsChange) {
  struct Case {
    const char* what;
    const char* change;  // {id} is the user's id
  };
  const Case cases[] = {
      {"deactivated, rights cleared", "UPDATE KP_USERS SET status = 1, u1 = 0, u3 = 0 WHERE id = {id}"},
      {"deactivated only", "UPDATE KP_USERS SET status = 1 WHERE id = {id}"},
      {"a right given", "UPDATE KP_USERS SET u30 = 1 WHERE id = {id}"},
      {"a right taken", "UPDATE KP_USERS SET u3 = 0 WHERE id = {id}"},
      {"deleted", "DELETE FROM KP_USERS WHERE id = {id}"},
  };
  std::unique_ptr<TestServer> server(Quick());
  const uint16_t port = server->port();
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string secret = "zmiana" + std::to_string(++n);
    const int user = NewUser(secret);
    const int other = NewUser(secret + "b");
    const std::string token = Login(port, secret);
    const std::string others = Login(port, secret + "b");
    ASSERT_EQ(Read(port, token), 200);
    ASSERT_EQ(Write(port, token, user), 200);

    std::string sql = c.change;
    sql.replace(sql.find("{id}"), 4, std::to_string(user));
    Change(sql);
    EXPECT_TRUE(test::Eventually([&] { return Read(port, token) == 401; }));
    const HttpReply refused = As(port, token, "GET", "/x/get_crr_ev?" + test::UrlEncode("{}"));
    EXPECT_EQ(refused.status, 401);
    EXPECT_EQ(refused.Header("WWW-Authenticate"), "Bearer error=\"invalid_token\"") << "the front end's cue to log in";
    EXPECT_EQ(Write(port, token, user), 401) << "nothing is written as him";
    EXPECT_EQ(As(port, token, "GET", "/x/web_rights?" + test::UrlEncode("{}")).status, 401);
    EXPECT_EQ(Read(port, others), 200) << "another user's session stays";
    EXPECT_EQ(Write(port, others, other), 200);
  }
  // A user whose rights changed gets a token with the new ones at his next login.
  const int user = NewUser("nowe-prawa");
  Change("UPDATE KP_USERS SET u2 = 1 WHERE id = " + std::to_string(user));
  EXPECT_EQ(Read(port, Login(port, "nowe-prawa")), 200);
}

// A token's user is read once per interval, not per request: many requests at once, of one user,
// cost one reading; each other user costs his own.
TEST_F(WebSessionsEnd, AUserIsReadOncePerIntervalNotPerRequest) {
  TestServer server;  // the interval of the program: a minute
  const uint16_t port = server.port();
  NewUser("raz");
  NewUser("dwa");
  const std::string first = Login(port, "raz");
  const std::string second = Login(port, "dwa");
  const uint64_t before = server.server().LiveWebSessions().Reads();
  std::atomic<int> refused{0};
  std::vector<std::thread> clients;
  for (int t = 0; t < 6; ++t) {
    clients.emplace_back([&] {
      for (int i = 0; i < 5; ++i)
        if (Read(port, first) != 200) ++refused;
    });
  }
  for (std::thread& c : clients) c.join();
  EXPECT_EQ(refused, 0);
  EXPECT_EQ(server.server().LiveWebSessions().Reads(), before + 1);
  EXPECT_EQ(Read(port, second), 200);
  EXPECT_EQ(server.server().LiveWebSessions().Reads(), before + 2);
  // Requests without a token, the mobile application's, never read a user.
  EXPECT_EQ(test::Get(port, "/x/get_crr_ev?" + test::UrlEncode("{}")).status, 200);
  EXPECT_EQ(server.server().LiveWebSessions().Reads(), before + 2);
}

// A logout ends that token on the instance that took it at once, and on another instance on the
// same database within its interval; the user's other sessions, and the logout's own rules.
TEST_F(WebSessionsEnd, LogoutEndsTheTokenOnEveryInstance) {
  TestServer first;  // a minute: what it sees at once, it was told itself
  std::unique_ptr<TestServer> second(Quick());
  const int user = NewUser("wyloguj");
  const std::string token = Login(first.port(), "wyloguj");
  // Logins within one second get the same token: the other tab logs in a second later.
  std::string other_tab;
  ASSERT_TRUE(test::Eventually([&] { return (other_tab = Login(first.port(), "wyloguj")) != token; }));
  ASSERT_EQ(Read(first.port(), token), 200);
  ASSERT_EQ(Read(second->port(), token), 200);

  EXPECT_EQ(Logout(first.port(), token, "GET").status, 405) << "never by a link";
  EXPECT_EQ(Read(first.port(), token), 200);
  const HttpReply logout = Logout(first.port(), token);
  EXPECT_EQ(logout.status, 200);
  EXPECT_EQ(logout.body, "{\"ended\":true}");
  EXPECT_EQ(Read(first.port(), token), 401);
  EXPECT_EQ(Write(first.port(), token, user), 401);
  EXPECT_TRUE(test::Eventually([&] { return Read(second->port(), token) == 401; }));
  EXPECT_EQ(Write(second->port(), token, user), 401);
  EXPECT_EQ(Logout(second->port(), token).status, 401) << "ended already";

  // The same user's other session is his own to end.
  EXPECT_EQ(Read(first.port(), other_tab), 200);
  EXPECT_EQ(Write(second->port(), other_tab, user), 200);
  // A logout needs a valid token.
  EXPECT_EQ(Logout(first.port(), "").status, 401);
  EXPECT_EQ(Logout(first.port(), other_tab + "x").status, 401);
  // A new instance, which has read nothing yet, refuses the ended token too.
  TestServer third;
  EXPECT_EQ(Read(third.port(), token), 401);
  EXPECT_EQ(Read(third.port(), other_tab), 200);

  // The database keeps a hash of the signature, never the token.
  auto db = plant_->Connect();
  db::Transaction tr(*db);
  db::Query q(*db, tr);
  q.SetSQL("SELECT TOKEN_HASH, EXPIRES_AT FROM ZEN_ENDED_SESSIONS WHERE USER_ID = :id");
  q.ParamByName("id").AsInteger(user);
  q.ExecQuery();
  ASSERT_FALSE(q.Eof());
  EXPECT_EQ(q.Fields(0).AsString(), LiveSessions::TokenHash(token));
  EXPECT_EQ(token.find(q.Fields(0).AsString()), std::string::npos);
  EXPECT_EQ(q.Fields(1).AsInt64(), Sessions().Verify(token)->expires) << "kept while the token would live";
  q.Next();
  EXPECT_TRUE(q.Eof()) << "one row for one logout";
}

// The rows of tokens past their expiry go with a later logout; rows still needed stay.
TEST_F(WebSessionsEnd, EndedRowsGoOnceTheirTokensWouldHaveExpired) {
  const int user = NewUser("stare");
  Change("INSERT INTO ZEN_ENDED_SESSIONS (USER_ID, TOKEN_HASH, EXPIRES_AT, ENDED_AT) VALUES (" +
         std::to_string(user) + ", 'dawno', 1000, CURRENT_TIMESTAMP)");
  TestServer server;  // a new instance cleans up at its first logout
  EXPECT_EQ(Logout(server.port(), Login(server.port(), "stare")).status, 200);
  auto db = plant_->Connect();
  db::Transaction tr(*db);
  db::Query q(*db, tr);
  q.SetSQL("SELECT TOKEN_HASH FROM ZEN_ENDED_SESSIONS WHERE USER_ID = :id");
  q.ParamByName("id").AsInteger(user);
  q.ExecQuery();
  ASSERT_FALSE(q.Eof());
  EXPECT_NE(q.Fields(0).AsString(), "dawno");
  q.Next();
  EXPECT_TRUE(q.Eof());
}

// The program's output and exit status.
struct ProgramRun {
  int status = -1;
  std::string output;
};

ProgramRun Program(const std::string& home, const std::string& args) {
  ProgramRun run;
  FILE* pipe = ::popen(("'" ZEN_SERVER_BINARY "' --home '" + home + "' " + args + " 2>&1").c_str(), "r");
  if (!pipe) return run;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe)) run.output += buffer;
  const int status = ::pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// "zentavo-server --end-sessions <user>" ends every token that user holds, on a running instance
// within its interval and on a new one at once, and no other user's; he may log in again.
TEST_F(WebSessionsEnd, EndSessionsOfTheProgramEndsOneUsersTokensOnly) {
  test::TempDir home;
  {
    const db::ConnectParams& params = plant_->params();
    std::ofstream(home.path() / "serwer.ini") << "[sql]\nbaza=" << plant_->prefix() << "\nuser=" << params.user
                                              << "\npassword=" << params.password << "\n[web]\nsession_hours=12\n";
  }
  std::unique_ptr<TestServer> server(Quick());
  const uint16_t port = server->port();
  const int lost = NewUser("zgubiony");
  const int kept = NewUser("zostaje");
  const std::string phone = Login(port, "zgubiony");
  const std::string tablet = Login(port, "zgubiony");
  const std::string others = Login(port, "zostaje");
  for (const std::string* token : {&phone, &tablet, &others}) ASSERT_EQ(Read(port, *token), 200);

  const ProgramRun ended = Program(home.path().string(), "--end-sessions " + std::to_string(lost));
  ASSERT_EQ(ended.status, 0) << ended.output;
  EXPECT_NE(ended.output.find("user " + std::to_string(lost)), std::string::npos) << ended.output;

  EXPECT_TRUE(test::Eventually([&] { return Read(port, phone) == 401 && Read(port, tablet) == 401; }));
  EXPECT_EQ(Write(port, phone, lost), 401);
  EXPECT_EQ(Read(port, others), 200);
  EXPECT_EQ(Write(port, others, kept), 200);
  TestServer fresh;
  EXPECT_EQ(Read(fresh.port(), tablet), 401);
  EXPECT_EQ(Read(fresh.port(), others), 200);
  // A login after the ending is a new session (its token expires after the ending's bound once
  // the clock has passed the second of the ending).
  EXPECT_TRUE(test::Eventually([&] { return Read(port, Login(port, "zgubiony")) == 200; }));

  // Ending again reaches as far; a user who does not exist is said so, and nothing is written.
  EXPECT_EQ(Program(home.path().string(), "--end-sessions " + std::to_string(lost)).status, 0);
  const ProgramRun nobody = Program(home.path().string(), "--end-sessions 999999");
  EXPECT_EQ(nobody.status, 1);
  EXPECT_NE(nobody.output.find("no user 999999"), std::string::npos) << nobody.output;
  auto db = plant_->Connect();
  db::Transaction tr(*db);
  db::Query q(*db, tr);
  q.SetSQL("SELECT COUNT(*) FROM ZEN_ENDED_SESSIONS WHERE USER_ID IN (999999, :kept)");
  q.ParamByName("kept").AsInteger(kept);
  q.ExecQuery();
  EXPECT_EQ(q.Fields(0).AsInteger(), 0);
  EXPECT_NE(Program(home.path().string(), "--end-sessions 0").status, 0) << "no such id";
}

// A wall screen's display link stands as long as its maker does: not his tab, so his logout
// leaves it; a change of his rights ends it.
TEST_F(WebSessionsEnd, ADisplayLinkEndsWithItsMakersStanding) {
  std::unique_ptr<TestServer> server(Quick());
  const uint16_t port = server->port();
  const int user = NewUser("tablica");
  const std::string token = Login(port, "tablica");
  const std::string display = MakeDisplay(port, token);
  ASSERT_FALSE(display.empty());
  EXPECT_EQ(DisplayTicket(port, display), 200);
  EXPECT_EQ(Read(port, display), 401) << "no session";
  ASSERT_EQ(Logout(port, token).status, 200);
  EXPECT_EQ(DisplayTicket(port, display), 200) << "his logout ends his tab's session, not the screen's";
  Change("UPDATE KP_USERS SET u3 = 0 WHERE id = " + std::to_string(user));
  EXPECT_TRUE(test::Eventually([&] { return DisplayTicket(port, display) == 401; }));
}

// --end-sessions also ends the display links its user made (they live for a year, far past the
// row that ends his sessions), and not a link he makes afterwards nor another user's.
TEST_F(WebSessionsEnd, EndSessionsEndsTheDisplayLinksHeMadeBefore) {
  test::TempDir home;
  {
    const db::ConnectParams& params = plant_->params();
    std::ofstream(home.path() / "serwer.ini") << "[sql]\nbaza=" << plant_->prefix() << "\nuser=" << params.user
                                              << "\npassword=" << params.password << "\n";
  }
  std::unique_ptr<TestServer> server(Quick());
  const uint16_t port = server->port();
  const int lost = NewUser("ekran-zgubiony");
  NewUser("ekran-zostaje");
  const std::string before = MakeDisplay(port, Login(port, "ekran-zgubiony"));
  const std::string others = MakeDisplay(port, Login(port, "ekran-zostaje"));
  ASSERT_EQ(DisplayTicket(port, before), 200);

  const ProgramRun ended = Program(home.path().string(), "--end-sessions " + std::to_string(lost));
  ASSERT_EQ(ended.status, 0) << ended.output;
  EXPECT_NE(ended.output.find("display links"), std::string::npos) << ended.output;
  EXPECT_TRUE(test::Eventually([&] { return DisplayTicket(port, before) == 401; }));
  EXPECT_EQ(DisplayTicket(port, others), 200);
  TestServer fresh;
  EXPECT_EQ(DisplayTicket(fresh.port(), before), 401);
  // A link made after the ending (once the clock has passed its second, as his new login) works.
  ASSERT_TRUE(test::Eventually([&] { return Read(port, Login(port, "ekran-zgubiony")) == 200; }));
  EXPECT_EQ(DisplayTicket(port, MakeDisplay(port, Login(port, "ekran-zgubiony"))), 200);
}

// A live stream, opened as the front end opens it: a ticket with the session, then the stream.
class OpenStream {
 public:
  OpenStream(uint16_t port, const std::string& token) : connection_(port) {
    connection_.Send(test::RequestText("GET", test::StreamTarget(port, token)));
    EXPECT_TRUE(ReadUntilEnd(5000, "retry: 2000\n\n")) << text_;
  }
  // True when the server closed it within `ms`.
  bool Ends(int ms) { return !ReadUntilEnd(ms, {}); }

 private:
  // Reads until `what` came (true), the connection ended (false) or `ms` passed (true when
  // nothing was awaited).
  bool ReadUntilEnd(int ms, std::string_view what) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (what.empty() || text_.find(what) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return what.empty();
      pollfd p{connection_.fd(), POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buffer[4096];
      const ssize_t n = ::recv(connection_.fd(), buffer, sizeof buffer, 0);
      if (n <= 0) return false;
      text_.append(buffer, static_cast<size_t>(n));
    }
    return true;
  }

  test::HttpConnection connection_;
  std::string text_;
};

// A live stream ends with the session it was opened for: at once on its logout, within the
// review interval when its user is deactivated or his sessions are ended elsewhere; another
// user's stream stays open.
TEST_F(WebSessionsEnd, AStreamEndsWithTheSessionItWasOpenedFor) {
  std::unique_ptr<TestServer> server(Quick());
  const uint16_t port = server->port();
  const int deactivated = NewUser("strumien-blokada");
  NewUser("strumien-wylogowany");
  NewUser("strumien-zostaje");
  const std::string logged_out = Login(port, "strumien-wylogowany");
  OpenStream of_logged_out(port, logged_out);
  OpenStream of_deactivated(port, Login(port, "strumien-blokada"));
  OpenStream of_other(port, Login(port, "strumien-zostaje"));
  // A stream joins the registry once its head is out, which a busy machine may do after the
  // client has read the head.
  ASSERT_TRUE(test::Eventually([&] { return server->server().OpenStreams() == 3u; }));

  ASSERT_EQ(Logout(port, logged_out).status, 200);
  EXPECT_TRUE(of_logged_out.Ends(2000)) << "at once on the instance that took the logout";
  Change("UPDATE KP_USERS SET status = 1 WHERE id = " + std::to_string(deactivated));
  EXPECT_TRUE(of_deactivated.Ends(10000));
  EXPECT_FALSE(of_other.Ends(500));
  EXPECT_EQ(server->server().OpenStreams(), 1u);
  EXPECT_EQ(server->server().ListenerStats().streams_released.load(), 2u);
}

}  // namespace
}  // namespace zentavo
