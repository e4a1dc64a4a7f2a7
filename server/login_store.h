// LoginStore: the mobile logins that `[mobile] require_login` ties writes to, kept in the plant
// database beside the process's own memory (login_guard.h), so that a login made through one
// instance counts on every instance, and still counts after a restart.
//
// One row per client address and user (table ZEN_MOBILE_LOGINS, made at start when the setting is
// on and the table is missing), stamped with the database server's clock, which every instance
// shares. Rows older than the login hours are deleted now and then. Only the server uses the
// table; nothing else in the database refers to it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace zentavo {

class LoginStore {
 public:
  // Makes the table when it is missing. Throws the database's error.
  static void EnsureTable();

  // Notes that `user_id` logged in from `address` now; throws the database's error.
  void Record(const std::string& address, int64_t user_id, std::chrono::hours keep);
  // How long ago `user_id` (any user when < 0) last logged in from `address`, when that was
  // within `within`; nullopt otherwise. Throws the database's error.
  std::optional<std::chrono::seconds> LastLogin(const std::string& address, int64_t user_id,
                                                std::chrono::seconds within) const;

 private:
  std::atomic<int64_t> next_cleanup_{0};  // steady-clock seconds
};

}  // namespace zentavo
