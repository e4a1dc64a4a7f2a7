// The live changes over real sockets: many streams on one change watch, a change made by another
// client reaching every stream, the watch's query count, the per-client cap, and a stop with
// streams open.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "events/plant_schema.h"
#include "http/http_server.h"
#include "support/db_temp.h"
#include "support/eventually.h"
#include "support/http_client.h"
#include "support/http_plant.h"
#include "support/http_test_server.h"

namespace zentavo {
namespace {

using Clock = std::chrono::steady_clock;
using test::HttpConnection;
using test::TempDir;
using test::TestServer;

// One open stream: the request sent, the bytes read so far.
struct Stream {
  std::unique_ptr<HttpConnection> connection;
  std::string text;

  Stream(uint16_t port, const char* source = nullptr) : connection(std::make_unique<HttpConnection>(port, source)) {
    connection->Send(test::RequestText("GET", "/x/events_stream"));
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
    streams.push_back(std::make_unique<Stream>(server.port()));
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
  TestServer server([](Tzentavo_server& s) {
    HttpLimits limits;
    limits.max_connections_per_client = 3;
    s.SetLimits(limits);
  });
  std::vector<std::unique_ptr<Stream>> streams;
  for (int i = 0; i < 3; ++i) {
    streams.push_back(std::make_unique<Stream>(server.port(), "127.0.0.61"));
    ASSERT_TRUE(streams.back()->ReadUntil("retry:", 5000));
  }
  Stream refused(server.port(), "127.0.0.61");
  EXPECT_FALSE(refused.ReadUntil("retry:", 2000)) << refused.text;
  // Counted as the connection is dropped: the client may see the close first.
  EXPECT_TRUE(test::Eventually([&] { return server.server().ListenerStats().refused_per_client.load() >= 1u; }));
  Stream other(server.port(), "127.0.0.62");
  EXPECT_TRUE(other.ReadUntil("retry:", 5000)) << "another client is not held back";
  streams.pop_back();
  EXPECT_TRUE(test::Eventually([&] {
    Stream again(server.port(), "127.0.0.61");
    return again.ReadUntil("retry:", 1000);
  })) << "a stream that ended gives its place back";
}

TEST_F(EventStreams, StopClosesEveryStreamWithoutWaitingForThem) {
  TestServer server;
  std::vector<std::unique_ptr<Stream>> streams;
  for (int i = 0; i < 20; ++i) {
    streams.push_back(std::make_unique<Stream>(server.port()));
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
  Stream reader(server.Port());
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

}  // namespace
}  // namespace zentavo
