/*
 * Throttles login attempts per address, per address neighbourhood and in total, and remembers
 * which addresses logged in recently. A caller asks Admit before checking a login. A nonzero
 * answer is the number of seconds to wait; zero records the attempt as pending. The caller then
 * reports the attempt with Failed, Succeeded or Abandoned, each of which drops that pending count.
 * Repeated failures build blocks with a doubling backoff, and a burst of failures from everywhere
 * closes login to addresses with no remembered login. One mutex guards all maps; Logins gives the
 * one process-wide instance.
 */
#include "server/login_guard.h"

#include <algorithm>
#include <cstdio>

#include "common/ini_file.h"
#include "http/client_address.h"

namespace zentavo {
namespace {

// The total failures are counted over this fixed minute, whatever failure_window is set to.
constexpr std::chrono::seconds kTotalWindow{60};
// Users remembered per address; the one seen longest ago makes room for a new one.
constexpr size_t kUsersPerAddress = 16;

int64_t Positive(const IniFile& ini, const char* key, int64_t def) {
  const int value = ini.ReadInteger("login", key, static_cast<int>(def));
  // Zero or a negative value falls back to the default, so max_failures = 0 keeps its default
  // instead of blocking every login.
  return value >= 1 ? value : def;
}

int64_t WholeSeconds(LoginGuard::Clock::duration d) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  // Rounds up to whole seconds, at least 1: 1500 ms gives 2 and 1 ms gives 1. So a refusal never
  // returns 0, which Admit uses to mean admitted.
  return std::max<int64_t>(1, (ms + 999) / 1000);
}

}  // namespace

// One line on the error channel, written in one call so that lines of other threads do not mix.
void LoginGuard::ErrorLine(const std::string& line) const {
  if (sink_) return sink_(line);
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

LoginGuardSettings LoginGuardSettings::Read(const IniFile& serwer_ini) {
  LoginGuardSettings s;
  s.max_failures = static_cast<int>(Positive(serwer_ini, "max_failures", s.max_failures));
  s.max_network_failures = static_cast<int>(Positive(serwer_ini, "max_network_failures", s.max_network_failures));
  s.failure_window = std::chrono::seconds(Positive(serwer_ini, "failure_window", s.failure_window.count()));
  s.backoff_first = std::chrono::seconds(Positive(serwer_ini, "backoff_first", s.backoff_first.count()));
  s.backoff_max = std::chrono::seconds(Positive(serwer_ini, "backoff_max", s.backoff_max.count()));
  s.total_failures = static_cast<int>(Positive(serwer_ini, "total_failures", s.total_failures));
  s.total_close = std::chrono::seconds(Positive(serwer_ini, "total_close", s.total_close.count()));
  s.known_hours = std::chrono::hours(Positive(serwer_ini, "known_hours", s.known_hours.count()));
  s.max_addresses = static_cast<size_t>(Positive(serwer_ini, "max_addresses", static_cast<int64_t>(s.max_addresses)));
  // A backoff_max below backoff_first is raised to it, so doubling in Failed never caps a block
  // below the first one.
  if (s.backoff_max < s.backoff_first) s.backoff_max = s.backoff_first;
  return s;
}

void LoginGuard::Configure(const LoginGuardSettings& settings) {
  std::lock_guard<std::mutex> lock(mutex_);
  settings_ = settings;
  // Every counter, remembered login and closure starts over under the new settings.
  failures_.clear();
  logins_.clear();
  recent_.clear();
  closed_until_ = {};
  closed_reported_ = false;
}

size_t LoginGuard::CountWithin(const Failures& f, Clock::time_point now) const {
  // Failures as old as failure_window or older no longer count.
  return static_cast<size_t>(std::count_if(f.times.begin(), f.times.end(),
                                           [&](Clock::time_point t) { return now - t < settings_.failure_window; }));
}

bool LoginGuard::Known(const std::string& address, Clock::time_point now) const {
  const auto it = logins_.find(address);
  // An address is known while its last remembered login is younger than known_hours.
  return it != logins_.end() && now - it->second.last < settings_.known_hours;
}

std::vector<LoginGuard::Counted> LoginGuard::CountsOf(const std::string& address) const {
  // The address's own counter always comes first, with max_failures. A neighbourhood counter with
  // max_network_failures is added only when NeighbourhoodKey returns a key.
  std::vector<Counted> counts{{CanonicalAddress(address), settings_.max_failures}};
  if (std::string neighbourhood = NeighbourhoodKey(address); !neighbourhood.empty())
    counts.push_back({std::move(neighbourhood), settings_.max_network_failures});
  return counts;
}

int64_t LoginGuard::Admit(const std::string& address, Clock::time_point now) {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::vector<Counted> counts = CountsOf(address);
  Clock::time_point until{};
  for (const Counted& c : counts) {
    const auto it = failures_.find(c.key);
    if (it == failures_.end()) continue;
    if (now < it->second.blocked_until) until = std::max(until, it->second.blocked_until);
    // Enough attempts are still open to start a block should they fail: they decide first.
    if (CountWithin(it->second, now) + static_cast<size_t>(it->second.pending) >= static_cast<size_t>(c.limit))
      until = std::max(until, now + std::chrono::seconds(1));
  }
  // The total closure spares addresses with a login remembered within known_hours.
  if (now < closed_until_ && !Known(CanonicalAddress(address), now)) until = std::max(until, closed_until_);
  // The longest wait wins. With max_failures 5, four failures in the window plus one attempt
  // pending make 5, so a further attempt waits 1 s until the pending one is reported.
  if (until > now) {
    throttled_.fetch_add(1);
    return WholeSeconds(until - now);
  }
  for (const Counted& c : counts) {
    auto it = failures_.find(c.key);
    if (it == failures_.end()) {
      // Room is made before the insert, so the map never grows past max_addresses.
      MakeRoomForFailures(now);
      it = failures_.emplace(c.key, Failures{}).first;
      it->second.last = now;
    }
    // Each counter holds one pending attempt until Failed, Succeeded or Abandoned ends it.
    ++it->second.pending;
  }
  return 0;
}

void LoginGuard::EndAttempt(const std::string& key) {
  const auto it = failures_.find(key);
  // A missing entry or a zero count is left alone, so the count never goes below zero.
  if (it != failures_.end() && it->second.pending > 0) --it->second.pending;
}

void LoginGuard::Abandoned(const std::string& address) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const Counted& c : CountsOf(address)) EndAttempt(c.key);
}

