// A database host that takes the connection and then never answers (a hung Firebird server, a
// firewall that lets the handshake through): every command that needs the database gives up after
// `[sql] connect_timeout` seconds and answers 500 with the client library's message, instead of
// holding its worker for the library's own time (minutes).
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "db/zel_db.h"
#include "demo_plant/demo_plant.h"
#include "support/http_client.h"
#include "support/http_plant.h"
#include "support/http_test_server.h"

namespace zentavo {
namespace {

using test::HttpReply;

// A loopback listener that accepts every connection and never sends a byte.
class SilentHost {
 public:
  SilentHost() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      throw std::runtime_error("cannot listen on loopback");
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] {
      while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client >= 0) accepted_.push_back(client);
      }
    });
  }
  ~SilentHost() {
    stop_ = true;
    thread_.join();
    for (int fd : accepted_) ::close(fd);
    ::close(fd_);
  }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::vector<int> accepted_;  // touched by the thread only until it is joined
  std::thread thread_;
};

TEST(DatabaseHost, AHostThatNeverAnswersCostsTheConnectTimeoutAnd500) {
  test::TestPlant plant;
  test::UsePlant(plant);
  test::TestServer server;
  SilentHost host;
  TZEL_DBDB& holder = ZelDb();
  TZEL_DBTool& tool = ZelDbTool();
  const int timeout = holder.connect_timeout;
  const std::string baza = tool.config.path_SerwerDataBase;
  // The server's "host/port:" form of a Firebird server that listens on another port.
  tool.config.path_SerwerDataBase = "127.0.0.1/" + std::to_string(host.port()) + ":/srv/zentavo/";
  holder.connect_timeout = 1;

  const struct {
    const char* name;
    const char* method;
    std::string target, body;
  } cases[] = {
      {"a read", "GET", "/x/get_asset_list?" + test::UrlEncode("{}"), ""},
      {"a write", "GET", "/x/count_command?" + test::UrlEncode(R"({"q0":1,"q1":5,"q2":4,"q3":1})"), ""},
      {"a photo (two databases)", "POST", "/x/fr_upload", MakeDemoJpeg(16, 16, 3)},
  };
  std::vector<HttpReply> replies;
  for (const auto& c : cases) replies.push_back(test::Request(server.port(), c.method, c.target, c.body, "image/jpeg"));
  holder.connect_timeout = timeout;
  tool.config.path_SerwerDataBase = baza;

  for (size_t i = 0; i < replies.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(replies[i].status, 500);
    // The client library's own words for a server that took the connection but never spoke.
    EXPECT_NE(replies[i].body.find("connection rejected by remote interface"), std::string::npos)
        << replies[i].body;
  }
  // The same server with its databases back answers as usual.
  EXPECT_EQ(server.Get("/x/get_asset_list?" + test::UrlEncode("{}")).status, 200);
}

}  // namespace
}  // namespace zentavo
