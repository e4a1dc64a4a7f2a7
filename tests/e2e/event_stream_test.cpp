// The live changes over real sockets: many streams on one change watch, a change made by another
// client reaching every stream, the watch's query count, the tickets a stream needs, the stream
// caps (per client and in all) with the requests of others still served, streams closed first
// when the server is full, a client that reads nothing closed within the timeout, the streams of
// one holder closed together, and a stop with streams open.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "events/plant_schema.h"
#include "front/server_metrics.h"
#include "http/http_server.h"
#include "server/web_session.h"
#include "support/db_temp.h"
#include "support/eventually.h"
#include "support/http_client.h"
#include "support/http_plant.h"
#include "support/http_test_server.h"
#include "support/metrics_text.h"

namespace zentavo {
namespace {

using Clock = std::chrono::steady_clock;
using test::HttpConnection;
using test::TempDir;
using test::TestServer;

// A web session of this process (the test servers run in it and share its key).
std::string SessionToken() { return Sessions().Issue(1, std::string(30, '1')); }

// One open stream: the request sent, the bytes read so far.
struct Stream {
  std::unique_ptr<HttpConnection> connection;
  std::string text;

  // `target` "": a stream with a fresh ticket.
  Stream(uint16_t port, const char* source = nullptr, std::string target = "")
      : connection(std::make_unique<HttpConnection>(port, source)) {
    if (target.empty()) target = test::StreamTarget(port, SessionToken());
    connection->Send(test::RequestText("GET", target));
  }
  // Reads whatever comes for `ms`; false when the connection ended.
  bool ReadFor(int ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return true;
      pollfd p{connection->fd(), POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
      char buffer[4096];
      const ssize_t n = ::recv(connection->fd(), buffer, sizeof buffer, 0);
      if (n <= 0) return false;
      text.append(buffer, static_cast<size_t>(n));
    }
  }
  // The status of the answer once its head has come (within `ms`); 0 when none came.
  int Status(int ms) {
    if (!ReadUntil("\r\n\r\n", ms) || text.size() < 12) return 0;
    return std::atoi(text.substr(9, 3).c_str());
  }
  // Reads until `what` has arrived, the connection ends or `ms` pass; true when it arrived.
  bool ReadUntil(std::string_view what, int ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    while (text.find(what) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return false;
      pollfd p{connection->fd(), POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
      char buffer[4096];
      const ssize_t n = ::recv(connection->fd(), buffer, sizeof buffer, 0);
      if (n <= 0) return false;
      text.append(buffer, static_cast<size_t>(n));
    }
    return true;
  }
};

// The loopback address of the `i`th client (127.0.1.1, 127.0.1.2, ...).
std::string ClientAddress(int i) { return "127.0." + std::to_string(1 + i / 250) + "." + std::to_string(1 + i % 250); }

double Metric(const HttpFront& server, const std::string& name,
              const std::map<std::string, std::string>& labels = {}) {
  const test::MetricsText metrics(ServerMetrics(server, "test", nullptr).Text());
  EXPECT_EQ(metrics.error(), "");
  return metrics.Value(name, labels).value_or(-1);
}

// A phone of the plant, from `source`, while others hold streams: 10 of 10 answers and a login.
void ExpectServed(uint16_t port, const char* source) {
  int answered = 0;
  for (int i = 0; i < 10; ++i) answered += test::SendRaw(port, test::RequestText("GET", "/x/test"), source).body == "teeeest";
  EXPECT_EQ(answered, 10) << source;
  const test::HttpReply login = test::SendRaw(
      port,
      test::RequestText("POST", "/x/zel_login_a", test::UrlEncode(R"({"token":"eHl6"})"), "application/x-www-form-urlencoded"),
      source);
  EXPECT_EQ(login.status, 200) << source;
  EXPECT_EQ(login.body.rfind("{\"key\":", 0), 0u) << login.body;
}

// A request for a stream ticket with the header lines `headers` and the form body `body`.
test::HttpReply AskTicket(uint16_t port, const std::string& headers, const std::string& body = "") {
  return test::SendRaw(port, "POST /x/stream_ticket HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + headers +
                                 "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                                 std::to_string(body.size()) + "\r\n\r\n" + body);
}

class EventStreams : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    plant_ = new TempDir;
    CreatePlantDatabases(plant_->path().string(), true, test::EmbeddedParams());
    test::UsePlantFolder(plant_->path().string() + "/");
  }
  static void TearDownTestSuite() { delete plant_; }

