// ClientTally: what each client holds now (open connections, body bytes reserved), so that no one
// client can take what all of them share. A client is a key (its canonical address); an IPv6
// client is also counted in its neighbourhood, its /64 (ClientKeysOf, client_address.h), which one
// device may own and take addresses from at will: the neighbourhood may hold kNeighbourhoodShares
// clients' caps, so that one device cannot take its neighbours' share, nor more than a few shares
// by changing its address. Amounts are added and removed from any thread; a key that holds nothing
// is forgotten at once, so the tally never holds more keys than hold something.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

#include "http/client_address.h"

namespace zentavo {

class ClientTally {
 public:
  static constexpr uint64_t kNeighbourhoodShares = 4;

  // Adds `amount` to what the client holds, and to what its neighbourhood holds, unless either
  // would pass its cap (`cap`, and kNeighbourhoodShares times it); false then, and nothing is
  // added.
  bool TryAdd(const ClientKeys& keys, uint64_t amount, uint64_t cap) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!Fits(keys.client, amount, cap)) return false;
    if (!keys.neighbourhood.empty()) {
      const uint64_t shared = cap > UINT64_MAX / kNeighbourhoodShares ? UINT64_MAX : cap * kNeighbourhoodShares;
      if (!Fits(keys.neighbourhood, amount, shared)) return false;
      held_[keys.neighbourhood] += amount;
    }
    held_[keys.client] += amount;
    return true;
  }
  // Gives back `amount` that TryAdd took for `keys`.
  void Remove(const ClientKeys& keys, uint64_t amount) {
    Remove(keys.client, amount);
    if (!keys.neighbourhood.empty()) Remove(keys.neighbourhood, amount);
  }

  // Adds `amount` to what `key` holds unless that would pass `cap`; false then, and nothing is
  // added.
  bool TryAdd(const std::string& key, uint64_t amount, uint64_t cap) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = held_.find(key);
    const uint64_t now = it == held_.end() ? 0 : it->second;
    if (amount > cap || now > cap - amount) return false;
    if (it == held_.end()) {
      held_.emplace(key, amount);
    } else {
      it->second += amount;
    }
    return true;
  }

  // Gives back `amount` that TryAdd took for `key`.
  void Remove(const std::string& key, uint64_t amount) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = held_.find(key);
    if (it == held_.end()) return;
    if (it->second <= amount) {
      held_.erase(it);
    } else {
      it->second -= amount;
    }
  }

  uint64_t Of(const std::string& key) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = held_.find(key);
    return it == held_.end() ? 0 : it->second;
  }
  // Clients that hold something now.
  size_t Clients() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return held_.size();
  }

 private:
  bool Fits(const std::string& key, uint64_t amount, uint64_t cap) const {
    auto it = held_.find(key);
    const uint64_t now = it == held_.end() ? 0 : it->second;
    return amount <= cap && now <= cap - amount;
  }

  mutable std::mutex mutex_;
  std::unordered_map<std::string, uint64_t> held_;
};

}  // namespace zentavo
