// Client addresses in one form, and who a request comes from.
//
// The same client can reach the server as "10.20.30.41" or, on a dual-stack socket,
// "::ffff:10.20.30.41"; everything that counts or remembers clients (connection caps, body
// budgets, login throttling, logins) first brings an address to one canonical text. An IPv6 client
// is one device, but a device may own a whole /64 and pick addresses in it at will, so what counts
// clients counts the /64 as well, with a larger limit of its own.
//
// The client of a request is its TCP peer or, when the peer is a trusted proxy, the address that
// the proxies put last in X-Forwarded-For (the right-most entry that is not itself a trusted
// proxy; entries further left were written by the client itself and prove nothing).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zentavo {

// The canonical text of an address: IPv4 dotted, an IPv4-mapped IPv6 address as its IPv4 form,
// other IPv6 addresses in their compressed lower-case form; brackets and blanks removed. Text
// that is no address comes back trimmed, as it was.
std::string CanonicalAddress(std::string_view text);

// The keys a client is counted by where clients share something (connections, body bytes,
// streams, login failures): its canonical address, and the neighbourhood it belongs to.
struct ClientKeys {
  std::string client;
  std::string neighbourhood;  // NeighbourhoodKey: "" for none
};
ClientKeys ClientKeysOf(std::string_view address);

// The neighbourhood of an IPv6 address, its /64 ("2001:db8:1:2::/64"), which one device may own
// and pick addresses from at will; "" for an IPv4 address (a plant's devices often share one /24)
// and for text that is no address.
std::string NeighbourhoodKey(std::string_view address);

// A list of addresses and networks ("10.0.0.0/8", "::1"). An entry written wrongly (no address,
// a prefix out of range) matches nothing.
class AddressSet {
 public:
  AddressSet() = default;
  explicit AddressSet(const std::vector<std::string>& entries);

  bool Contains(std::string_view address) const;
  bool Empty() const { return networks_.empty(); }

 private:
  struct Network {
    std::vector<uint8_t> bytes;  // 4 or 16
    int prefix = 0;
  };
  std::vector<Network> networks_;
};

// The canonical address of the request's client: `peer`, or what trusted proxies say it is.
std::string ClientOf(std::string_view peer, std::string_view forwarded_for, const AddressSet& trusted_proxies);

}  // namespace zentavo
