// ClientTally: what each client holds now (open connections, body bytes reserved), so that no one
// client can take what all of them share. A client is a key (ThrottleKey of its address). Amounts
// are added and removed from any thread; a client that holds nothing is forgotten at once, so the
// tally never holds more clients than hold something.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

namespace zentavo {

class ClientTally {
 public:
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
  mutable std::mutex mutex_;
  std::unordered_map<std::string, uint64_t> held_;
};

}  // namespace zentavo
