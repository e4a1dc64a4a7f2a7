// TcpPeer: what the kernel knows of a connection's peer: whether it is still there, and how far it
// has taken what was sent to it.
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

// False when the peer of `fd` is known to have gone: it reset the connection, or both directions
// are closed. A client that only ended its sending side (allowed, and done by some tools and
// proxies once the request is sent) still reads the answer; a plain close looks the same from
// here, so it is answered too, into the void.
bool PeerConnected(int fd);

}  // namespace zentavo
