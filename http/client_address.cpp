/*
 * Parses address text with Boost.Asio into one form, folding IPv4-mapped IPv6 into IPv4, and
 * builds the canonical text, the /64 neighbourhood key, trusted-network matching and the choice of
 * client on that one parse. When Parse fails, the public functions fall back to trimmed text, an
 * empty key or no match. AddressSet keeps each network as raw bytes plus a prefix length, and
 * ClientOf asks it about the peer and then about each forwarded hop.
 */
#include "http/client_address.h"

#include <boost/asio/ip/address.hpp>

#include <algorithm>

#include "common/ascii_text.h"

namespace zentavo {
namespace {

namespace ip = boost::asio::ip;


// The address in `text`, an IPv4-mapped IPv6 address as IPv4; false when it is none.
bool Parse(std::string_view text, ip::address& address) {
  text = TrimBlanks(text);
  // Brackets go only when both are there around something: "[::1]" becomes "::1", while "[]" stays
  // and fails to parse.
  if (text.size() > 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
  boost::system::error_code ec;
  address = ip::make_address(std::string(text), ec);
  if (ec) return false;
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    address = ip::make_address_v4(ip::v4_mapped, address.to_v6());
  }
  return true;
}

std::vector<uint8_t> Bytes(const ip::address& address) {
  if (address.is_v4()) {
    const auto b = address.to_v4().to_bytes();
    return {b.begin(), b.end()};
  }
  const auto b = address.to_v6().to_bytes();
  return {b.begin(), b.end()};
}

}  // namespace

std::string CanonicalAddress(std::string_view text) {
  ip::address address;
  if (!Parse(text, address)) return std::string(TrimBlanks(text));
  return address.to_string();
}

ClientKeys ClientKeysOf(std::string_view address) { return {CanonicalAddress(address), NeighbourhoodKey(address)}; }

std::string NeighbourhoodKey(std::string_view text) {
  ip::address address;
  if (!Parse(text, address) || address.is_v4()) return "";
  auto bytes = address.to_v6().to_bytes();
  // Keeps the first 64 bits: "2001:db8:1:2:a:b:c:d" gives "2001:db8:1:2::/64".
  std::fill(bytes.begin() + 8, bytes.end(), 0);
  return ip::address_v6(bytes).to_string() + "/64";
}

AddressSet::AddressSet(const std::vector<std::string>& entries) {
  for (const std::string& entry : entries) {
    const size_t slash = entry.find('/');
    ip::address address;
    if (!Parse(std::string_view(entry).substr(0, slash), address)) continue;
    Network net;
    net.bytes = Bytes(address);
    const int bits = static_cast<int>(net.bytes.size() * 8);
    // Without a slash the entry is one host: prefix 32 or 128.
    net.prefix = bits;
    if (slash != std::string::npos) {
      const std::string digits = entry.substr(slash + 1);
      if (digits.empty() || digits.size() > 3 || !std::all_of(digits.begin(), digits.end(), ::isdigit)) continue;
      net.prefix = std::stoi(digits);
    }
    if (net.prefix > bits) continue;  // a network written wrongly trusts nobody
    networks_.push_back(std::move(net));
  }
}

bool AddressSet::Contains(std::string_view text) const {
  ip::address address;
  if (networks_.empty() || !Parse(text, address)) return false;
  const std::vector<uint8_t> bytes = Bytes(address);
  return std::any_of(networks_.begin(), networks_.end(), [&](const Network& net) {
    if (net.bytes.size() != bytes.size()) return false;
    for (int bit = 0; bit < net.prefix; ++bit) {
      // Bits count from the top of each byte: bit 9 tests byte 1 with mask 0x40.
      const int mask = 0x80 >> (bit % 8);
      if ((net.bytes[bit / 8] & mask) != (bytes[bit / 8] & mask)) return false;
    }
    return true;
  });
}

std::string ClientOf(std::string_view peer, std::string_view forwarded_for, const AddressSet& trusted_proxies) {
  if (TrimBlanks(forwarded_for).empty() || !trusted_proxies.Contains(peer)) return CanonicalAddress(peer);
  std::vector<std::string_view> hops;
  while (!forwarded_for.empty()) {
    const size_t comma = forwarded_for.find(',');
    const std::string_view hop = TrimBlanks(forwarded_for.substr(0, comma));
    if (!hop.empty()) hops.push_back(hop);
    forwarded_for = comma == std::string_view::npos ? std::string_view() : forwarded_for.substr(comma + 1);
  }
  // From the right: for "a, p1" with p1 trusted, the client is a.
  for (auto hop = hops.rbegin(); hop != hops.rend(); ++hop) {
    if (!trusted_proxies.Contains(*hop)) return CanonicalAddress(*hop);
  }
  // Every hop trusted: the left-most wins, or the peer when the header held only commas and
  // blanks.
  return CanonicalAddress(hops.empty() ? peer : hops.front());
}

}  // namespace zentavo
