// What the dispatcher and its listener count for the metrics, the 500 answers they report, and the
// answers they hand to the access log, over real HTTP on a loopback port.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "db/firebird.h"
#include "front/http_front.h"
#include "support/eventually.h"
#include "support/http_client.h"
#include "support/http_test_server.h"

namespace zentavo {
namespace {

using test::HttpReply;
using test::TestServer;
using Stats = std::vector<std::pair<int, uint64_t>>;

using test::Eventually;

// Finds a command's row index by its path; a missing path fails the test but returns 0 so the test
// can go on.
size_t Row(HttpFront& server, const std::string& path) {
  const auto& rows = server.Commands();
  for (size_t i = 0; i < rows.size(); ++i)
    if (rows[i].path == path) return i;
  ADD_FAILURE() << "no row " << path;
  return 0;
}

// The error and answer callbacks are invoked by the server, possibly from its own threads, so both
// lists are guarded by one mutex.
struct Observed {
  std::mutex mutex;
  std::vector<std::string> errors;  // "command|message|database|peer"
  std::vector<std::string> answers;  // "peer method path version status bytes"
};

TEST(DispatcherCounts, AnswersByCommandAndStatusErrorsAndTheAccessLogRecords) {
  Observed seen;
  // Adds three commands: one throwing std::runtime_error, one throwing db::Error and one answering
  // 418.
  TestServer server([&](HttpFront& s) {
    s.AddCommand({"/boom", false, nullptr, [](const CommandCall&) -> HttpResponse {
                    throw std::runtime_error("boom");
                  }});
    s.AddCommand({"/dbfail", false, nullptr, [](const CommandCall&) -> HttpResponse {
                    throw db::Error("connection lost to database", false);
                  }});
    s.AddCommand({"/teapot", false, nullptr, [](const CommandCall&) {
                    HttpResponse r = CommandAnswer();
                    r.status = 418;
                    return r;
                  }});
    s.SetErrorObserver([&](const HttpFront::ServerError& e) {
      std::lock_guard<std::mutex> lock(seen.mutex);
      seen.errors.push_back(std::string(e.command) + "|" + std::string(e.message) + "|" +
                            (e.database ? "db" : "-") + "|" + std::string(e.peer));
    });
    s.SetAnswerLog([&](const AnswerRecord& r) {
      std::lock_guard<std::mutex> lock(seen.mutex);
      seen.answers.push_back(std::string(r.peer) + " " + std::string(r.method) + " " + std::string(r.path) + " " +
                             std::string(r.version) + " " + std::to_string(r.status) + " " + std::to_string(r.bytes));
    });
    // With a 4096-byte limit, the 8000-byte POST at 417 is refused with 413.
    HttpLimits limits;
    limits.max_request = 4096;
    s.SetLimits(limits);
  });
  server.AddFile("a.txt", "abc");

  // Three plain GETs plus the one with a token at 407 make the four 200 answers counted for /test.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(server.Get("/x/test").status, 200);
  EXPECT_EQ(server.Get("/x/test?" + test::UrlEncode(R"({"token":"U0VDUkVU"})")).body, "teeeest");
  for (int i = 0; i < 2; ++i) {
    const HttpReply r = server.Get("/x/boom");
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.body, "boom");  // the answer is the one the listener always gave
  }
  EXPECT_EQ(server.Get("/x/dbfail").status, 500);
  EXPECT_EQ(server.Get("/x/teapot").status, 418);
  EXPECT_EQ(server.Get("/a.txt").body, "abc");
  EXPECT_EQ(server.Get("/nothing-here").status, 404);
  const HttpReply large = test::Request(server.port(), "POST", "/x/test", std::string(8000, 'a'), "text/plain");
  EXPECT_EQ(large.status, 413);

