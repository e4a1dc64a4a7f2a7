// Two devices of one IPv6 /64, in a network namespace of the test's own (two addresses on its
// loopback; root only, skipped otherwise): one device's wrong PINs and its connections up to its
// cap do not stop its neighbour's login and requests, while the /64 as a whole has a limit too.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/base64.h"
#include "events/plant_schema.h"
#include "front/http_front.h"
#include "server/login_guard.h"
#include "support/db_temp.h"
#include "support/eventually.h"
#include "support/http_client.h"
#include "support/http_plant.h"

namespace zentavo {
namespace {

constexpr const char* kServer = "2001:db8:1:2::1";
constexpr const char* kDevice = "2001:db8:1:2::a";
constexpr const char* kNeighbour = "2001:db8:1:2::b";

// A connection from `source` to the server's address; -1 when it could not be made.
int Connect(const char* source, uint16_t port) {
  const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in6 from{}, to{};
  from.sin6_family = to.sin6_family = AF_INET6;
  to.sin6_port = htons(port);
  ::inet_pton(AF_INET6, source, &from.sin6_addr);
  ::inet_pton(AF_INET6, kServer, &to.sin6_addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// One GET from `source`, read to the close: the status, 0 when there was no answer.
int Status(const char* source, uint16_t port, const std::string& target) {
  const int fd = Connect(source, port);
  if (fd < 0) return 0;
  // No Host: only a browser sends one, and the gate takes a request without it.
  const std::string request = "GET " + target + " HTTP/1.1\r\nConnection: close\r\n\r\n";
  (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string answer;
  char buffer[4096];
  for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, static_cast<size_t>(n));
  ::close(fd);
  return answer.rfind("HTTP/1.1 ", 0) == 0 ? std::atoi(answer.c_str() + 9) : 0;
}

std::string Login(const std::string& pin) {
  return "/x/zel_login_a?" + test::UrlEncode("{\"token\":\"" + Base64Encode(pin) + "\"}");
}

TEST(Ipv6Neighbours, OneDeviceDoesNotStopItsNeighbour) {
  if (::unshare(CLONE_NEWNET) != 0) GTEST_SKIP() << "no network namespace of the test's own: " << std::strerror(errno);
  const std::string setup = std::string("ip link set lo up") + " && ip -6 addr add " + kServer + "/64 dev lo nodad" +
                            " && ip -6 addr add " + kDevice + "/64 dev lo nodad" + " && ip -6 addr add " +
                            kNeighbour + "/64 dev lo nodad";
  if (std::system(setup.c_str()) != 0) GTEST_SKIP() << "the namespace's addresses could not be set (ip)";

  test::TempDir plant;
  CreatePlantDatabases(plant.path().string(), true, test::EmbeddedParams());
  test::UsePlantFolder(plant.path().string() + "/");
  Logins().Configure({});
  test::TempDir root;
  HttpFront server;
  server.ServerStart(0, root.path().string(), "::");
  ASSERT_TRUE(server.Active());
  const uint16_t port = server.Port();

  // Six wrong PINs: the device is throttled, its neighbour's right PIN is not.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Status(kDevice, port, Login("9999")), 200) << i;
  EXPECT_EQ(Status(kDevice, port, Login("1234")), 429);
  EXPECT_EQ(Status(kNeighbour, port, Login("1234")), 200);

  // The device holds all the connections it may; its neighbour is still served.
  std::vector<int> held;
  for (int i = 0; i < 64; ++i) held.push_back(Connect(kDevice, port));
  EXPECT_EQ(std::count(held.begin(), held.end(), -1), 0);
  // Taken by the listener in the order they came, the one past the cap is closed unanswered.
  EXPECT_TRUE(test::Eventually([&] { return Status(kDevice, port, "/x/test") == 0; })) << "past the device's own cap";
  EXPECT_EQ(Status(kNeighbour, port, "/x/test"), 200);
  for (const int fd : held) ::close(fd);
  server.ServerStop();
}

}  // namespace
}  // namespace zentavo
