// Connections that cannot starve the server, over loopback against the real front end: requests
// answered behind many stalled clients, the timeout in each phase of a connection, the connection
// cap, the bounded queue, and a stop that lets the running requests finish and drops the rest.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/eventually.h"
#include "support/http_gate.h"
#include "support/http_stalled.h"
#include "support/http_test_server.h"

namespace zentavo {
namespace {

using test::Gate;
using test::HttpConnection;
using test::HttpReply;
using test::StalledClients;
using test::TestServer;

HttpResponse Echo(const CommandCall& call) {
  HttpResponse response = CommandAnswer();
  const HttpRequest& request = call.request;
  response.body = request.method + "|" + request.document + "|" + request.post_stream;
  return response;
}

using test::Eventually;

TEST(HttpConnections, RequestsAreAnsweredBehindManyStalledClients) {
  TestServer server([](HttpFront& s) {
    // A timeout beyond any client's patience: a stalled client that held a worker would hold it
    // for the whole test.
    HttpLimits limits;
    limits.timeout_seconds = 3600;
    s.SetLimits(limits);
    s.AddCommand({"/echo", false, nullptr, Echo});
  });
  StalledClients stalled(server.port(), 100, 100);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(server.Get("/x/test").body, "teeeest");
  EXPECT_EQ(test::Request(server.port(), "POST", "/x/echo", "abc").body, "POST|/x/echo|abc");
  EXPECT_EQ(server.counters().get, 4);
  EXPECT_TRUE(stalled.AllWaiting());  // nobody made room by dropping them
}

// A connection whose client reads at most a few kilobytes at a time.
int SlowReader(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int small = 4096;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  return fd;
}

TEST(HttpConnections, TheTimeoutEndsAClientThatStallsInAnyPhase) {
  constexpr uint64_t kBig = 32u << 20;  // more than the socket buffers of both ends hold
  TestServer server([](HttpFront& s) {
    HttpLimits limits;
    limits.timeout_seconds = 1;
    s.SetLimits(limits);
    s.AddCommand({"/echo", false, nullptr, Echo});
  });
  server.AddFile("big.bin", std::string(kBig, 'b'));

  const struct {
    const char* phase;
    std::string sent;
    std::string interim;  // what comes before the 408
  } cases[] = {
      {"nothing sent", "", ""},
      {"head", "GET /x/test HTTP/1.1\r\nHost: localhost\r\n", ""},
      {"body", "POST /x/echo HTTP/1.1\r\nHost: localhost\r\nContent-Length: 10\r\n\r\nabc", ""},
      {"body after 100 Continue",
       "POST /x/echo HTTP/1.1\r\nHost: localhost\r\nExpect: 100-continue\r\nContent-Length: 10\r\n\r\n",
       "HTTP/1.1 100 Continue\r\n\r\n"},
  };
  for (const auto& c : cases) {
    HttpConnection connection(server.port());
    if (!c.sent.empty()) {
      ASSERT_TRUE(connection.Send(c.sent)) << c.phase;
    }
    const std::string answer = connection.ReadAll();
    ASSERT_EQ(answer.substr(0, c.interim.size()), c.interim) << c.phase;
    EXPECT_EQ(test::ParseReply(answer.substr(c.interim.size())).status, 408) << c.phase << ": " << answer;
  }

  // The answer: a client that takes nothing of a large file is dropped once the timeout passes.
  const int fd = SlowReader(server.port());
  const std::string request = test::RequestText("GET", "/big.bin");
  ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  // The answer has begun (its first bytes wait, unread, at this end); the server drops the
  // connection once it has waited the timeout for the client to take more.
  ASSERT_TRUE(Eventually([&] {
    int unread = 0;
    return ::ioctl(fd, FIONREAD, &unread) == 0 && unread > 0;
  }));
  ASSERT_TRUE(Eventually([&] { return server.server().ListenerStats().open.load() == 0; }));
  uint64_t received = 0;
  char buffer[65536];
  for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) received += static_cast<uint64_t>(n);
  ::close(fd);
  EXPECT_GT(received, 0u);
  EXPECT_LT(received, kBig);

