// What a request may cost the server, settled from its path as soon as its head arrives, over
// loopback against the real front end: the body limit of commands and static paths (413 before
// the body is sent), a command that cuts a larger body instead, the budget of held bodies (503),
// and the write lane, in which writes wait for their turn while reads go on.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "http/request_params.h"
#include "support/eventually.h"
#include "support/http_gate.h"
#include "support/http_test_server.h"

namespace zentavo {
namespace {

using test::Gate;
using test::HttpConnection;
using test::HttpReply;
using test::TestServer;

// What the handler was given: the parameter text and the size of the post stream.
HttpResponse Echo(const CommandCall& call) {
  HttpResponse response = CommandAnswer();
  const HttpRequest& request = call.request;
  response.body = ParamText(request.params) + "|" + std::to_string(request.post_stream.size());
  return response;
}

using test::Eventually;

std::string Head(const std::string& target, uint64_t length) {
  return "POST " + target + " HTTP/1.1\r\nHost: localhost\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
}

constexpr uint64_t kSmall = 1000;  // max_body of these tests
constexpr uint64_t kCut = 5000;    // the body limit of the row that cuts

void AddRows(HttpFront& s) {
  s.AddCommand({"/echo", false, nullptr, Echo});
  s.AddCommand({"/write_echo", true, nullptr, Echo});
  s.AddCommand({"/cut", true, nullptr, Echo, kCut});
}

TEST(HttpRoutes, ABodyOverItsPathsLimitIsRefusedAtTheHead) {
  TestServer server([](HttpFront& s) {
    HttpLimits limits;
    limits.max_body = kSmall;
    limits.max_request = 100000;
    s.SetLimits(limits);
    AddRows(s);
  });
  // Announced too large: 413 arrives before any of the body is sent.
  for (const char* target : {"/x/echo", "/x/write_echo", "/x/test", "/page.html", "/"}) {
    HttpConnection connection(server.port());
    ASSERT_TRUE(connection.Send(Head(target, kSmall + 1)));
    EXPECT_EQ(connection.ReadReply().status, 413) << target;
  }
  // Up to the limit it is taken; sent in chunks, it is refused once it grows past the limit.
  EXPECT_EQ(test::Request(server.port(), "POST", "/x/echo", std::string(kSmall, 'a')).body, "|1000");
  std::string chunked = "POST /x/echo HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\n\r\n";
  for (int i = 0; i < 3; ++i) chunked += "1f4\r\n" + std::string(500, 'b') + "\r\n";
  chunked += "0\r\n\r\n";
  EXPECT_EQ(test::SendRaw(server.port(), chunked).status, 413);

  // A row with a larger limit of its own takes that; past it the body is read to its end but only
  // one byte more than the limit reaches the handler, which refuses it itself.
  EXPECT_EQ(test::Request(server.port(), "POST", "/x/cut", std::string(kCut, 'c')).body, "|5000");
  EXPECT_EQ(test::Request(server.port(), "POST", "/x/cut", std::string(4 * kCut, 'c')).body, "|5001");
  EXPECT_EQ(test::Request(server.port(), "POST", "/x/cut", std::string(100000, 'c')).status, 413);  // max_request
  // Every body is given back; a refused one as its connection ends, which the client may see first.
  EXPECT_TRUE(test::Eventually([&] { return server.server().BufferedBytes() == 0u; }));
}

TEST(HttpRoutes, EmptyParameterPiecesMakeNoLines) {
  TestServer server(AddRows);
  const std::string form = "application/x-www-form-urlencoded";
  EXPECT_EQ(test::Request(server.port(), "POST", "/x/echo?b=2&&", "&&a=1&&&", form).body, "a=1\r\nb=2\r\n|8");
  EXPECT_EQ(test::Request(server.port(), "POST", "/x/echo", std::string(60000, '&'), form).body, "|60000");
}

TEST(HttpRoutes, BodiesBeyondTheBudgetAre503UntilItHasRoom) {
  TestServer server([](HttpFront& s) {
    HttpLimits limits;
    limits.max_body = 100000;
    limits.max_buffered = 100000;
    s.SetLimits(limits);
    AddRows(s);
  });
  // A client that announces 80,000 bytes, sends part and stalls holds its share.
  HttpConnection stalled(server.port());
  ASSERT_TRUE(stalled.Send(Head("/x/echo", 80000) + std::string(1000, 's')));
  ASSERT_TRUE(Eventually([&] { return server.server().BufferedBytes() == 80000; }));

  // The next that would pass the budget is turned away before its body is read.
  HttpConnection over(server.port());
  ASSERT_TRUE(over.Send(Head("/x/echo", 30000)));
  const HttpReply refused = over.ReadReply();
  EXPECT_EQ(refused.status, 503);
  EXPECT_EQ(refused.Header("Retry-After"), "1");
  // Requests without a body, and bodies that fit, still go through.
  EXPECT_EQ(server.Get("/x/test").body, "teeeest");
  EXPECT_EQ(test::Request(server.port(), "POST", "/x/echo", std::string(20000, 'a')).body, "|20000");

  // Once the stalled request ends its share is free again.
  ASSERT_TRUE(stalled.Send(std::string(79000, 's')));
  EXPECT_EQ(stalled.ReadReply().body, "|80000");
  EXPECT_TRUE(Eventually([&] { return server.server().BufferedBytes() == 0; }));
  EXPECT_EQ(test::Request(server.port(), "POST", "/x/echo", std::string(30000, 'a')).body, "|30000");
}

TEST(HttpRoutes, ReadsAreAnsweredWhileWritesWaitForTheirTurn) {
  Gate gate;
  constexpr int kQueuedWrites = 2 * HttpServer::kWorkers;
  TestServer server([&](HttpFront& s) {
    HttpLimits limits;
    limits.max_write_queue = kQueuedWrites;
    s.SetLimits(limits);
    gate.AddTo(s, "/hold_write", true);
    AddRows(s);
  });
  auto open_at_exit = gate.OpenAtExit();
  // Every write runner is held inside a handler, and more writes wait than there are workers.
  std::vector<std::unique_ptr<HttpConnection>> held, waiting;
  for (int i = 0; i < HttpServer::kWriteRunners; ++i) {
    held.push_back(std::make_unique<HttpConnection>(server.port()));
    ASSERT_TRUE(held.back()->Send(test::RequestText("GET", "/x/hold_write")));
  }
  ASSERT_TRUE(gate.WaitInside(HttpServer::kWriteRunners));
  for (int i = 0; i < kQueuedWrites; ++i) {
    waiting.push_back(std::make_unique<HttpConnection>(server.port()));
    ASSERT_TRUE(waiting.back()->Send(test::RequestText("GET", "/x/write_echo")));
  }
  ASSERT_TRUE(Eventually([&] { return server.server().WriteQueueDepth() == kQueuedWrites; }));

  // The reads find their workers free.
  for (int i = 0; i < 3 * HttpServer::kWorkers; ++i) {
    ASSERT_EQ(test::Request(server.port(), "POST", "/x/echo", "abc").body, "|3") << i;
  }
  EXPECT_EQ(server.server().ReadQueueDepth(), 0u);
  // A write past the lane's bound is turned away.
  const HttpReply full = server.Get("/x/write_echo");
  EXPECT_EQ(full.status, 503);
  EXPECT_EQ(full.Header("Retry-After"), "1");
  EXPECT_EQ(server.counters().get, 3 * HttpServer::kWorkers + HttpServer::kWriteRunners);

  // Each waiting write runs in its turn.
  gate.Open();
  for (auto& connection : held) EXPECT_EQ(connection->ReadReply().body, "held");
  for (auto& connection : waiting) EXPECT_EQ(connection->ReadReply().body, "|0");
  EXPECT_EQ(server.server().WriteQueueDepth(), 0u);
}

}  // namespace
}  // namespace zentavo
