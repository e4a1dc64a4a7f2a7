// LoginGuard: keeps PINs and passwords from being guessed through /zel_login_a. The mobile
// protocol has no session and cannot change, so the guard only counts, per client address and in
// total, the logins that found nobody, and refuses further attempts for a while:
//
//   - an address with `max_failures` failed logins within `failure_window` is refused for a
//     back-off that starts at `backoff_first` and doubles with every failure that follows within
//     `failure_window` of the end of the last one, up to `backoff_max`; a successful login
//     forgets nothing, so that a user who knows one PIN cannot guess others between his own
//     logins;
//   - an IPv6 address is one device, but one device may own its whole /64 and change addresses
//     at will: the failures of a /64 are counted as well, and `max_network_failures` of them
//     (more than one device's share) refuse the /64 in the same way, so that neighbours do not
//     share one device's fate and an address-changing device still cannot guess without end;
//   - an attempt counts from the moment it is admitted, before the database is asked, so that
//     parallel guesses from one address get no more answers than `max_failures` allows;
//   - more than `total_failures` failed logins within a minute across all addresses close the
//     login for `total_close` to every address that has not logged in successfully within
//     `known_hours`.
//
// Addresses are counted in one form (client_address.h): an IPv4-mapped IPv6 address as its IPv4
// form.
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
  int max_network_failures = 20;                      // [login] max_network_failures, of an IPv6 /64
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
  // An admitted attempt is reserved until its outcome is known: end it with Failed, Succeeded or
  // Abandoned (LoginAttempt does). A refusal is counted as a throttled answer.
  int64_t Admit(const std::string& address, Clock::time_point now = Clock::now());
  // A login from `address` that found nobody.
  void Failed(const std::string& address, Clock::time_point now = Clock::now());
  // User `user_id` logged in from `address`. `remember`: the login counts for LoggedIn (a web
  // session's login does not: its writes carry their own token).
  void Succeeded(const std::string& address, int64_t user_id, Clock::time_point now = Clock::now(),
                 bool remember = true);
  // An admitted attempt that ended without an outcome (the database failed).
  void Abandoned(const std::string& address);
  // A login of `user_id` from `address` at `at` that another instance saw (or this one before a
  // restart): it counts for LoggedIn as if made here.
  void Remember(const std::string& address, int64_t user_id, Clock::time_point at);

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
    int pending = 0;  // admitted attempts without an outcome yet
  };
  struct Logins {
    Clock::time_point last{};
    std::vector<std::pair<int64_t, Clock::time_point>> users;  // a few users per address
  };

  // A count that an address's logins go to, and the failures that start its block.
  struct Counted {
    std::string key;
    int limit;
  };
  // The address's own count, and for an IPv6 address its /64's.
  std::vector<Counted> CountsOf(const std::string& address) const;
  size_t CountWithin(const Failures& f, Clock::time_point now) const;
  void MakeRoomForFailures(Clock::time_point now);
  void MakeRoomForLogins(Clock::time_point now);
  bool Known(const std::string& address, Clock::time_point now) const;
  void EndAttempt(const std::string& key);
  void RememberLocked(const std::string& address, int64_t user_id, Clock::time_point at);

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

// One login attempt from admission to outcome: an attempt left without one (an exception) gives
// its reservation back.
class LoginAttempt {
 public:
  LoginAttempt(LoginGuard& guard, std::string address) : guard_(guard), address_(std::move(address)) {}
  ~LoginAttempt() {
    if (admitted_) guard_.Abandoned(address_);
  }
  LoginAttempt(const LoginAttempt&) = delete;
  LoginAttempt& operator=(const LoginAttempt&) = delete;

  // 0 when the attempt may go on, else the seconds to wait.
  int64_t Admit() {
    const int64_t wait = guard_.Admit(address_);
    admitted_ = wait == 0;
    return wait;
  }
  void Failed() {
    admitted_ = false;
    guard_.Failed(address_);
  }
  void Succeeded(int64_t user_id, bool remember) {
    admitted_ = false;
    guard_.Succeeded(address_, user_id, LoginGuard::Clock::now(), remember);
  }

 private:
  LoginGuard& guard_;
  std::string address_;
  bool admitted_ = false;
};

// The process-wide guard, configured from the settings before the listener starts.
LoginGuard& Logins();

}  // namespace zentavo
