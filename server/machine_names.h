// MachineNames: the host names under which a browser on the plant network reaches this machine
// without anyone having to list them: "localhost" and loopback addresses, the machine's host name
// (and its first label), and the addresses of its network interfaces. Addresses are looked up
// again, at most once every few seconds, when one is not found (DHCP may change them).
// Thread-safe.
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace zentavo {

class MachineNames {
 public:
  MachineNames();

  // True when `name` (a host name or an address, "[v6]" included, any letter case, no port)
  // names this machine.
  bool Names(std::string_view name) const;

 private:
  bool OwnAddress(const std::string& canonical) const;

  std::vector<std::string> names_;  // lower case
  mutable std::mutex mutex_;
  mutable std::vector<std::string> addresses_;  // canonical
  mutable std::chrono::steady_clock::time_point looked_up_{};
};

}  // namespace zentavo
