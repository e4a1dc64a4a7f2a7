// StreamTickets: the single-use tickets that open a stream of live changes (/events_stream).
//
// A browser's EventSource cannot send an Authorization header, so a page asks for a ticket with
// its session (/stream_ticket) and puts the ticket in the stream's address. A ticket is 32 random
// bytes (unpadded Base64url), is taken once, and lapses kLifetime after it was issued. They
// are kept in memory: a ticket is for the instance that issued it, which the front end reaches
// (it asks its own origin). Their number is bounded: a holder (a user, a display) keeps at most
// kPerHolder, its oldest going when it asks for more, and all holders together at most kMax,
// past which Issue refuses until some lapse.
// Thread-safe.
#pragma once

#include <chrono>
#include <cstddef>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace zentavo {

class StreamTickets {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds kLifetime{60};
  static constexpr size_t kPerHolder = 8;
  static constexpr size_t kMax = 4096;

  // A new ticket for `holder` (who it opens a stream for, e.g. "user 7"); nullopt when kMax
  // tickets are outstanding.
  std::optional<std::string> Issue(const std::string& holder, Clock::time_point now = Clock::now());
  // The holder it was issued for, once, for a ticket that was issued and has not lapsed; the
  // ticket is spent either way.
  std::optional<std::string> Take(std::string_view ticket, Clock::time_point now = Clock::now());
  // Tickets outstanding (issued, neither taken nor known to have lapsed).
  size_t Outstanding() const;

 private:
  struct Ticket {
    std::string text;
    std::string holder;
    Clock::time_point expires;
  };
  void Forget(std::list<Ticket>::iterator it);
  void DropLapsed(Clock::time_point now);

  mutable std::mutex mutex_;
  std::list<Ticket> tickets_;  // oldest first
  std::unordered_map<std::string_view, std::list<Ticket>::iterator> by_text_;
  std::unordered_map<std::string, size_t> per_holder_;
};

}  // namespace zentavo
