// The real program as the people who run it see it: metrics that count exactly the requests sent,
// the health check, the access log, and the error lines on standard error while a database on a
// Firebird server is shut down and brought back.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>
#include <memory>
#include <regex>
#include <sstream>
#include <thread>

#include "common/base64.h"
#include "console_support.h"
#include "db/firebird.h"
#include "db/limbo_recovery.h"
#include "events/plant_schema.h"
#include "support/http_client.h"
#include "support/metrics_text.h"

namespace zentavo::test {
namespace {

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string MetricsSettings(uint16_t metrics_port) { return "\n[metrics]\nport=" + std::to_string(metrics_port) + "\n"; }

TEST(Operations, MetricsCountAKnownMixExactlyAndTheAccessLogLeavesQueriesOut) {
  ProgramHome home;
  const uint16_t port = FreePort();
  const uint16_t metrics_port = FreePort();
  home.WriteSettings(port, home.plant().prefix(), 0, MetricsSettings(metrics_port),
                     "max_request=4096\naccess_log=access.log\n");
  HeadlessProgram program(home);
  ASSERT_TRUE(WaitUntil([&] { return Contains(program.Out(), "LANG:"); })) << program.Out() << program.Err();

  // The mix: 6 x /test (one with a login token in its query), 3 x /test_blow, 2 readable and 2
  // unreadable asset lists, 1 missing file, 1 failed login, 1 method that is not dispatched, 1
  // request too large.
  const std::string secret = "U0VDUkVUX1RPS0VO";
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Get(port, "/x/test").status, 200);
  EXPECT_EQ(Get(port, "/x/test?" + UrlEncode(R"({"token":")" + secret + R"("})")).status, 200);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Get(port, "/x/test_blow").status, 200);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(Get(port, "/x/get_asset_list?" + UrlEncode("{}")).status, 200);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(Get(port, "/x/get_asset_list?not%20json").status, 400);
  EXPECT_EQ(Get(port, "/no-such-file.txt").status, 404);
  EXPECT_EQ(Get(port, "/x/zel_login_a?" + UrlEncode(R"({"token":"eHl6"})")).status, 200);  // nobody's password
  EXPECT_EQ(Request(port, "PUT", "/x/test").status, 200);
  EXPECT_EQ(Request(port, "POST", "/x/test", std::string(8000, 'a'), "text/plain").status, 413);

