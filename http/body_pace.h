// BodyPace: whether a request body arrives fast enough to keep its connection. It must bring some
// byte within every timeout, and over each timeout of its own in turn at least `min_rate` bytes a
// second, so that a slow but steady upload (a photo over a weak link) arrives however long it
// takes, while one that trickles a byte now and then does not hold its connection for ever. The
// clock is passed in. Not thread-safe: it belongs to one session.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>

namespace zentavo {

class BodyPace {
 public:
  using Clock = std::chrono::steady_clock;

  BodyPace(std::chrono::seconds timeout, uint64_t min_rate) : timeout_(timeout), min_rate_(min_rate) {}

  // `bytes` arrived at `now`; `timed`: while the body's deadline runs (what came with the head
  // arrived without waiting).
  void Read(uint64_t bytes, Clock::time_point now, bool timed) {
    received_ += bytes;
    if (timed) last_read_ = now;
  }
  // The body starts to be waited for: its first window begins at `now`.
  void Begin(Clock::time_point now) {
    last_read_ = window_start_ = now;
    window_mark_ = received_;
  }
  // When to look again, or nothing when the body is too slow (no byte for a whole timeout, or a
  // window below the floor rate); a window that passed its floor is followed by the next one.
  std::optional<Clock::time_point> Next(Clock::time_point now) {
    if (now - last_read_ >= timeout_) return std::nullopt;
    if (now - window_start_ >= timeout_) {
      if (received_ - window_mark_ < min_rate_ * static_cast<uint64_t>(timeout_.count())) return std::nullopt;
      window_start_ = now;
      window_mark_ = received_;
    }
    // Whichever comes first: a whole timeout after the last byte, or the end of the window.
    return std::min(last_read_, window_start_) + timeout_;
  }

 private:
  const std::chrono::seconds timeout_;
  const uint64_t min_rate_;
  uint64_t received_ = 0;         // bytes read from the socket so far
  Clock::time_point last_read_{};  // when the last of them came
  Clock::time_point window_start_{};
  uint64_t window_mark_ = 0;  // bytes read before the window began
};

}  // namespace zentavo
