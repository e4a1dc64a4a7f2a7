// ClientTally: what each client holds against its cap, and that a client holding nothing is
// forgotten, also when many threads add and give back at once.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "http/client_tally.h"

namespace zentavo {
namespace {

TEST(ClientTally, AClientHoldsUpToItsCapAndIsForgottenAtNothing) {
  ClientTally tally;
  const struct {
    const char* step;
    const char* key;
    int64_t amount;  // added (> 0) or given back (< 0)
    bool taken;      // for an addition: whether it was taken
    uint64_t held;   // what `key` holds afterwards
    size_t clients;
  } steps[] = {
      {"up to the cap", "a", 6, true, 6, 1},
      {"to the cap exactly", "a", 4, true, 10, 1},
      {"one past it", "a", 1, false, 10, 1},
      {"another client is not held back", "b", 10, true, 10, 2},
      {"more than the cap at once", "c", 11, false, 0, 2},
      {"given back, room again", "a", -4, true, 6, 2},
      {"taken again", "a", 3, true, 9, 2},
      {"all given back: forgotten", "a", -9, true, 0, 1},
      {"more given back than held: forgotten", "b", -20, true, 0, 0},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.step);
    if (s.amount > 0) {
      // The steps share one tally, so each row starts from what the rows above left. For example,
      // "a" holds 6 and then takes 4 to reach the cap of 10 exactly, so the next 1 would make 11
      // and is refused with 10 kept.
      EXPECT_EQ(tally.TryAdd(s.key, static_cast<uint64_t>(s.amount), 10), s.taken);
    } else {
      // Negative amounts are given back as their positive size.
      tally.Remove(s.key, static_cast<uint64_t>(-s.amount));
    }
    EXPECT_EQ(tally.Of(s.key), s.held);
    // The refused "c" never becomes a client, so the count stays at 2.
    EXPECT_EQ(tally.Clients(), s.clients);
  }
  // A sum that would wrap around is no room.
  ASSERT_TRUE(tally.TryAdd("a", 10, UINT64_MAX));
  // 10 plus UINT64_MAX - 5 wraps to 4, which is below the cap, so only an overflow check refuses
  // it.
  EXPECT_FALSE(tally.TryAdd("a", UINT64_MAX - 5, UINT64_MAX));
  EXPECT_EQ(tally.Of("a"), 10u);
}

// IPv6 devices of one /64 each have their own cap, and the /64 four of them together.
TEST(ClientTally, ANeighbourhoodHoldsAFewClientsCaps) {
  ClientTally tally;
  // The keys hold the device's own address as client and, for IPv6, its /64 as neighbourhood.
  const auto device = [](int n) { return ClientKeysOf("2001:db8:1:2::" + std::to_string(n)); };
  EXPECT_EQ(device(1).neighbourhood, "2001:db8:1:2::/64");
  EXPECT_EQ(ClientKeysOf("::ffff:10.0.0.1").neighbourhood, "") << "an IPv4 client has none";
  EXPECT_TRUE(tally.TryAdd(device(1), 10, 10));
  EXPECT_FALSE(tally.TryAdd(device(1), 1, 10)) << "the device's own cap";
  EXPECT_TRUE(tally.TryAdd(device(2), 10, 10)) << "its neighbour is not held back by it";
  EXPECT_TRUE(tally.TryAdd(device(3), 10, 10));
  EXPECT_TRUE(tally.TryAdd(device(4), 10, 10));
  // Devices 1 to 4 fill the /64 with 40, so device 5 is refused even though it holds nothing
  // itself.
  EXPECT_FALSE(tally.TryAdd(device(5), 1, 10)) << "a device that takes new addresses is stopped at four caps";
  EXPECT_EQ(tally.Of(device(5).client), 0u) << "refused: nothing added";
  EXPECT_TRUE(tally.TryAdd(ClientKeysOf("2001:db8:1:3::1"), 10, 10)) << "the next /64";
  tally.Remove(device(1), 10);
  EXPECT_TRUE(tally.TryAdd(device(5), 10, 10)) << "room again once given back";
  for (int n = 2; n <= 5; ++n) tally.Remove(device(n), 10);
  tally.Remove(ClientKeysOf("2001:db8:1:3::1"), 10);
  EXPECT_EQ(tally.Clients(), 0u) << "neighbourhoods are forgotten too";
}

TEST(ClientTally, ManyThreadsNeverPassTheCapAndLeaveNothingBehind) {
  constexpr uint64_t kCap = 5;
  constexpr int kThreads = 8;
  ClientTally tally;
  std::atomic<int> holders{0}, most{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20000; ++i) {
        // Even turns make all threads contend for "shared"; odd turns use a key of the thread's
        // own that is never contended.
        const std::string key = i % 2 == 0 ? "shared" : "own" + std::to_string(t);
        if (!tally.TryAdd(key, 1, kCap)) continue;
        if (key == "shared") {
          // holders counts threads between a granted TryAdd and their Remove, and it drops before
          // Remove, so it never exceeds what the tally holds.
          const int now = holders.fetch_add(1) + 1;
          // The loop raises most to now unless another thread already stored a higher peak; on
          // failure, compare_exchange_weak reloads seen.
          for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
          }
          holders.fetch_sub(1);
        }
        tally.Remove(key, 1);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_LE(most.load(), static_cast<int>(kCap));
  // Every granted unit is given back, so no key may remain.
  EXPECT_EQ(tally.Clients(), 0u);
}

}  // namespace
}  // namespace zentavo
