// StreamHolders: the sessions and display links that hold live streams, so that a stream ends
// when what it was opened for ends, not only when its client leaves.
//
// A stream is opened with a ticket, and the ticket with a session token or a display link that
// stood at that moment; the stream itself carries no token. Each holder is named by the hash of
// its token's signature (never the token, which is kept here in memory only, to be checked
// again), so that a logout can close its streams at once, and a review, once a minute, closes
// the streams of every holder whose token no longer stands: expired, logged out or ended through
// another instance or `--end-sessions`, its user deactivated or his rights changed.
//
// A holder is remembered from its first ticket until its token no longer stands, or until it has
// had no stream for longer than a ticket lives. Thread-safe.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "server/web_session.h"

namespace zentavo {

class LiveSessions;

class StreamHolders {
 public:
  using Clock = std::chrono::steady_clock;

  // The holder name of a session token or a display link: "session <hash>" or "display <hash>".
  static std::string HolderOf(std::string_view token);

  // A ticket was issued for `token`, verified as `session`, under the name `holder`.
  void Remember(const std::string& holder, const WebSession& session, std::string_view token,
                Clock::time_point now = Clock::now());
  // Forgets `holder` (its token was ended here, and its streams are being closed).
  void Forget(std::string_view holder);

  // The holders whose token no longer stands (LiveSessions::Live, or its expiry), forgotten and
  // returned for their streams to be closed; holders that hold no stream (`streaming` says) and
  // asked no ticket for a while are forgotten too. A holder whose check fails (the database
  // cannot be read) is kept for the next review. Reads the database at most once per user and
  // check interval.
  std::vector<std::string> Review(LiveSessions& live, const std::function<bool(std::string_view)>& streaming,
                                  Clock::time_point now = Clock::now());

  size_t Count() const;

 private:
  struct Holder {
    WebSession session;
    std::string token;
    Clock::time_point last_ticket;
  };
  mutable std::mutex mutex_;
  std::map<std::string, Holder, std::less<>> holders_;
};

}  // namespace zentavo