  const HttpReply scrape = Get(metrics_port, "/metrics");
  ASSERT_EQ(scrape.status, 200);
  EXPECT_EQ(scrape.Header("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
  const MetricsText m(scrape.body);
  ASSERT_EQ(m.error(), "") << scrape.body;

  EXPECT_EQ(m.Type("zentavo_http_requests_total"), "counter");
  const std::string requests = "zentavo_http_requests_total";
  EXPECT_EQ(m.Value(requests, {{"command", "test"}, {"code", "200"}}), 6);
  EXPECT_EQ(m.Value(requests, {{"command", "test_blow"}, {"code", "200"}}), 3);
  EXPECT_EQ(m.Value(requests, {{"command", "get_asset_list"}, {"code", "200"}}), 2);
  EXPECT_EQ(m.Value(requests, {{"command", "get_asset_list"}, {"code", "400"}}), 2);
  EXPECT_EQ(m.Value(requests, {{"command", "static"}, {"code", "404"}}), 1);
  EXPECT_EQ(m.Value(requests, {{"command", "zel_login_a"}, {"code", "200"}}), 1);
  EXPECT_EQ(m.Sum(requests), 15);  // nothing else was dispatched
  EXPECT_EQ(m.Value("zentavo_login_failures_total"), 1);
  EXPECT_EQ(m.Value("zentavo_login_throttled_total"), 0);

  EXPECT_EQ(m.Type("zentavo_http_request_duration_seconds"), "histogram");
  const std::string latency = "zentavo_http_request_duration_seconds";
  EXPECT_EQ(m.Value(latency + "_count", {{"command", "test"}}), 6);
  EXPECT_EQ(m.Value(latency + "_bucket", {{"command", "test"}, {"le", "+Inf"}}), 6);
  EXPECT_EQ(m.Value(latency + "_count", {{"command", "get_crr_ev"}}), 0);
  EXPECT_EQ(m.Sum(latency + "_count"), 15);

  EXPECT_EQ(m.Value("zentavo_http_rejected_requests_total", {{"code", "413"}}), 1);
  EXPECT_EQ(m.Sum("zentavo_http_rejected_requests_total"), 1);
  EXPECT_EQ(m.Value("zentavo_http_refused_connections_total"), 0);
  EXPECT_EQ(m.Value("zentavo_http_client_refused_connections_total"), 0);
  EXPECT_EQ(m.Value("zentavo_http_idle_connections_closed_total"), 0);
  EXPECT_EQ(m.Value("zentavo_http_client_rejected_requests_total"), 0);
  EXPECT_TRUE(m.Value("zentavo_http_open_connections"));
  EXPECT_EQ(m.Value("zentavo_queue_requests", {{"queue", "read"}}), 0);
  EXPECT_EQ(m.Value("zentavo_queue_requests", {{"queue", "write"}}), 0);
  EXPECT_EQ(m.Value("zentavo_dispatcher_requests"), 0);
  EXPECT_EQ(m.Sum("zentavo_database_errors_total"), 0);
  EXPECT_EQ(m.Value("zentavo_crash_test_enabled"), 0);

  // Two asset lists in a row: the second finds the first one's attachment and statements warm.
  EXPECT_GE(m.Value("zentavo_db_attachments_opened_total", {{"database", "main"}}).value_or(0), 1);
  EXPECT_EQ(m.Value("zentavo_db_attachments", {{"database", "main"}, {"state", "in_use"}}), 0);
  EXPECT_GE(m.Value("zentavo_db_attachments", {{"database", "main"}, {"state", "idle"}}).value_or(0), 1);
  EXPECT_EQ(m.Value("zentavo_db_attachments_lost_total", {{"database", "main"}}), 0);
  EXPECT_GE(m.Value("zentavo_db_statement_cache_misses_total").value_or(0), 1);
  EXPECT_GE(m.Value("zentavo_db_statement_cache_hits_total").value_or(0), 1);
  EXPECT_EQ(m.Value("zentavo_database_up", {{"database", "main"}}), 1);
  EXPECT_EQ(m.Value("zentavo_database_up", {{"database", "photo"}}), 1);

  EXPECT_EQ(m.Value("zentavo_build_info", {{"version", ZEN_VERSION}}), 1);
  EXPECT_GT(m.Value("process_resident_memory_bytes").value_or(0), 1e6);
  EXPECT_GT(m.Value("process_open_fds").value_or(0), 3);
  EXPECT_GE(m.Value("process_threads").value_or(0), 9);  // eight workers and the main thread
  EXPECT_GT(m.Value("process_start_time_seconds").value_or(0), 1.6e9);

  // The health check, and nothing else on that listener.
  const HttpReply health = Get(metrics_port, "/health");
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(health.body, "main: ok\nphoto: ok\n");
  EXPECT_EQ(Get(metrics_port, "/x/test").status, 404);
  EXPECT_EQ(Get(port, "/metrics").body, "<H1>ERROR</H1>brak pliku : /metrics");  // not on the clients' port

  // One access-log line per answer (the mix and the request for /metrics above), the query string
  // never among them.
  std::vector<std::string> log;
  ASSERT_TRUE(WaitUntil([&] { return (log = Lines(ReadText(home / "access.log"))).size() == 18; }))
      << ReadText(home / "access.log");
  const std::regex common(
      R"(^127\.0\.0\.1 - - \[\d\d/[A-Z][a-z]{2}/\d{4}:\d\d:\d\d:\d\d [+-]\d{4}\] "(GET|PUT|POST) /[^ ?"]* HTTP/1\.1" \d{3} (\d+|-) \d+\.\d{6}$)");
  for (const std::string& line : log) {
    EXPECT_TRUE(std::regex_match(line, common)) << line;
    EXPECT_FALSE(Contains(line, secret)) << line;
    EXPECT_FALSE(Contains(line, "json")) << line;
    EXPECT_FALSE(Contains(line, "eHl6")) << line;
  }
  int tests = 0;
  for (const std::string& line : log) tests += Contains(line, "\"GET /x/test HTTP/1.1\" 200 7 ");
  EXPECT_EQ(tests, 6);
  bool large = false;
  for (const std::string& line : log) large = large || Contains(line, "\"POST /x/test HTTP/1.1\" 413 - ");
  EXPECT_TRUE(large);

  program.Signal(SIGTERM);
  EXPECT_EQ(program.Wait(), 0);
  EXPECT_FALSE(Contains(program.Err(), secret));
  EXPECT_FALSE(Contains(program.Out(), secret));
}

// A change watch that cannot read its tables stops the live updates of every stream: one error
// line says so, and the health check fails while it lasts.
TEST(Operations, AChangeWatchThatFailsIsAnErrorLineAndFailsTheHealthCheck) {
  ProgramHome home;
  home.plant().ConnectMain()->ExecuteImmediate("drop table KP_FR");
  // A user for the web session that a stream needs.
  home.plant().ConnectMain()->ExecuteImmediate(
      "insert into KP_USERS (nazwisko, imie, pass, u1) values ('Strumień', 'Test', 'strumien', 1)");
  const uint16_t port = FreePort();
  const uint16_t metrics_port = FreePort();
  home.WriteSettings(port, home.plant().prefix(), 0, MetricsSettings(metrics_port));
  HeadlessProgram program(home);
  ASSERT_TRUE(WaitUntil([&] { return Contains(program.Out(), "LANG:"); })) << program.Out() << program.Err();
  // No stream, no watch: healthy (once the first attachment, slow on a busy machine, is made).
  ASSERT_TRUE(WaitUntil([&] { return Get(metrics_port, "/health").status == 200; })) << Get(metrics_port, "/health").body;

  // A stream needs a ticket of a session.
  const HttpReply login =
      SendRaw(port, RequestText("POST", "/x/web_login", UrlEncode("{\"token\":\"" + Base64Encode("strumien") + "\"}"),
                                "application/x-www-form-urlencoded"));
  const size_t at = login.body.find("\"token\":\"");
  ASSERT_NE(at, std::string::npos) << login.status << " " << login.body;
  const std::string target = StreamTarget(port, login.body.substr(at + 9, login.body.find('"', at + 9) - at - 9));
  ASSERT_NE(target, "");
  HttpConnection stream(port);
  ASSERT_TRUE(stream.Send(RequestText("GET", target)));
  HttpReply health;
  ASSERT_TRUE(WaitUntil([&] { return Contains((health = Get(metrics_port, "/health")).body, "change watch: "); }))
      << health.body;
  EXPECT_EQ(health.status, 503);
  EXPECT_TRUE(Contains(health.body, "KP_FR")) << health.body;
  ASSERT_TRUE(WaitUntil([&] { return Contains(program.Err(), "change watch fails, live updates stop: "); }))
      << program.Err();
  // Said once, not once a second.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  size_t said = 0;
  for (const std::string& line : Lines(program.Err())) said += Contains(line, "change watch fails");
  EXPECT_EQ(said, 1u) << program.Err();

  program.Signal(SIGTERM);
  EXPECT_EQ(program.Wait(), 0);
}

TEST(Operations, ANumberOfAnswersOf500AndADatabaseShutDownAndBackMakeFewLines) {
  const char* host = std::getenv("ZEN_FB_SERVER");
  const char* password = std::getenv("ZEN_FB_PASSWORD");
  if (!host || !password || !*host) GTEST_SKIP() << "no Firebird server in this run";
  TempDir dir;
  chmod(dir.path().c_str(), 0777);  // the Firebird server may run as another user
  const std::string baza = std::string(host) + ":" + dir.path().string() + "/";
  CreatePlantDatabases(baza, false, db::ConnectParams{"SYSDBA", password, "UTF8"});

  ProgramHome home;
  const uint16_t port = FreePort();
  const uint16_t metrics_port = FreePort();
  home.WriteSettings(port, baza, 0, MetricsSettings(metrics_port));
  WriteFile(home.dir() / "sql_key.ini",
            "[sql_key]\nuse_key=1\nkey=" + Base64Encode(std::string("SYSDBA$") + password) + "\n");
  HeadlessProgram program(home);
  ASSERT_TRUE(WaitUntil([&] { return Contains(program.Out(), "LANG:"); })) << program.Out() << program.Err();
  // The first probes may come while the start-up work (the recovery pass of photo commits) still
  // holds the databases busy on a loaded machine: healthy once they are done.
  ASSERT_TRUE(WaitUntil([&] { return Get(metrics_port, "/health").status == 200; })) << Get(metrics_port, "/health").body;

  const std::string gfix = std::string("gfix -user SYSDBA -password '") + password + "' ";
  const std::string main_file = baza + kMainDatabaseFile;
  ASSERT_EQ(std::system((gfix + "-shut full -force 0 " + main_file).c_str()), 0);

  const HttpReply down = Get(metrics_port, "/health");
  EXPECT_EQ(down.status, 503);
  EXPECT_TRUE(Contains(down.body, "main: ")) << down.body;
  EXPECT_FALSE(Contains(down.body, "main: ok")) << down.body;
  EXPECT_TRUE(Contains(down.body, "photo: ok\n")) << down.body;

  // Twenty failing requests (their query names a token) make a line a second at most, and the
  // lines count every answer: a line for itself and those it says were left out.
  const std::string secret = "U0VDUkVUX1RPS0VO";
  const int failing = 20;
  for (int i = 0; i < failing; ++i)
    EXPECT_EQ(Get(port, "/x/get_asset_list?" + UrlEncode(R"({"token":")" + secret + R"("})")).status, 500);
  const std::regex answer_line(R"(^\S+ 500 (\S+) get_asset_list: .*?(?: \[(\d+) more left out\])?$)");
  auto counted = [&](int* lines) {
    int total = 0;
    *lines = 0;
    for (const std::string& line : Lines(program.Err())) {
      std::smatch m;
      if (!std::regex_match(line, m, answer_line)) continue;
      ++*lines;
      total += (m[1] == "-" ? 0 : 1) + (m[2].matched ? std::stoi(m[2]) : 0);
    }
    return total;
  };
  int lines = 0;
  EXPECT_TRUE(WaitUntil([&] { return counted(&lines) == failing; })) << program.Err();
  EXPECT_LT(lines, failing) << program.Err();
  EXPECT_FALSE(Contains(program.Err(), secret));

  auto occurrences = [&](const std::string& text) {
    int n = 0;
    for (const std::string& line : Lines(program.Err())) n += Contains(line, text);
    return n;
  };
  EXPECT_TRUE(WaitUntil([&] { return occurrences("database main does not answer: ") == 1; })) << program.Err();

  const MetricsText m(Get(metrics_port, "/metrics").body);
  ASSERT_EQ(m.error(), "");
  EXPECT_EQ(m.Value("zentavo_database_up", {{"database", "main"}}), 0);
  EXPECT_EQ(m.Value("zentavo_database_up", {{"database", "photo"}}), 1);
  EXPECT_EQ(m.Value("zentavo_http_requests_total", {{"command", "get_asset_list"}, {"code", "500"}}), failing);
  EXPECT_EQ(m.Value("zentavo_database_errors_total", {{"command", "get_asset_list"}}), failing);

  ASSERT_EQ(std::system((gfix + "-online " + main_file).c_str()), 0);
  EXPECT_TRUE(WaitUntil([&] { return Get(metrics_port, "/health").status == 200; }));
  EXPECT_TRUE(WaitUntil([&] { return occurrences("database main answers again") == 1; })) << program.Err();
  EXPECT_EQ(Get(port, "/x/get_asset_list?" + UrlEncode("{}")).status, 200);
  EXPECT_EQ(occurrences("database main does not answer: "), 1);
  EXPECT_EQ(occurrences("database photo"), 0);

  program.Signal(SIGTERM);
  EXPECT_EQ(program.Wait(), 0);
}

// The caps per client as serwer.ini sets them, with a trusted proxy, seen where the people who run
// the server see them: in the metrics.
TEST(Operations, TheCapsPerClientComeFromTheSettingsAndSpareATrustedProxy) {
  ProgramHome home;
  const uint16_t port = FreePort();
  const uint16_t metrics_port = FreePort();
  home.WriteSettings(port, home.plant().prefix(), 0, MetricsSettings(metrics_port),
                     "max_connections_per_client=3\nmax_buffered_per_client=100000\ntrusted_proxies=127.0.0.4\n");
  HeadlessProgram program(home);
  ASSERT_TRUE(WaitUntil([&] { return Contains(program.Out(), "LANG:"); })) << program.Out() << program.Err();
  const auto metric = [&](const std::string& name) {
    const MetricsText m(Get(metrics_port, "/metrics").body);
    return m.Value(name).value_or(-1);
  };
  const auto hold = [&](const char* source, const std::string& head) {
    auto connection = std::make_unique<HttpConnection>(port, source);
    EXPECT_TRUE(connection->Send(head)) << source;
    return connection;
  };
  const std::string unfinished = "GET /x/test HTTP/1.1\r\nHost: localhost\r\nX-Unfinished: ";

  // Four idle sockets of one client: the fourth is closed. Four of the proxy: none is.
  std::vector<std::unique_ptr<HttpConnection>> client, proxy;
  for (int i = 0; i < 4; ++i) client.push_back(hold("127.0.0.2", unfinished));
  for (int i = 0; i < 4; ++i) proxy.push_back(hold("127.0.0.4", unfinished));
  ASSERT_TRUE(WaitUntil([&] { return metric("zentavo_http_client_refused_connections_total") == 1; }));
  EXPECT_EQ(SendRaw(port, RequestText("GET", "/x/test"), "127.0.0.4").body, "teeeest");
  EXPECT_EQ(SendRaw(port, RequestText("GET", "/x/test"), "127.0.0.3").body, "teeeest");

  // A photo of 80,000 bytes that its client (named by the proxy) does not finish: the next body of
  // that client is refused, one of another client is not.
  const auto photo_head = [](uint64_t length, const std::string& client) {
    return "POST /x/fr_upload HTTP/1.1\r\nHost: localhost\r\nX-Forwarded-For: " + client +
           "\r\nContent-Type: image/jpeg\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
  };
  const auto held = hold("127.0.0.4", photo_head(80000, "10.0.0.1"));
  ASSERT_TRUE(WaitUntil([&] { return metric("zentavo_http_buffered_request_bytes") == 80000; }));
  EXPECT_EQ(SendRaw(port, photo_head(30000, "10.0.0.1"), "127.0.0.4").status, 503);
  const HttpReply other = SendRaw(port, photo_head(30000, "10.0.0.2") + std::string(30000, 'x'), "127.0.0.4");
  EXPECT_EQ(other.status, 200);
  EXPECT_EQ(other.body, "not JPG or too big size file");
  EXPECT_EQ(metric("zentavo_http_client_rejected_requests_total"), 1);
  EXPECT_EQ(metric("zentavo_http_client_refused_connections_total"), 1);

  program.Signal(SIGTERM);
  EXPECT_EQ(program.Wait(), 0);
}

// A photo commit left in limbo before the start (the photo database cut under it with both parts
// prepared): the program settles it at start, says so on standard error and counts it.
TEST(Operations, APhotoCommitLeftInLimboIsSettledAtStartAndCounted) {
  const char* host = std::getenv("ZEN_FB_SERVER");
  const char* password = std::getenv("ZEN_FB_PASSWORD");
  if (!host || !password || !*host) GTEST_SKIP() << "no Firebird server in this run";
  TempDir dir;
  chmod(dir.path().c_str(), 0777);  // the Firebird server may run as another user
  const std::string baza = std::string(host) + ":" + dir.path().string() + "/";
  const db::ConnectParams params{"SYSDBA", password, "UTF8"};
  CreatePlantDatabases(baza, false, params);
  const std::string gfix = std::string("gfix -user SYSDBA -password '") + password + "' ";
  {
    db::Database foto(params), main(params);
    foto.SetDatabaseName(baza + kFotoDatabaseFile);
    main.SetDatabaseName(baza + kMainDatabaseFile);
    foto.Connect();
    main.Connect();
    db::Transaction tr({foto, main});
    db::Query photo(foto, tr), reg(main, tr);
    photo.SetSQL("insert into FOTOG (orgfilename, fsize) values ('FRP', 0) returning id");
    photo.ExecQuery();
    reg.SetSQL("insert into KP_FR (fid, fn, fs) values (:fid, '', 0)");
    reg.ParamByName("fid").AsInteger(photo.Fields(0).AsInteger());
    reg.ExecQuery();
    db::Transaction::SetCommitStepHook([&](db::Transaction::CommitStep step) {
      if (step != db::Transaction::CommitStep::prepared) return;
      EXPECT_EQ(std::system((gfix + "-shut full -force 0 " + baza + kFotoDatabaseFile).c_str()), 0);
      EXPECT_EQ(std::system((gfix + "-online " + baza + kFotoDatabaseFile).c_str()), 0);
    });
    EXPECT_THROW(tr.Commit(), db::Error);
    db::Transaction::SetCommitStepHook({});
  }
  ASSERT_EQ(db::ListLimboTransactions(baza + kMainDatabaseFile, params).size(), 1u);

  ProgramHome home;
  const uint16_t port = FreePort();
  const uint16_t metrics_port = FreePort();
  home.WriteSettings(port, baza, 0, MetricsSettings(metrics_port));
  WriteFile(home.dir() / "sql_key.ini",
            "[sql_key]\nuse_key=1\nkey=" + Base64Encode(std::string("SYSDBA$") + password) + "\n");
  HeadlessProgram program(home);
  auto recovered = [&] {
    int n = 0;
    for (const std::string& line : Lines(program.Err())) n += Contains(line, " photo commit recovered: transaction ");
    return n;
  };
  ASSERT_TRUE(WaitUntil([&] { return recovered() == 2; })) << program.Out() << program.Err();
  EXPECT_TRUE(Contains(program.Err(), std::string(kFotoDatabaseFile) + " rolled back (its partner ")) << program.Err();
  EXPECT_TRUE(db::ListLimboTransactions(baza + kMainDatabaseFile, params).empty());
  EXPECT_TRUE(db::ListLimboTransactions(baza + kFotoDatabaseFile, params).empty());

  const MetricsText m(Get(metrics_port, "/metrics").body);
  ASSERT_EQ(m.error(), "");
  EXPECT_EQ(m.Type("zentavo_db_limbo_resolved_total"), "counter");
  for (const char* database : {"photo", "main"}) {
    SCOPED_TRACE(database);
    EXPECT_EQ(m.Value("zentavo_db_limbo_resolved_total", {{"database", database}, {"outcome", "rollback"}}), 1);
    EXPECT_EQ(m.Value("zentavo_db_limbo_resolved_total", {{"database", database}, {"outcome", "commit"}}), 0);
    EXPECT_EQ(m.Value("zentavo_db_limbo_left", {{"database", database}}), 0);
  }
  program.Signal(SIGTERM);
  EXPECT_EQ(program.Wait(), 0);
}

}  // namespace
}  // namespace zentavo::test
