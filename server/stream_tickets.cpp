/*
 * Issues and redeems single-use random tickets held in memory. A list keeps the tickets oldest
 * first, a hash map finds one by its text, and a count per holder enforces the per-holder cap.
 * Forget is the one place that updates all three together. Issue and Take run under one mutex, and
 * Issue first drops lapsed tickets from the list's front.
 */
#include "server/stream_tickets.h"

#include <openssl/rand.h>

#include <cstdint>
#include <iterator>
#include <stdexcept>

namespace zentavo {
namespace {

constexpr size_t kTicketBytes = 32;

std::string RandomTicket() {
  unsigned char bytes[kTicketBytes];
  // Without random bytes no ticket is made: the error propagates out of Issue.
  if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("no random bytes for a stream ticket");
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  uint32_t bits = 0;
  int count = 0;
  for (unsigned char byte : bytes) {
    bits = (bits << 8) | byte;
    count += 8;
    while (count >= 6) {
      count -= 6;
      out += kAlphabet[(bits >> count) & 63];
    }
  }
  if (count > 0) out += kAlphabet[(bits << (6 - count)) & 63];
  return out;
}

}  // namespace

std::optional<std::string> StreamTickets::Issue(const std::string& holder, Clock::time_point now) {
  // The ticket is generated before the lock is taken, so the random source never runs while other
  // requests wait.
  std::string text = RandomTicket();
  std::lock_guard<std::mutex> lock(mutex_);
  DropLapsed(now);
  // At the cap the holder's oldest ticket goes: the list is oldest first, so the first match is
  // that ticket.
  if (per_holder_[holder] >= kPerHolder) {
    for (auto it = tickets_.begin(); it != tickets_.end(); ++it) {
      if (it->holder == holder) {
        Forget(it);
        break;
      }
    }
  }
  if (tickets_.size() >= kMax) {
    // The lookups by operator[] insert a zero count for a new holder; when the ticket is refused,
    // that entry is removed again.
    if (per_holder_[holder] == 0) per_holder_.erase(holder);
    return std::nullopt;
  }
  tickets_.push_back(Ticket{std::move(text), holder, now + kLifetime});
  const auto it = std::prev(tickets_.end());
  // The key is a view into the list element's text. List nodes do not move, so the view stays
  // valid until Forget erases both.
  by_text_.emplace(it->text, it);
  ++per_holder_[holder];
  return it->text;
}

std::optional<std::string> StreamTickets::Take(std::string_view ticket, Clock::time_point now) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = by_text_.find(ticket);
  if (found == by_text_.end()) return std::nullopt;
  std::optional<std::string> holder;
  // A lapsed ticket that DropLapsed has not yet reached is still found and spent, but answers
  // nullopt.
  if (now < found->second->expires) holder = found->second->holder;
  Forget(found->second);
  return holder;
}

size_t StreamTickets::Outstanding() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return tickets_.size();
}

void StreamTickets::Forget(std::list<Ticket>::iterator it) {
  // The map entry is erased before the list element, since the map's key views that element's
  // text.
  by_text_.erase(it->text);
  if (auto holder = per_holder_.find(it->holder); holder != per_holder_.end() && --holder->second == 0) {
    per_holder_.erase(holder);
  }
  tickets_.erase(it);
}

void StreamTickets::DropLapsed(Clock::time_point now) {
  // Issued in order with one lifetime, so they lapse in order.
  while (!tickets_.empty() && tickets_.front().expires <= now) Forget(tickets_.begin());
}

}  // namespace zentavo
