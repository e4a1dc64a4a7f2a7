// The tickets that open a stream of live changes: each is taken once, within its minute, and
// however many a holder asks for, what is kept stays bounded.
#include "server/stream_tickets.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace zentavo {
namespace {

using Clock = StreamTickets::Clock;
using std::chrono::seconds;

// The cases run in order against one store, so each sees what the earlier ones took. A ticket is
// still good one second before kLifetime runs out and has lapsed at exactly kLifetime. A lapsed
// ticket is refused even when asked for again at `now`, and the final count of 0 shows that the
// failed take also removed it.
TEST(StreamTickets, ATicketIsTakenOnceWithinItsLifetime) {
  StreamTickets tickets;
  const auto now = Clock::now();
  const std::string first = tickets.Issue("user 1", now).value();
  const std::string second = tickets.Issue("user 1", now).value();
  const std::string late = tickets.Issue("user 2", now).value();
  EXPECT_EQ(first.size(), 43u) << "32 random bytes";
  EXPECT_NE(first, second);
  EXPECT_EQ(tickets.Outstanding(), 3u);

  const struct {
    const char* name;
    std::string ticket;
    Clock::time_point at;
    std::optional<std::string> holder;  // taken, for whom
  } cases[] = {
      {"issued a moment ago", first, now + seconds(1), "user 1"},
      {"the same again", first, now + seconds(1), std::nullopt},
      {"another of the same holder", second, now + StreamTickets::kLifetime - seconds(1), "user 1"},
      {"past its lifetime", late, now + StreamTickets::kLifetime, std::nullopt},
      {"the lapsed one again", late, now, std::nullopt},
      {"never issued", std::string(43, 'A'), now, std::nullopt},
      {"empty", "", now, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(tickets.Take(c.ticket, c.at), c.holder) << c.name;
  EXPECT_EQ(tickets.Outstanding(), 0u);
}

// Every ticket here goes to one holder, so only the per-holder limit applies: the three oldest are
// dropped and the newest is kept. The second store gives each ticket its own holder so that only
// kMax limits it. Once all of them have lapsed, an issue succeeds again, and the count of 1 shows
// that the lapsed ones were cleared.
TEST(StreamTickets, WhatIsKeptIsBoundedPerHolderAndInAll) {
  StreamTickets tickets;
  const auto now = Clock::now();
  std::vector<std::string> issued;
  for (size_t i = 0; i < StreamTickets::kPerHolder + 3; ++i) issued.push_back(*tickets.Issue("user 1", now));
  EXPECT_EQ(tickets.Outstanding(), StreamTickets::kPerHolder);
  // A holder's oldest go first.
  for (size_t i = 0; i < 3; ++i) EXPECT_FALSE(tickets.Take(issued[i], now)) << i;
  EXPECT_TRUE(tickets.Take(issued.back(), now));

  StreamTickets full;
  for (size_t i = 0; i < StreamTickets::kMax; ++i) ASSERT_TRUE(full.Issue("display " + std::to_string(i), now)) << i;
  EXPECT_FALSE(full.Issue("user 9", now).has_value()) << "refused while all are outstanding";
  EXPECT_TRUE(full.Issue("user 9", now + StreamTickets::kLifetime).has_value()) << "once they lapse";
  EXPECT_EQ(full.Outstanding(), 1u);
}

}  // namespace
}  // namespace zentavo
