#include "http/tcp_peer.h"

#include <linux/sockios.h>
// netinet/in.h, for IPPROTO_TCP; netinet/tcp.h would clash with the kernel's tcp_info.
#include <netinet/in.h>
#include <linux/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cstddef>

namespace zentavo {

std::optional<TcpPeerView> ReadTcpPeer(int fd) {
  TcpPeerView view;
  int unacknowledged = 0;
  if (::ioctl(fd, SIOCOUTQ, &unacknowledged) != 0) return std::nullopt;
  view.unacknowledged = unacknowledged > 0 ? static_cast<uint64_t>(unacknowledged) : 0;
  tcp_info info{};
  socklen_t length = sizeof info;
  // An older kernel fills less of the struct and says how much.
  if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) == 0 &&
      length >= offsetof(tcp_info, tcpi_snd_wnd) + sizeof info.tcpi_snd_wnd) {
    view.window = info.tcpi_snd_wnd;
  }
  return view;
}

bool PeerConnected(int fd) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, 0) < 0) return true;
  return (p.revents & (POLLHUP | POLLERR)) == 0;
}

}  // namespace zentavo