void LoginGuard::Failed(const std::string& address, Clock::time_point now) {
  failed_logins_.fetch_add(1);
  std::string report;
  // Lines are gathered under the lock and written only after it is released.
  const auto say = [&](const std::string& line) { report += (report.empty() ? "" : "\n") + line; };
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const Counted& c : CountsOf(address)) {
      EndAttempt(c.key);
      if (failures_.find(c.key) == failures_.end()) MakeRoomForFailures(now);
      Failures& f = failures_[c.key];
      f.last = now;
      // A counter that fails again while blocked, or within failure_window after its block ended,
      // doubles its block. With backoff_first 30 s and backoff_max 300 s the blocks run 30, 60,
      // 120, 240, 300 s.
      if (f.backoff != Clock::duration{} && now - f.blocked_until < settings_.failure_window) {
        // Still guessing soon after the last block: the next one is twice as long.
        f.backoff = std::min<Clock::duration>(f.backoff * 2, settings_.backoff_max);
        f.blocked_until = now + f.backoff;
        continue;
      }
      // Otherwise the last burst is over, and counting starts again from single failures.
      f.backoff = {};
      f.times.push_back(now);
      while (f.times.size() > static_cast<size_t>(c.limit)) f.times.pop_front();
      // With limit 5, the fifth failure inside the window starts a block of backoff_first. The
      // times are cleared, so from then on only the block counts. The trimming above keeps at most
      // limit times, since older ones could never be needed.
      if (CountWithin(f, now) >= static_cast<size_t>(c.limit)) {
        f.times.clear();
        f.backoff = settings_.backoff_first;
        f.blocked_until = now + f.backoff;
        say("login throttled: " + c.key + " after " + std::to_string(c.limit) + " failed logins within " +
            std::to_string(settings_.failure_window.count()) + " s");
      }
    }

    // Once a closure has run out, the next closure is reported again.
    if (now >= closed_until_) closed_reported_ = false;
    recent_.push_back(now);
    while (!recent_.empty() && now - recent_.front() >= kTotalWindow) recent_.pop_front();
    while (recent_.size() > static_cast<size_t>(settings_.total_failures) + 1) recent_.pop_front();
    // With total_failures 100, the 101st failure within a minute closes login for total_close.
    // Each further failure while the window stays full moves the end of the closure on.
    if (recent_.size() > static_cast<size_t>(settings_.total_failures)) {
      closed_until_ = now + settings_.total_close;
      if (!closed_reported_) {
        closed_reported_ = true;
        say("login closed for " + std::to_string(settings_.total_close.count()) +
            " s to addresses without a recent login: more than " + std::to_string(settings_.total_failures) +
            " failed logins within a minute");
      }
    }
  }
  if (!report.empty()) ErrorLine(report);
}

