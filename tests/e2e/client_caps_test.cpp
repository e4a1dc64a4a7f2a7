// No single client can hold the server, over loopback against the real front end: one client's
// idle upload heads take only its own share of the body budget, its idle sockets only its own
// connections, and a body that keeps its pace arrives however long it takes while one that
// trickles below the floor is dropped. Clients send from several loopback addresses (127.0.0.x)
// to stand for several devices; 127.0.0.4 plays a trusted proxy where one is needed.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "demo_plant/demo_plant.h"
#include "front/server_metrics.h"
#include "support/eventually.h"
#include "support/http_client.h"
#include "support/http_plant.h"
#include "support/http_test_server.h"
#include "support/metrics_text.h"

namespace zentavo {
namespace {

using test::Eventually;
using test::HttpConnection;
using test::HttpReply;
using test::TestPlant;
using test::TestServer;

constexpr uint64_t kPhoto = 4000000;  // the largest photo the upload takes

// A request head announcing a body of `length` bytes, with further header lines `extra`.
std::string PostHead(const std::string& target, uint64_t length, const std::string& extra = "") {
  return "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: image/jpeg\r\n" + extra +
         "Content-Length: " + std::to_string(length) + "\r\n\r\n";
}

// The size of the body the handler was given.
HttpResponse BodySize(const CommandCall& call) {
  HttpResponse response = CommandAnswer();
  const HttpRequest& request = call.request;
  response.body = std::to_string(request.post_stream.size());
  return response;
}

// Connections (of `connections`) that the server has answered or closed by now.
size_t Answered(std::vector<std::unique_ptr<HttpConnection>>& connections) {
  size_t answered = 0;
  for (auto& connection : connections) answered += connection->AnswerWithin(0) ? 1 : 0;
  return answered;
}

double Metric(const HttpFront& server, const std::string& name) {
  const test::MetricsText metrics(ServerMetrics(server, "test", nullptr).Text());
  EXPECT_EQ(metrics.error(), "");
  return metrics.Value(name).value_or(-1);
}

TEST(ClientCaps, IdleUploadHeadsOfOneClientLeaveTheBudgetToTheOthers) {
  TestPlant plant;
  test::UsePlant(plant);
  TestServer server([](HttpFront& s) {
    // Everything as shipped but the connections of one client, so that all 70 heads reach the
    // server and only the share of the budget stands in their way.
    HttpLimits limits;
    limits.max_connections_per_client = 128;
    s.SetLimits(limits);
  });
  const HttpLimits shipped;
  ASSERT_GT(70 * kPhoto, shipped.max_buffered) << "the heads would fill the budget of all without a share";
  const uint64_t fit = shipped.max_buffered_per_client / kPhoto;
  ASSERT_EQ(fit, 4u);

  // 127.0.0.2 announces 70 photos and sends none of them.
  std::vector<std::unique_ptr<HttpConnection>> idle;
  for (int i = 0; i < 70; ++i) {
    idle.push_back(std::make_unique<HttpConnection>(server.port(), "127.0.0.2"));
    ASSERT_TRUE(idle.back()->Send(PostHead("/x/fr_upload", kPhoto))) << i;
  }
  const HttpStats& stats = server.server().ListenerStats();
  ASSERT_TRUE(Eventually([&] { return stats.over_client_share.load() == 70 - fit; }));
  EXPECT_EQ(server.server().BufferedBytes(), fit * kPhoto);
  ASSERT_TRUE(Eventually([&] { return Answered(idle) == 70 - fit; }));
  for (auto& connection : idle) {
    if (!connection->AnswerWithin(0)) continue;
    const HttpReply refused = connection->ReadReply();
    EXPECT_EQ(refused.status, 503);
    EXPECT_EQ(refused.Header("Retry-After"), "1");
  }
  EXPECT_EQ(Metric(server.server(), "zentavo_http_client_rejected_requests_total"), static_cast<double>(70 - fit));

  // Another client uploads a photo and logs in.
  std::string photo = MakeDemoJpeg(48, 32, 7);
  photo.resize(kPhoto, '\0');
  const HttpReply upload = test::SendRaw(server.port(), test::RequestText("POST", "/x/fr_upload", photo, "image/jpeg"),
                                         "127.0.0.3");
  EXPECT_EQ(upload.status, 200);
  EXPECT_EQ(upload.body.rfind("FID:", 0), 0u) << upload.body;
  const std::string login = test::RequestText("POST", "/x/zel_login_a", test::UrlEncode(R"({"token":"eHl6"})"),
                                              "application/x-www-form-urlencoded");
  const HttpReply other = test::SendRaw(server.port(), login, "127.0.0.3");
  EXPECT_EQ(other.status, 200);
  EXPECT_EQ(other.body.rfind("{\"key\":", 0), 0u) << other.body;
  // The share is counted in bytes: a small body still fits beside the four photos, a photo does not.
  EXPECT_EQ(test::SendRaw(server.port(), login, "127.0.0.2").status, 200);
  HttpConnection fifth(server.port(), "127.0.0.2");
  ASSERT_TRUE(fifth.Send(PostHead("/x/fr_upload", kPhoto)));
  EXPECT_EQ(fifth.ReadReply().status, 503);

  // Once its heads are gone, its share is free again and nothing of it is remembered.
  idle.clear();
  ASSERT_TRUE(Eventually([&] {
    return server.server().BufferedBytes() == 0 && server.server().ClientsHolding() == 0;
  }));
  const HttpReply again = test::SendRaw(server.port(), test::RequestText("POST", "/x/fr_upload", photo, "image/jpeg"),
                                        "127.0.0.2");
  EXPECT_EQ(again.body.rfind("FID:", 0), 0u) << again.status << " " << again.body;
}

TEST(ClientCaps, BehindATrustedProxyEachForwardedClientHasItsOwnShare) {
  constexpr uint64_t kShare = 100000;
  TestServer server([](HttpFront& s) {
    HttpLimits limits;
    limits.max_buffered_per_client = kShare;
    limits.trusted_proxies = AddressSet({"127.0.0.4"});
    s.SetLimits(limits);
    s.AddCommand({"/size", false, nullptr, BodySize, kShare});
  });
  // Two clients hold most of their share with a body they do not finish: one behind the proxy,
  // one that is no proxy but says it forwards.
  HttpConnection held_behind(server.port(), "127.0.0.4"), held_direct(server.port(), "127.0.0.5");
  ASSERT_TRUE(held_behind.Send(PostHead("/x/size", 80000, "X-Forwarded-For: 10.0.0.1\r\n")));
  ASSERT_TRUE(held_direct.Send(PostHead("/x/size", 80000, "X-Forwarded-For: 10.0.0.3\r\n")));
  ASSERT_TRUE(Eventually([&] { return server.server().BufferedBytes() == 160000; }));

  const struct {
    const char* name;
    const char* source;
    std::string forwarded;
    int status;
  } cases[] = {
      {"the held client again, through the proxy", "127.0.0.4", "10.0.0.1", 503},
      {"the same, its own entry written in front by the client", "127.0.0.4", "6.6.6.6, 10.0.0.1", 503},
      {"another client through the proxy", "127.0.0.4", "10.0.0.2", 200},
      {"the proxy itself", "127.0.0.4", "", 200},
      {"a peer that is no proxy is itself, whatever it forwards", "127.0.0.5", "10.0.0.2", 503},
      {"the held client's forwarded address from a peer that is no proxy", "127.0.0.6", "10.0.0.1", 200},
  };
  const std::string body(30000, 'b');
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string extra = c.forwarded.empty() ? "" : "X-Forwarded-For: " + c.forwarded + "\r\n";
    const HttpReply reply = test::SendRaw(server.port(), PostHead("/x/size", body.size(), extra) + body, c.source);
    EXPECT_EQ(reply.status, c.status);
    if (c.status == 200) {
      EXPECT_EQ(reply.body, "30000");
    }
  }
  EXPECT_EQ(server.server().ListenerStats().over_client_share.load(), 3u);
  // The held bodies still arrive whole.
  ASSERT_TRUE(held_behind.Send(std::string(80000, 'h')));
  EXPECT_EQ(held_behind.ReadReply().body, "80000");
}

TEST(ClientCaps, IdleSocketsOfOneClientLeaveTheConnectionsToTheOthers) {
  constexpr uint32_t kCap = 16;
  constexpr uint32_t kExtra = 4;
  TestServer server([](HttpFront& s) {
    HttpLimits limits;
    limits.max_connections_per_client = kCap;
    limits.trusted_proxies = AddressSet({"127.0.0.4"});
    s.SetLimits(limits);
  });
  const HttpStats& stats = server.server().ListenerStats();
  // Each sends an unfinished head, so that the server takes it at once.
  auto open_idle = [&](const char* source, uint32_t count) {
    std::vector<std::unique_ptr<HttpConnection>> connections;
    for (uint32_t i = 0; i < count; ++i) {
      connections.push_back(std::make_unique<HttpConnection>(server.port(), source));
      EXPECT_TRUE(connections.back()->Send("GET /x/test HTTP/1.1\r\nHost: localhost\r\nX-Unfinished: ")) << source << i;
    }
    return connections;
  };

  auto idle = open_idle("127.0.0.2", kCap + kExtra);
  ASSERT_TRUE(Eventually([&] { return stats.refused_per_client.load() == kExtra; }));
  EXPECT_EQ(Answered(idle), kExtra);  // closed at once, without an answer
  for (auto& connection : idle) {
    if (connection->AnswerWithin(0)) {
      EXPECT_EQ(connection->ReadAll(), "");
    }
  }
  // Others are served; the client at its cap is not, even for a request it would finish.
  EXPECT_EQ(test::SendRaw(server.port(), test::RequestText("GET", "/x/test"), "127.0.0.3").body, "teeeest");
  EXPECT_FALSE(test::SendRaw(server.port(), test::RequestText("GET", "/x/test"), "127.0.0.2").ok);
  EXPECT_TRUE(Eventually([&] { return stats.refused_per_client.load() == kExtra + 1; }));  // counted once closed
  EXPECT_EQ(stats.refused.load(), 0u);  // the cap of all was never near

  // A trusted proxy carries many clients: it has no cap of its own.
  auto through_proxy = open_idle("127.0.0.4", kCap + kExtra);
  EXPECT_EQ(test::SendRaw(server.port(), test::RequestText("GET", "/x/test"), "127.0.0.4").body, "teeeest");
  EXPECT_EQ(stats.refused_per_client.load(), kExtra + 1);
  EXPECT_EQ(Metric(server.server(), "zentavo_http_client_refused_connections_total"), kExtra + 1);
  EXPECT_EQ(Metric(server.server(), "zentavo_http_refused_connections_total"), 0);

  // Once its sockets are gone the client is served again, and nothing of it is remembered.
  idle.clear();
  through_proxy.clear();
  EXPECT_TRUE(Eventually([&] {
    return test::SendRaw(server.port(), test::RequestText("GET", "/x/test"), "127.0.0.2").body == "teeeest";
  }));
  EXPECT_TRUE(Eventually([&] { return server.server().ClientsHolding() == 0; }));
}

TEST(ClientCaps, AClientUsingAllItsConnectionsBackToBackIsNeverRefused) {
  constexpr uint32_t kCap = 4;
  TestServer server([](HttpFront& s) {
    HttpLimits limits;
    limits.max_connections_per_client = kCap;
    s.SetLimits(limits);
  });
  // Each of kCap threads sends its next request as soon as the last one's connection has ended:
  // the place of an ended connection is free by then.
  std::vector<std::thread> threads;
  std::vector<int> served(kCap, 0);
  for (uint32_t t = 0; t < kCap; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        served[t] += test::SendRaw(server.port(), test::RequestText("GET", "/x/test"), "127.0.0.2").body == "teeeest";
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(served, std::vector<int>(kCap, 200));
  EXPECT_EQ(server.server().ListenerStats().refused_per_client.load(), 0u);
}

TEST(ClientCaps, ABodyThatKeepsItsPaceArrivesAndOneBelowTheFloorIs408) {
  constexpr int kTimeout = 2;
  using std::chrono::milliseconds;
  const struct {
    const char* name;
    uint64_t min_body_rate;
    std::string piece;  // sent `pieces` times, each after `every`, unless the server has answered
    milliseconds every;
    int pieces;
    uint64_t length;  // the body announced
    int status;
  } cases[] = {
      // About 5 s in all, more than twice the timeout: the pace is what counts, not the whole.
      {"10 KB every 100 ms", 4096, std::string(10000, 'a'), milliseconds(100), 50, 500000, 200},
      {"a byte a second, below the floor", 4096, "b", milliseconds(1000), 10, 10, 408},
      {"a byte a second without a floor", 0, "c", milliseconds(1000), 4, 4, 200},
      // Above the floor for its window, then nothing: dropped a timeout after the last byte.
      {"a burst, then silence", 4096, std::string(20000, 'd'), milliseconds(200), 1, 40000, 408},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestServer server([&](HttpFront& s) {
      HttpLimits limits;
      limits.timeout_seconds = kTimeout;
      limits.min_body_rate = c.min_body_rate;
      s.SetLimits(limits);
      s.AddCommand({"/size", false, nullptr, BodySize, 1000000});
    });
    HttpConnection connection(server.port());
    ASSERT_TRUE(connection.Send(PostHead("/x/size", c.length)));
    for (int i = 0; i < c.pieces; ++i) {
      std::this_thread::sleep_for(c.every);  // the client's pace, not a measure of the server
      if (connection.AnswerWithin(0) || !connection.Send(c.piece)) break;
    }
    const HttpReply reply = connection.ReadReply();
    EXPECT_EQ(reply.status, c.status);
    if (c.status == 200) {
      EXPECT_EQ(reply.body, std::to_string(c.length));
    }
    EXPECT_EQ(server.server().ListenerStats().Rejected(408), c.status == 408 ? 1u : 0u);
  }
}

}  // namespace
}  // namespace zentavo