  static void ReportFailure(uint16_t port) {
    const test::HttpReply reply = test::Get(
        port, "/x/ev_command?" + test::UrlEncode("{\"q0\":0,\"q10\":3,\"q11\":0,\"q12\":0,\"q17\":4,\"q20\":\"Na żywo\"}"));
    ASSERT_EQ(reply.status, 200) << reply.body;
  }

  static TempDir* plant_;
};
TempDir* EventStreams::plant_ = nullptr;

TEST_F(EventStreams, ManyStreamsOnOneWatchGetAChangeMadeByAnotherClient) {
  TestServer server;
  constexpr int kStreams = 50;
  std::vector<std::unique_ptr<Stream>> streams;
  for (int i = 0; i < kStreams; ++i) {
    streams.push_back(std::make_unique<Stream>(server.port(), ClientAddress(i / 4).c_str()));
    ASSERT_TRUE(streams.back()->ReadUntil("retry: 2000\n\n", 5000)) << streams.back()->text;
  }
  const std::string& head = streams[0]->text;
  EXPECT_NE(head.find("Content-Type: text/event-stream"), std::string::npos) << head;
  EXPECT_EQ(head.find("Content-Length"), std::string::npos) << head;
  ASSERT_TRUE(test::Eventually([&] { return server.server().OpenStreams() == kStreams; }));
  // The watch has its baseline once it has looked.
  ASSERT_TRUE(test::Eventually([&] { return server.server().Watch().Queries() >= 1; }));
  const auto started = Clock::now();
  const uint64_t queries_before = server.server().Watch().Queries();

  ReportFailure(server.port());
  for (auto& stream : streams) {
    EXPECT_TRUE(stream->ReadUntil("event: change\ndata: {", 3000)) << stream->text;
    EXPECT_NE(stream->text.find("\"history\":true"), std::string::npos) << stream->text;
  }
  EXPECT_TRUE(test::Eventually([&] { return server.server().Watch().Changes() == 1; }))
      << "one change, one event to every stream: " << server.server().Watch().Changes();
  // One watch for all streams: at most one query per second, whatever their number.
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  EXPECT_LE(server.server().Watch().Queries() - queries_before, static_cast<uint64_t>(seconds) + 2) << seconds;
}

TEST_F(EventStreams, WithoutStreamsTheWatchAsksNothing) {
  TestServer server;
  {
    Stream stream(server.port());
    ASSERT_TRUE(stream.ReadUntil("retry:", 5000));
    ASSERT_TRUE(test::Eventually([&] { return server.server().Watch().Queries() >= 1; }));
  }
  ASSERT_TRUE(test::Eventually([&] { return server.server().OpenStreams() == 0; })) << "a client that leaves ends its stream";
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // a look that was under way ends
  const uint64_t queries = server.server().Watch().Queries();
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  EXPECT_EQ(server.server().Watch().Queries(), queries);
}

TEST_F(EventStreams, StreamsCountAgainstTheCapOfTheirClient) {
  TestServer server([](HttpFront& s) {
    HttpLimits limits;
    limits.max_connections_per_client = 3;
    s.SetLimits(limits);
  });
  std::vector<std::unique_ptr<Stream>> streams;
  // The tickets come by another address: the client's own connections are all streams.
  const auto target = [&] { return test::StreamTarget(server.port(), SessionToken()); };
  for (int i = 0; i < 3; ++i) {
    streams.push_back(std::make_unique<Stream>(server.port(), "127.0.0.61", target()));
    ASSERT_TRUE(streams.back()->ReadUntil("retry:", 5000));
  }
  Stream refused(server.port(), "127.0.0.61", target());
  EXPECT_FALSE(refused.ReadUntil("retry:", 2000)) << refused.text;
  // Counted as the connection is dropped: the client may see the close first.
  EXPECT_TRUE(test::Eventually([&] { return server.server().ListenerStats().refused_per_client.load() >= 1u; }));
  Stream other(server.port(), "127.0.0.62", target());
  EXPECT_TRUE(other.ReadUntil("retry:", 5000)) << "another client is not held back";
  streams.pop_back();
  EXPECT_TRUE(test::Eventually([&] {
    Stream again(server.port(), "127.0.0.61", target());
    return again.ReadUntil("retry:", 1000);
  })) << "a stream that ended gives its place back";
}

TEST_F(EventStreams, StopClosesEveryStreamWithoutWaitingForThem) {
  TestServer server;
  std::vector<std::unique_ptr<Stream>> streams;
  for (int i = 0; i < 20; ++i) {
    streams.push_back(std::make_unique<Stream>(server.port(), ClientAddress(i / 4).c_str()));
    ASSERT_TRUE(streams.back()->ReadUntil("retry:", 5000));
  }
  ASSERT_TRUE(test::Eventually([&] { return server.server().OpenStreams() == 20; }));
  server.server().ServerStop();
  EXPECT_FALSE(server.server().HandlersLeftRunning()) << "no stream holds a worker or a lane";
  EXPECT_EQ(server.server().OpenStreams(), 0u);
  for (auto& stream : streams) EXPECT_TRUE(stream->connection->ClosedWithin(2000));
}

// A client that stops reading is not kept: once what waits for it passes the backlog (or it takes
// nothing for the timeout), its stream ends and its connection closes; the others go on.
TEST(EventStreamClients, AClientThatReadsNothingIsClosed) {
  HttpServer server([](HttpResponse& response, const HttpRequest&) {
    response.content_type = "text/event-stream";
    response.event_stream = true;
    response.body = "retry: 2000\n\n";
  });
  HttpLimits limits;
  limits.timeout_seconds = 2;
  server.SetLimits(limits);
  server.Start(0, "127.0.0.1");
  Stream reader(server.Port(), nullptr, "/x/events_stream");
  ASSERT_TRUE(reader.ReadUntil("retry:", 5000));
  // The stalled client reads nothing until the end: once the socket buffers are full, what the
  // server has for it waits in its backlog.
  auto stalled = std::make_unique<HttpConnection>(server.Port());
  stalled->Send(test::RequestText("GET", "/x/events_stream"));
  ASSERT_TRUE(test::Eventually([&] { return server.OpenStreams() == 2; }));

  const std::string event = "event: change\ndata: " + std::string(16384, 'x') + "\n\n";
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  size_t sent = 0;
  while (server.OpenStreams() == 2 && Clock::now() < deadline) {
    server.Broadcast(event);
    ++sent;
    // The reader keeps up.
    reader.text.clear();
    reader.ReadUntil("xx\n\n", 1000);
  }
  EXPECT_EQ(server.OpenStreams(), 1u) << "after " << sent << " events";
  // What the server had sent still arrives; then the end.
  EXPECT_TRUE(stalled->ClosedWithin(30000)) << "the stalled client's connection ends";
  server.Broadcast("event: change\ndata: {}\n\n");
  EXPECT_TRUE(reader.ReadUntil("data: {}", 3000)) << "the reader is still served";
  EXPECT_TRUE(server.Stop());
}

// The streams of one holder end together, whichever client opened them, and no other stream does:
// their connections close and their places are given back; the others still get what is sent.
TEST(EventStreamClients, CloseHeldByEndsEveryStreamOfItsHolderAndNoOther) {
  HttpServer server([](HttpResponse& response, const HttpRequest& request) {
    response.content_type = "text/event-stream";
    response.event_stream = true;
    response.stream_holder = request.query;
    response.body = "retry: 2000\n\n";
  });
  server.Start(0, "127.0.0.1");
  const struct {
    const char* holder;
    const char* source;
    bool closed;  // by CloseStreamsHeldBy("anna")
  } opened[] = {
      {"anna", "127.0.0.31", true},
      {"anna", "127.0.0.32", true},
      {"bob", "127.0.0.31", false},
      {"", "127.0.0.33", false},
  };
  std::vector<std::unique_ptr<Stream>> streams;
  for (const auto& o : opened) {
    streams.push_back(std::make_unique<Stream>(server.Port(), o.source, std::string("/x/events_stream?") + o.holder));
    ASSERT_TRUE(streams.back()->ReadUntil("retry:", 5000)) << o.holder;
  }
  ASSERT_TRUE(test::Eventually([&] { return server.OpenStreams() == 4; }));
  EXPECT_EQ(server.CloseStreamsHeldBy(""), 0u) << "a stream without a holder belongs to nobody";
  EXPECT_EQ(server.CloseStreamsHeldBy("ann"), 0u);
  EXPECT_EQ(server.CloseStreamsHeldBy("anna"), 2u);
  EXPECT_EQ(server.OpenStreams(), 2u);
  EXPECT_EQ(server.CloseStreamsHeldBy("anna"), 0u) << "closed once";
  EXPECT_EQ(server.Stats().streams_released.load(), 2u);
  server.Broadcast("event: change\ndata: {}\n\n");
  for (size_t i = 0; i < streams.size(); ++i) {
    SCOPED_TRACE(opened[i].holder);
    if (opened[i].closed) {
      EXPECT_TRUE(streams[i]->connection->ClosedWithin(5000));
    } else {
      EXPECT_TRUE(streams[i]->ReadUntil("data: {}", 5000));
    }
  }
  // Their connections and stream places are given back: two clients hold a connection and a
  // stream each.
  EXPECT_TRUE(test::Eventually([&] { return server.Stats().open.load() == 2 && server.ClientsHolding() == 4; }));
  EXPECT_TRUE(server.Stop());
}

TEST_F(EventStreams, AStreamNeedsATicketOfASessionOrADisplayTakenOnce) {
  std::mutex logged_mutex;
  std::vector<std::string> logged;
  TestServer server([&](HttpFront& s) {
    s.SetAnswerLog([&](const AnswerRecord& record) {
      std::lock_guard<std::mutex> lock(logged_mutex);
      logged.push_back(std::string(record.path) + " " + std::to_string(record.status));
    });
  });
  const uint16_t port = server.port();
  const std::string display = Sessions().IssueDisplay(1, std::string(30, '1'));
  const std::string unknown = "/x/events_stream?" + test::UrlEncode("{\"ticket\":\"" + std::string(43, 'A') + "\"}");
  const std::string write_as_display = "POST /x/ev_command?" +
      test::UrlEncode(R"({"q0":0,"q10":3,"q11":0,"q12":0,"q17":4,"q20":"jako tablica"})") +
      " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nAuthorization: Bearer " + display +
      "\r\nContent-Length: 0\r\n\r\n";
  const struct {
    const char* name;
    test::HttpReply reply;
    int status;
  } cases[] = {
      {"a stream without a ticket", test::Get(port, "/x/events_stream"), 401},
      {"a stream with a ticket never issued", test::Get(port, unknown), 401},
      {"a ticket without a session", AskTicket(port, ""), 401},
      {"a ticket with a forged token", AskTicket(port, "Authorization: Bearer v1.1.1.9999999999.AAAA\r\n"), 401},
      {"a ticket for a display", AskTicket(port, "", test::UrlEncode("{\"display\":\"" + display + "\"}")), 200},
      {"a display token sent as a session", AskTicket(port, "Authorization: Bearer " + display + "\r\n"), 401},
      {"a write with a display token", test::SendRaw(port, write_as_display), 401},
      {"a forged display token", AskTicket(port, "", test::UrlEncode(R"({"display":"d1.1.1.99999999999.AAAA"})")), 401},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.reply.status, c.status) << c.reply.body;
    if (c.status == 401) {
      EXPECT_TRUE(c.reply.Header("WWW-Authenticate").starts_with("Bearer"));
    }
  }
  EXPECT_EQ(server.server().OpenStreams(), 0u);

