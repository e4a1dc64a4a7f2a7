/*
 * Decides whether a host name or address text refers to this machine. It checks fixed names
 * gathered once at construction, then loopback addresses, then the addresses of the local
 * interfaces. The interface addresses are read with getifaddrs and cached under a mutex. A miss
 * rereads them, but at most once per kLookupEvery, so a stream of unknown names costs one lookup
 * every five seconds.
 */
#include "server/machine_names.h"

#include <ifaddrs.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/ip/address.hpp>
#include <cctype>

#include "common/ascii_text.h"
#include "http/client_address.h"

namespace zentavo {
namespace {

constexpr auto kLookupEvery = std::chrono::seconds(5);


std::vector<std::string> InterfaceAddresses() {
  std::vector<std::string> out;
  ifaddrs* list = nullptr;
  // On failure the list comes back empty, and callers simply find no match.
  if (::getifaddrs(&list) != 0) return out;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    // Entries without an address have a null ifa_addr.
    if (entry->ifa_addr == nullptr) continue;
    char text[INET6_ADDRSTRLEN] = {};
    if (entry->ifa_addr->sa_family == AF_INET) {
      ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr, text, sizeof text);
    } else if (entry->ifa_addr->sa_family == AF_INET6) {
      ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr)->sin6_addr, text, sizeof text);
    } else {
      // Only IPv4 and IPv6 entries are kept; link-layer and other families are skipped.
      continue;
    }
    // Stored in the same canonical form OwnAddress receives, so plain string comparison finds
    // them.
    out.push_back(CanonicalAddress(text));
  }
  ::freeifaddrs(list);
  return out;
}

}  // namespace

MachineNames::MachineNames() {
  names_.push_back("localhost");
  char host[256] = {};
  // The buffer starts zeroed and gethostname gets one byte less, so the name stays terminated even
  // when cut short.
  if (::gethostname(host, sizeof host - 1) == 0 && host[0] != '\0') {
    const std::string name = AsciiLower(host);
    names_.push_back(name);
    // For "plc1.plant.local" this also adds "plc1"; a leading dot (dot == 0) adds no empty name.
    if (const size_t dot = name.find('.'); dot != std::string::npos && dot > 0) names_.push_back(name.substr(0, dot));
  }
}

bool MachineNames::Names(std::string_view text) const {
  const std::string name = AsciiLower(text);
  if (std::find(names_.begin(), names_.end(), name) != names_.end()) return true;
  // Any name under .localhost matches, but not ".localhost" itself, whose size is exactly 10.
  if (name.size() > 10 && name.ends_with(".localhost")) return true;
  std::string_view bare = name;
  // Strips the brackets of "[::1]" for make_address; "[]" (size 2) is kept and then fails to
  // parse.
  if (bare.size() > 2 && bare.front() == '[' && bare.back() == ']') bare = bare.substr(1, bare.size() - 2);
  boost::system::error_code ec;
  const auto address = boost::asio::ip::make_address(std::string(bare), ec);
  if (ec) return false;
  // Loopback is tested before any lock or interface read, so ::1 and 127.x.x.x cost nothing.
  if (address.is_loopback()) return true;
  return OwnAddress(CanonicalAddress(bare));
}

bool MachineNames::OwnAddress(const std::string& canonical) const {
  if (AddressSet({"127.0.0.0/8"}).Contains(canonical)) return true;  // a mapped loopback address
  std::lock_guard<std::mutex> lock(mutex_);
  const auto now = std::chrono::steady_clock::now();
  const auto found = [&] { return std::find(addresses_.begin(), addresses_.end(), canonical) != addresses_.end(); };
  if (found()) return true;
  // A default looked_up_ means no read yet, so the first miss always reads the interfaces; later
  // misses within kLookupEvery of the last read answer false without one.
  if (looked_up_ != std::chrono::steady_clock::time_point{} && now - looked_up_ < kLookupEvery) return false;
  // The whole list is replaced, so addresses an interface has dropped stop counting.
  addresses_ = InterfaceAddresses();
  looked_up_ = now;
  return found();
}

}  // namespace zentavo
