// LoginGuard: keeps PINs and passwords from being guessed through "/zel_login_a". The mobile
// protocol has no session and cannot change, so the guard only counts, per client address and in
// total, the logins that found nobody, and refuses further attempts for a while:
//
//   - an address with `max_failures` failed logins within `failure_window` is refused for a
//     back-off that starts at `backoff_first` and doubles with every failure that follows within
//     `failure_window` of the end of the last one, up to `backoff_max`; a successful login from
//     the address forgets its failures;
//   - more than `total_failures` failed logins within a minute across all addresses close the
//     login for `total_close` to every address that has not logged in successfully within
//     `known_hours`.
//
// It also remembers which users logged in from which address, so that writes can be tied to a
// login (see request_gate.h). Memory is bounded: at most `max_addresses` addresses are tracked
// in each table; when full, entries that no longer matter go first, then the oldest.
//
// Every throttling burst is reported with one line on standard error; no secret is ever written.
// Thread-safe: the login handler and the dispatcher call it from any worker.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace zentavo {

class IniFile;

struct LoginGuardSettings {
  int max_failures = 5;                               // [login] max_failures
  std::chrono::seconds failure_window{600};           // [login] failure_window
  std::chrono::seconds backoff_first{1};              // [login] backoff_first
  std::chrono::seconds backoff_max{900};              // [login] backoff_max
  int total_failures = 30;                            // [login] total_failures, per minute
  std::chrono::seconds total_close{60};               // [login] total_close
  std::chrono::hours known_hours{24};                 // [login] known_hours
  size_t max_addresses = 10000;                       // [login] max_addresses

  // Section [login] of `serwer_ini`; a missing key or a value below 1 gives the default.
  static LoginGuardSettings Read(const IniFile& serwer_ini);
};

class LoginGuard {
 public:
  using Clock = std::chrono::steady_clock;

  LoginGuard() = default;
  LoginGuard(const LoginGuard&) = delete;
  LoginGuard& operator=(const LoginGuard&) = delete;

  // New settings; forgets every address and the total count (counters keep growing).
  void Configure(const LoginGuardSettings& settings);
  // Where the lines about bursts go (without "\n"); empty: standard error. Set before the
  // listener starts.
  using Sink = std::function<void(const std::string& line)>;
  void SetErrorSink(Sink sink) { sink_ = std::move(sink); }

  // 0 when `address` may try a login now, else the whole seconds it must wait (at least 1).
  // A refusal is counted as a throttled answer.
  int64_t Admit(const std::string& address, Clock::time_point now = Clock::now());
  // A login from `address` that found nobody.
  void Failed(const std::string& address, Clock::time_point now = Clock::now());
  // User `user_id` logged in from `address`.
  void Succeeded(const std::string& address, int64_t user_id, Clock::time_point now = Clock::now());

  // True when `user_id` logged in from `address` within `within`; with `user_id` < 0, when any
  // user did.
  bool LoggedIn(const std::string& address, int64_t user_id, std::chrono::seconds within,
                Clock::time_point now = Clock::now()) const;

  // Failed logins and throttled (429) answers since the start; they only grow.
  uint64_t FailedLogins() const { return failed_logins_.load(); }
  uint64_t ThrottledAnswers() const { return throttled_.load(); }

 private:
  void ErrorLine(const std::string& line) const;

  Sink sink_;
  struct Failures {
    std::deque<Clock::time_point> times;  // the latest failures before a burst, at most max_failures
    Clock::time_point blocked_until{};
    Clock::duration backoff{};  // the last block's length; zero outside a burst
    Clock::time_point last{};
  };
  struct Logins {
    Clock::time_point last{};
    std::vector<std::pair<int64_t, Clock::time_point>> users;  // a few users per address
  };

  size_t CountWithin(const Failures& f, Clock::time_point now) const;
  void MakeRoomForFailures(Clock::time_point now);
  void MakeRoomForLogins(Clock::time_point now);
  bool Known(const std::string& address, Clock::time_point now) const;

  mutable std::mutex mutex_;
  LoginGuardSettings settings_;
  std::unordered_map<std::string, Failures> failures_;
  std::unordered_map<std::string, Logins> logins_;
  std::deque<Clock::time_point> recent_;  // failures of the last minute, all addresses
  Clock::time_point closed_until_{};
  bool closed_reported_ = false;
  std::atomic<uint64_t> failed_logins_{0};
  std::atomic<uint64_t> throttled_{0};
};

// The process-wide guard, configured from the settings before the listener starts.
LoginGuard& Logins();

}  // namespace zentavo