  // The display's ticket opens a stream; a session's ticket opens one, and only once.
  const std::string& display_ticket = cases[4].reply.body;
  ASSERT_TRUE(display_ticket.starts_with("{\"ticket\":\"")) << display_ticket;
  Stream wall(port, nullptr, "/x/events_stream?" + test::UrlEncode(display_ticket));
  EXPECT_TRUE(wall.ReadUntil("retry: 2000\n\n", 5000)) << wall.text;
  const std::string target = test::StreamTarget(port, SessionToken());
  Stream first(port, nullptr, target);
  EXPECT_TRUE(first.ReadUntil("retry: 2000\n\n", 5000)) << first.text;
  const test::HttpReply again = test::Get(port, target);
  EXPECT_EQ(again.status, 401) << "a ticket is taken once";
  EXPECT_TRUE(test::Eventually([&] { return server.server().OpenStreams() == 2; }));

  // The access log writes the path of every stream, never its ticket (an answer is logged once
  // its connection has ended; the open streams' later).
  const auto logged_streams = [&] {
    std::lock_guard<std::mutex> lock(logged_mutex);
    return std::count_if(logged.begin(), logged.end(),
                         [](const std::string& line) { return line.starts_with("/x/events_stream "); });
  };
  EXPECT_TRUE(test::Eventually([&] { return logged_streams() == 3; })) << "two refused, one taken twice";
  std::lock_guard<std::mutex> lock(logged_mutex);
  for (const std::string& line : logged) EXPECT_EQ(line.find_first_of("?%{"), std::string::npos) << line;
}

// As an attacker on the plant network tries it: 64 addresses x 64 streams, none read. Without
// a session each is refused at once; with one, the stream caps hold and the rest of the
// connections stay for the phones.
TEST_F(EventStreams, StreamsWithoutASessionHoldNothingAndWithOneStayUnderTheirCaps) {
  {
    TestServer server;
    std::vector<std::unique_ptr<HttpConnection>> held;
    for (int i = 0; i < 64 * 64; ++i) {
      held.push_back(std::make_unique<HttpConnection>(server.port(), ClientAddress(i / 64).c_str()));
      held.back()->Send(test::RequestText("GET", "/x/events_stream"));
    }
    ExpectServed(server.port(), "127.0.0.80");
    size_t refused = 0;
    for (auto& connection : held) refused += connection->ReadReply(10000).status == 401;
    EXPECT_EQ(refused, held.size());
    EXPECT_EQ(server.server().OpenStreams(), 0u);
  }
  constexpr uint32_t kConnections = 512;
  TestServer server([](HttpFront& s) {
    HttpLimits limits;
    limits.max_connections = kConnections;
    s.SetLimits(limits);
  });
  const HttpLimits shipped;
  const uint32_t total = kConnections / 4;
  std::vector<std::unique_ptr<Stream>> streams;
  size_t open = 0, busy = 0;
  for (int i = 0; i < 64 * 8; ++i) {
    streams.push_back(std::make_unique<Stream>(server.port(), ClientAddress(i % 64).c_str()));
    const int status = streams.back()->Status(5000);
    open += status == 200;
    if (status == 503) {
      ++busy;
      EXPECT_EQ(test::ParseReply(streams.back()->text).Header("Retry-After"), "10");
      streams.pop_back();
    }
  }
  EXPECT_EQ(open, total);
  EXPECT_EQ(busy, 64 * 8 - total);
  EXPECT_TRUE(test::Eventually([&] { return server.server().OpenStreams() == total; }));
  ExpectServed(server.port(), "127.0.0.80");
  EXPECT_EQ(Metric(server.server(), "zentavo_event_streams"), total);
  EXPECT_EQ(Metric(server.server(), "zentavo_event_streams_refused_total"), 64 * 8 - total);

  // Per client: a client with its streams open is refused one more, another is not.
  streams.clear();
  EXPECT_TRUE(test::Eventually([&] { return server.server().OpenStreams() == 0; }));
  std::vector<std::unique_ptr<Stream>> again;
  for (uint32_t i = 0; i < shipped.max_streams_per_client; ++i) {
    again.push_back(std::make_unique<Stream>(server.port(), ClientAddress(0).c_str()));
    EXPECT_EQ(again.back()->Status(5000), 200) << "a stream that ended gives its place back";
  }
  Stream over(server.port(), ClientAddress(0).c_str());
  EXPECT_EQ(over.Status(5000), 503);
  Stream other(server.port(), ClientAddress(1).c_str());
  EXPECT_EQ(other.Status(5000), 200);
}

TEST_F(EventStreams, AFullServerClosesTheOldestStreamFirst) {
  constexpr uint32_t kConnections = 12;
  TestServer server([](HttpFront& s) {
    HttpLimits limits;
    limits.max_connections = kConnections;
    limits.max_streams = 4;
    s.SetLimits(limits);
  });
  std::vector<std::unique_ptr<Stream>> streams;
  for (int i = 0; i < 4; ++i) {
    streams.push_back(std::make_unique<Stream>(server.port(), ClientAddress(i / 2).c_str()));
    ASSERT_TRUE(streams.back()->ReadUntil("retry:", 5000));
  }
  const HttpStats& stats = server.server().ListenerStats();
  // The connections that fetched the tickets are gone, and every stream has joined the registry
  // (on its own I/O thread once its head went out, which on a busy machine comes after its client
  // read the head).
  ASSERT_TRUE(test::Eventually([&] { return stats.open.load() == 4; }));
  ASSERT_TRUE(test::Eventually([&] { return Metric(server.server(), "zentavo_event_streams") == 4; }));
  // The other places hold unfinished request heads, which nothing may close.
  std::vector<std::unique_ptr<HttpConnection>> heads;
  for (uint32_t i = 4; i < kConnections; ++i) {
    heads.push_back(std::make_unique<HttpConnection>(server.port(), ClientAddress(10 + static_cast<int>(i)).c_str()));
    heads.back()->Send("GET /x/test HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Unfinished: ");
  }
  ASSERT_TRUE(test::Eventually([&] { return stats.open.load() == kConnections; }));
  ASSERT_EQ(stats.streams_evicted.load(), 0u);
  EXPECT_EQ(test::SendRaw(server.port(), test::RequestText("GET", "/x/test"), "127.0.0.80").body, "teeeest");
  EXPECT_TRUE(streams[0]->connection->ClosedWithin(5000)) << "the oldest stream made room";
  EXPECT_EQ(stats.streams_evicted.load(), 1u);
  EXPECT_EQ(stats.refused.load(), 0u);
  EXPECT_EQ(Metric(server.server(), "zentavo_event_streams_closed_total", {{"reason", "evicted"}}), 1);
  for (size_t i = 1; i < streams.size(); ++i) EXPECT_TRUE(streams[i]->ReadFor(100)) << i;
  for (auto& head : heads) EXPECT_FALSE(head->AnswerWithin(0));
}

// A client that reads nothing is closed within the timeout (and a little: the stream looks a few
// times per timeout), though a heartbeat alone never fills a socket buffer; one that reads goes on.
TEST_F(EventStreams, AStreamWhoseClientReadsNothingIsClosedWithinTheTimeout) {
  constexpr int kTimeout = 2;
  TestServer server([](HttpFront& s) {
    HttpLimits limits;
    limits.timeout_seconds = kTimeout;
    s.SetLimits(limits);
  });
  Stream reader(server.port(), "127.0.0.71");
  ASSERT_TRUE(reader.ReadUntil("retry:", 5000));
  Stream stalled(server.port(), "127.0.0.72");
  ASSERT_TRUE(test::Eventually([&] { return server.server().OpenStreams() == 2; }));
  const auto opened = Clock::now();
  const auto bound = opened + std::chrono::seconds(3 * kTimeout);
  while (server.server().OpenStreams() == 2 && Clock::now() < bound) ASSERT_TRUE(reader.ReadFor(100));
  EXPECT_EQ(server.server().OpenStreams(), 1u) << "still open after three times the timeout";
  EXPECT_EQ(server.server().ListenerStats().streams_stalled.load(), 1u);
  EXPECT_EQ(Metric(server.server(), "zentavo_event_streams_closed_total", {{"reason", "not_reading"}}), 1);
  // The reader goes on for several timeouts more.
  reader.text.clear();
  EXPECT_TRUE(reader.ReadFor(3 * kTimeout * 1000));
  EXPECT_NE(reader.text.find(": ok"), std::string::npos) << "heartbeats";
  EXPECT_EQ(server.server().OpenStreams(), 1u);
  EXPECT_TRUE(stalled.connection->ClosedWithin(5000));
}

}  // namespace
}  // namespace zentavo