  EXPECT_EQ(server.Get("/x/test").body, "teeeest");  // the server is none the worse
}

TEST(HttpConnections, AClientThatLeavesDuringALargeAnswerEndsOnlyItsConnection) {
  TestServer server;
  server.AddFile("big.bin", std::string(32u << 20, 'b'));
  for (int i = 0; i < 3; ++i) {
    const int fd = SlowReader(server.port());
    const std::string request = test::RequestText("GET", "/big.bin");
    ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    char buffer[4096];
    ASSERT_GT(::recv(fd, buffer, sizeof buffer, 0), 0);
    ::close(fd);  // unread bytes: the server's next write meets a reset connection
  }
  EXPECT_EQ(server.Get("/x/test").body, "teeeest");
}

TEST(HttpConnections, TheConnectionCapRefusesAndRecovers) {
  TestServer server([](HttpFront& s) {
    HttpLimits limits;
    limits.max_connections = 4;
    s.SetLimits(limits);
  });
  EXPECT_EQ(server.server().ConnectionCap(), 4u);
  {
    StalledClients clients(server.port(), 6, 0);
    ASSERT_TRUE(Eventually([&] { return server.server().RefusedConnections() == 2; }));
    EXPECT_EQ(clients.ClosedWithin(500), 2u);  // closed at once, without an answer
    EXPECT_FALSE(server.Get("/x/test").ok);
    EXPECT_EQ(server.server().RefusedConnections(), 3u);
  }
  // The clients are gone: their connections end and new ones are served again.
  EXPECT_TRUE(Eventually([&] { return server.Get("/x/test").body == "teeeest"; }));
  EXPECT_EQ(server.counters().get, 1);
}

TEST(HttpConnections, AFullQueueAnswers503) {
  Gate gate;
  TestServer server([&](HttpFront& s) {
    HttpLimits limits;
    limits.max_queue = 1;
    s.SetLimits(limits);
    gate.AddTo(s);
  });
  auto open_at_exit = gate.OpenAtExit();
  // One at a time, so that each finds the queue empty.
  std::vector<std::unique_ptr<HttpConnection>> held;
  for (int i = 0; i < HttpServer::kWorkers; ++i) {
    held.push_back(std::make_unique<HttpConnection>(server.port()));
    ASSERT_TRUE(held.back()->Send(test::RequestText("GET", "/x/hold")));
    ASSERT_TRUE(gate.WaitInside(i + 1));
  }
  // Two more: one waits in the queue, the other finds it full.
  HttpConnection first(server.port()), second(server.port());
  ASSERT_TRUE(first.Send(test::RequestText("GET", "/x/cmd")));
  ASSERT_TRUE(second.Send(test::RequestText("GET", "/x/cmd")));
  ASSERT_TRUE(Eventually([&] { return first.AnswerWithin(0) || second.AnswerWithin(0); }));
  gate.Open();
  std::vector<int> statuses = {first.ReadReply().status, second.ReadReply().status};
  std::sort(statuses.begin(), statuses.end());
  EXPECT_EQ(statuses, (std::vector<int>{200, 503}));
  for (auto& connection : held) EXPECT_EQ(connection->ReadReply().body, "held");
  EXPECT_EQ(server.counters().get, HttpServer::kWorkers + 1);
}

TEST(HttpConnections, StopFinishesRunningRequestsAndDropsTheRest) {
  Gate gate;
  TestServer server([&](HttpFront& s) {
    HttpLimits limits;
    limits.stop_grace = std::chrono::minutes(1);  // the test releases the requests well before
    s.SetLimits(limits);
    gate.AddTo(s);
  });
  auto open_at_exit = gate.OpenAtExit();
  const uint16_t port = server.port();
  std::vector<std::unique_ptr<HttpConnection>> running;
  for (int i = 0; i < HttpServer::kWorkers; ++i) {
    running.push_back(std::make_unique<HttpConnection>(port));
    ASSERT_TRUE(running.back()->Send(test::RequestText("GET", "/x/hold")));
  }
  ASSERT_TRUE(gate.WaitInside(HttpServer::kWorkers));
  HttpConnection queued(port);
  ASSERT_TRUE(queued.Send(test::RequestText("GET", "/x/cmd")));
  StalledClients stalled(port, 50, 50);

  std::thread stopper([&] { server.server().ServerStop(); });
  // Accepting ends at once, and the request that no worker took is dropped unanswered.
  EXPECT_TRUE(Eventually([&] { return !HttpConnection(port).Connected(); }));
  EXPECT_EQ(queued.ReadAll(), "");
  // The running requests finish and are answered; then the stalled clients are dropped.
  gate.Open();
  for (auto& connection : running) EXPECT_EQ(connection->ReadReply().body, "held");
  stopper.join();
  EXPECT_FALSE(server.server().HandlersLeftRunning());
  EXPECT_EQ(stalled.ClosedWhenNudged(20000), stalled.size());
  EXPECT_EQ(server.counters().get, HttpServer::kWorkers);
}

TEST(HttpConnections, StopWaitsNoLongerThanTheGrace) {
  Gate gate;
  TestServer server([&](HttpFront& s) {
    HttpLimits limits;
    limits.stop_grace = std::chrono::milliseconds(200);
    s.SetLimits(limits);
    gate.AddTo(s);
  });
  auto open_at_exit = gate.OpenAtExit();
  const uint16_t port = server.port();
  HttpConnection stuck(port);
  ASSERT_TRUE(stuck.Send(test::RequestText("GET", "/x/hold")));
  ASSERT_TRUE(gate.WaitInside(1));
  server.server().ServerStop();  // returns with the handler still inside
  EXPECT_TRUE(server.server().HandlersLeftRunning());
  EXPECT_FALSE(server.server().Active());

  // The next start waits for that handler, then serves as usual.
  gate.Open();
  server.server().ServerStart(port, server.root().string());
  ASSERT_TRUE(server.server().Active());
  EXPECT_FALSE(server.server().HandlersLeftRunning());
  EXPECT_EQ(test::Get(port, "/x/test").body, "teeeest");
}

}  // namespace
}  // namespace zentavo