  HttpFront& s = server.server();
  // The 413 POST to /x/test is not in this row; it is counted only as a listener rejection at 436.
  EXPECT_EQ(s.StatsOf(Row(s, "/test")).ByStatus(), (Stats{{200, 4}}));
  EXPECT_EQ(s.StatsOf(Row(s, "/boom")).ByStatus(), (Stats{{500, 2}}));
  EXPECT_EQ(s.StatsOf(Row(s, "/boom")).DbErrors(), 0u);
  EXPECT_EQ(s.StatsOf(Row(s, "/dbfail")).ByStatus(), (Stats{{500, 1}}));
  // Only the db::Error handler adds to DbErrors; the runtime_error of /boom does not.
  EXPECT_EQ(s.StatsOf(Row(s, "/dbfail")).DbErrors(), 1u);
  EXPECT_EQ(s.StatsOf(Row(s, "/teapot")).ByStatus(), (Stats{{418, 1}}));
  EXPECT_EQ(s.StatsOf(Row(s, "/get_crr_ev")).ByStatus(), Stats{});
  // Both the file served and the unknown path count as static answers, so OtherStats stays empty.
  EXPECT_EQ(s.StaticStats().ByStatus(), (Stats{{200, 1}, {404, 1}}));
  EXPECT_EQ(s.OtherStats().ByStatus(), Stats{});

  // The buckets are cumulative: they never decrease and the last one equals the four answers.
  const RequestStats::Histogram h = s.StatsOf(Row(s, "/test")).Latency();
  EXPECT_EQ(h.cumulative.back(), 4u);
  for (size_t i = 1; i < h.cumulative.size(); ++i) EXPECT_LE(h.cumulative[i - 1], h.cumulative[i]);
  EXPECT_GE(h.sum_seconds, 0.0);

  EXPECT_EQ(s.ListenerStats().Rejected(413), 1u);
  EXPECT_EQ(s.ListenerStats().Rejected(503), 0u);
  // Waits because connections are counted as closed only after the answers were received.
  EXPECT_TRUE(Eventually([&] { return s.ListenerStats().open.load() == 0; }));
  EXPECT_EQ(s.ReadQueueDepth(), 0u);
  EXPECT_EQ(s.WriteQueueDepth(), 0u);
  EXPECT_EQ(s.InDispatcher(), 0u);

  ASSERT_TRUE(Eventually([&] {
    std::lock_guard<std::mutex> lock(seen.mutex);
    // 4 test + 2 boom + 1 dbfail + 1 teapot + 1 file + 1 not found + 1 rejected POST = 11 records.
    return seen.answers.size() == 11;
  }));
  std::lock_guard<std::mutex> lock(seen.mutex);
  // Only 500 answers reach the error observer, so the 418 and 413 are absent; only the db::Error
  // is marked "db".
  EXPECT_EQ(seen.errors, (std::vector<std::string>{"boom|boom|-|127.0.0.1", "boom|boom|-|127.0.0.1",
                                                   "dbfail|connection lost to database|db|127.0.0.1"}));
  // Sorted so the comparison does not depend on the order in which the log callbacks ran.
  std::sort(seen.answers.begin(), seen.answers.end());
  // The last number is the body size: 3 for "abc", 4 for "boom", 7 for "teeeest", 27 for the db
  // message, 0 for 418 and 413.
  const std::vector<std::string> expected = {
      "127.0.0.1 GET /a.txt HTTP/1.1 200 3",      "127.0.0.1 GET /nothing-here HTTP/1.1 404 40",
      "127.0.0.1 GET /x/boom HTTP/1.1 500 4",     "127.0.0.1 GET /x/boom HTTP/1.1 500 4",
      "127.0.0.1 GET /x/dbfail HTTP/1.1 500 27",  "127.0.0.1 GET /x/teapot HTTP/1.1 418 0",
      "127.0.0.1 GET /x/test HTTP/1.1 200 7",     "127.0.0.1 GET /x/test HTTP/1.1 200 7",
      "127.0.0.1 GET /x/test HTTP/1.1 200 7",     "127.0.0.1 GET /x/test HTTP/1.1 200 7",
      "127.0.0.1 POST /x/test HTTP/1.1 413 0",
  };
  EXPECT_EQ(seen.answers, expected);
}

// While test_crash is set, command and file requests both get 404 and are counted only in
// OtherStats.
TEST(DispatcherCounts, TheCrashTestSwitchIsCountedApart) {
  TestServer server;
  server.counters().test_crash = true;
  EXPECT_EQ(server.Get("/x/test").status, 404);
  EXPECT_EQ(server.Get("/index.html").status, 404);
  server.counters().test_crash = false;
  EXPECT_EQ(server.Get("/x/test").status, 200);
  EXPECT_EQ(server.server().OtherStats().ByStatus(), (Stats{{404, 2}}));
  EXPECT_EQ(server.counters().get.load(), 1);  // the request counter of the window is untouched
}

}  // namespace
}  // namespace zentavo
