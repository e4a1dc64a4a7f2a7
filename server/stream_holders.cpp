/*
 * Tracks every holder of live streams in one map, guarded by one mutex, from holder name to
 * session, token and time of last ticket. Remember refreshes an entry on each ticket, and Forget
 * drops one. Review copies the map, checks the tokens of streaming holders against LiveSessions
 * outside the lock, then takes the lock again to erase ended holders and idle ones. It returns the
 * ended names so the caller can close their streams.
 */
#include "server/stream_holders.h"

#include <exception>

#include "server/live_sessions.h"
#include "server/stream_tickets.h"

namespace zentavo {

std::string StreamHolders::HolderOf(std::string_view token) {
  return (WebSessions::IsDisplay(token) ? "display " : "session ") + LiveSessions::TokenHash(token);
}

void StreamHolders::Remember(const std::string& holder, const WebSession& session, std::string_view token,
                             Clock::time_point now) {
  std::lock_guard<std::mutex> lock(mutex_);
  // operator[] creates the entry on a first ticket. A later ticket overwrites the session and
  // token and moves last_ticket forward, which restarts the idle timer.
  Holder& h = holders_[holder];
  h.session = session;
  h.token = std::string(token);
  h.last_ticket = now;
}

void StreamHolders::Forget(std::string_view holder) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (const auto found = holders_.find(holder); found != holders_.end()) holders_.erase(found);
}

std::vector<std::string> StreamHolders::Review(LiveSessions& live,
                                               const std::function<bool(std::string_view)>& streaming,
                                               Clock::time_point now) {
  // The database is asked outside the lock: a ticket is never kept waiting for a review.
  std::map<std::string, Holder, std::less<>> seen;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The copy lets Remember and Forget go on while the slow checks below run.
    seen = holders_;
  }
  const int64_t unix_now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  std::vector<std::string> ended;
  std::vector<std::string> idle;
  for (const auto& [name, holder] : seen) {
    if (!streaming(name)) {
      // A ticket of a moment ago may still open its stream.
      if (now - holder.last_ticket > StreamTickets::kLifetime) idle.push_back(name);
      continue;
    }
    try {
      // session.expires is in Unix seconds, so it is compared with wall-clock time, not with the
      // steady `now`. Live is asked only while the session has not yet expired.
      if (holder.session.expires <= unix_now || !live.Live(holder.session, holder.token)) ended.push_back(name);
    } catch (const std::exception&) {
      // Unknown for now: the streams go on, and the next review asks again.
    }
  }
  std::lock_guard<std::mutex> lock(mutex_);
  for (const std::string& name : ended) holders_.erase(name);
  for (const std::string& name : idle) {
    const auto found = holders_.find(name);
    // This is checked again under the lock: a ticket issued since the copy moved last_ticket
    // forward, and that holder stays.
    if (found != holders_.end() && now - found->second.last_ticket > StreamTickets::kLifetime) holders_.erase(found);
  }
  return ended;
}

size_t StreamHolders::Count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return holders_.size();
}

}  // namespace zentavo