void LoginGuard::Succeeded(const std::string& address_text, int64_t user_id, Clock::time_point now,
                           bool remember) {
  // Made canonical before the lock is taken, since the remembered entry is keyed by the canonical
  // form.
  const std::string address = CanonicalAddress(address_text);
  std::lock_guard<std::mutex> lock(mutex_);
  // The failures stay: a known PIN must not buy further guesses.
  for (const Counted& c : CountsOf(address)) EndAttempt(c.key);
  // Without remember, the pending attempts still end, but the address does not become known.
  if (remember) RememberLocked(address, user_id, now);
}

void LoginGuard::Remember(const std::string& address, int64_t user_id, Clock::time_point at) {
  std::lock_guard<std::mutex> lock(mutex_);
  RememberLocked(CanonicalAddress(address), user_id, at);
}

void LoginGuard::RememberLocked(const std::string& address, int64_t user_id, Clock::time_point now) {
  if (logins_.find(address) == logins_.end()) MakeRoomForLogins(now);
  Logins& l = logins_[address];
  // max keeps the later time when an earlier login is remembered afterwards.
  l.last = std::max(l.last, now);
  auto user = std::find_if(l.users.begin(), l.users.end(), [&](const auto& u) { return u.first == user_id; });
  if (user != l.users.end()) {
    user->second = std::max(user->second, now);
    return;
  }
  // Once 16 users are remembered, the one seen longest ago is dropped.
  if (l.users.size() >= kUsersPerAddress) {
    l.users.erase(std::min_element(l.users.begin(), l.users.end(),
                                   [](const auto& a, const auto& b) { return a.second < b.second; }));
  }
  l.users.emplace_back(user_id, now);
}

bool LoginGuard::LoggedIn(const std::string& address, int64_t user_id, std::chrono::seconds within,
                          Clock::time_point now) const {
  const std::string canonical = CanonicalAddress(address);
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = logins_.find(canonical);
  if (it == logins_.end()) return false;
  // A negative user_id asks whether anyone logged in from the address within `within`.
  if (user_id < 0) return now - it->second.last < within;
  return std::any_of(it->second.users.begin(), it->second.users.end(),
                     [&](const auto& u) { return u.first == user_id && now - u.second < within; });
}

void LoginGuard::MakeRoomForFailures(Clock::time_point now) {
  if (failures_.size() < settings_.max_addresses) return;
  // Addresses that are neither blocked nor have a failure that still counts are forgotten first.
  std::erase_if(failures_, [&](const auto& entry) {
    const Failures& f = entry.second;
    const bool burst_over = f.backoff == Clock::duration{} || now - f.blocked_until >= settings_.failure_window;
    return burst_over && CountWithin(f, now) == 0 && f.pending == 0;
  });
  // If dropping idle entries was not enough, the entries with the oldest last activity go,
  // whatever their state, until one more fits.
  while (failures_.size() >= settings_.max_addresses) {
    failures_.erase(std::min_element(failures_.begin(), failures_.end(), [](const auto& a, const auto& b) {
      return a.second.last < b.second.last;
    }));
  }
}

void LoginGuard::MakeRoomForLogins(Clock::time_point) {
  // Addresses whose last login is oldest go first, until one more fits.
  while (logins_.size() >= settings_.max_addresses) {
    logins_.erase(std::min_element(logins_.begin(), logins_.end(), [](const auto& a, const auto& b) {
      return a.second.last < b.second.last;
    }));
  }
}

LoginGuard& Logins() {
  // A function-local static is made on the first call, once even when threads call together, and
  // shared by the whole process.
  static LoginGuard guard;
  return guard;
}

}  // namespace zentavo
