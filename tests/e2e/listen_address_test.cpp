// The listener binds the address of [http] bind only: another local address gets no answer, and
// an address the machine does not have leaves the server inactive.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "front/http_front.h"
#include "support/db_temp.h"
#include "support/http_client.h"

namespace zentavo {
namespace {

// True when a TCP connection to `address`:`port` is accepted.
bool Reachable(const char* address, uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  ::inet_pton(AF_INET, address, &to.sin_addr);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
  ::close(fd);
  return ok;
}

TEST(ListenAddress, OnlyTheBoundAddressAnswers) {
  test::TempDir root;
  HttpFront server;
  server.ServerStart(0, root.path().string(), "127.0.0.2");
  ASSERT_TRUE(server.Active());
  EXPECT_TRUE(Reachable("127.0.0.2", server.Port()));
  EXPECT_FALSE(Reachable("127.0.0.1", server.Port()));
  server.ServerStop();

  server.ServerStart(0, root.path().string(), "192.0.2.123");  // not an address of this machine
  EXPECT_FALSE(server.Active());
  server.ServerStart(0, root.path().string(), "not an address");
  EXPECT_FALSE(server.Active());

  server.ServerStart(0, root.path().string());  // every IPv4 address
  ASSERT_TRUE(server.Active());
  EXPECT_TRUE(Reachable("127.0.0.1", server.Port()));
  EXPECT_TRUE(Reachable("127.0.0.3", server.Port()));
  EXPECT_EQ(test::Get(server.Port(), "/x/test").body, "teeeest");
}

}  // namespace
}  // namespace zentavo
