// LiveSessions: whether a web session's token, signed and not expired, still stands.
//
// A signature proves only who was given the token and when it ends. The token also ends when its
// user is deactivated (status other than 0, or the row is gone), when his rights differ from those
// the token carries (he logs in again to get the new ones), when it was logged out
// (/web_logout), and when all of his sessions were ended ("zentavo-server --end-sessions").
//
// Logouts and endings are kept in the main database (table ZEN_ENDED_SESSIONS), so that every
// instance learns of them: one row per ended token, keyed by its user and the SHA-256 of its
// signature (never the token itself), and two rows per user whose sessions were ended (hash "*":
// every session token of his that expires at or before EXPIRES_AT; hash "d*": the same for his
// display links). A row is kept until the tokens it ends would have expired anyway, then deleted
// in small batches by later logouts.
//
// Each instance reads a user's row and his ended sessions at most once per check interval (a
// minute) and keeps what it read, so that a request with a token costs no database work when the
// user was read recently, and what changes is seen within the interval. A logout through this
// instance is seen here at once. One object per listener (HttpFront); thread-safe.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>

#include "server/dbc.h"
#include "server/web_session.h"

namespace zentavo {

class LiveSessions {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kCheckEvery = std::chrono::minutes(1);

  // The table's definition: new plants are made with it, and a plant made before gets it at the
  // server's start (EnsureTable).
  static std::string_view TableDefinition();
  // Makes the table when it is missing. Throws the database's error.
  static void EnsureTable();

  // The hash that names the ended token: SHA-256 of its signature, in hex.
  static std::string TokenHash(std::string_view token);

  // How long what was read of a user is believed; set before the listener starts (tests shorten it).
  void SetCheckEvery(std::chrono::milliseconds every) { check_every_ = every; }
  // False where the table could not be made: users' rows are still read, ended sessions are not
  // (a logout then fails). Set before the listener starts.
  void UseEndedTable(bool on) { ended_table_ = on; }

  // True when `session`, verified from `token`, still stands. Reads its user's row and ended
  // sessions when they were not read within the check interval; throws the database's error.
  bool Live(const WebSession& session, std::string_view token);

  // Ends the session of `token` (verified as `session`) in the unit of `main`, a write, and on
  // this instance at once; now and then also deletes a batch of rows past their expiry.
  void End(TZELServer_dbc& main, const WebSession& session, std::string_view token);

  // Ends every session token of `user` that expires at or before `until`, and every display link
  // of his that expires at or before `displays_until` (Unix seconds), in a unit of its own. False
  // when there is no such user (nothing is written). Throws the database's error.
  static bool EndAllOf(int64_t user, int64_t until, int64_t displays_until);

  // Reads of users' rows and ended sessions so far; only grows.
  uint64_t Reads() const { return reads_.load(std::memory_order_relaxed); }

 private:
  // What was read of one user. Its mutex is held while he is read, so that requests of one user
  // that meet an old reading wait for the one read instead of reading too.
  struct UserState {
    std::mutex mutex;
    bool read = false;
    Clock::time_point read_at{};
    bool active = false;
    std::string rights;
    int64_t ended_until = 0;     // Unix seconds: every token expiring at or before it has ended
    int64_t displays_ended_until = 0;  // the same for his display links
    std::set<std::string> ended;  // hashes of ended tokens, as read
    // Hashes of tokens logged out through this instance, with their expiry: kept past a reading
    // that began before the logout committed.
    std::map<std::string, int64_t> ended_here;
  };

  std::shared_ptr<UserState> StateOf(int64_t user);
  void Read(int64_t user, UserState& state);

  std::chrono::milliseconds check_every_ = kCheckEvery;
  bool ended_table_ = true;
  std::mutex mutex_;
  // One entry per user who used a token here: no more than the plant has users.
  std::unordered_map<int64_t, std::shared_ptr<UserState>> users_;
  std::atomic<uint64_t> reads_{0};
  std::atomic<int64_t> next_cleanup_{0};  // steady-clock seconds
};

}  // namespace zentavo
