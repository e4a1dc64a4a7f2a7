// TcpPeer: what the kernel knows of how far a connection's peer has taken what was sent to it.
// Apart from the rest of the listener because the kernel's own struct tcp_info (which has the
// peer's window) and the C library's (which has not) cannot be in one file.
#pragma once

#include <cstdint>
#include <optional>

namespace zentavo {

struct TcpPeerView {
  uint64_t unacknowledged = 0;     // bytes sent and not yet acknowledged by the peer (SIOCOUTQ)
  std::optional<uint64_t> window;  // the receive window the peer advertises now; none when the
                                   // kernel does not tell (before Linux 5.4)
};

// The view of the connected TCP socket `fd`; nullopt when the kernel answers neither question.
std::optional<TcpPeerView> ReadTcpPeer(int fd);

}  // namespace zentavo
