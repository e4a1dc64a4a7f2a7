// Eventually: waits for something another thread or process does (an answer logged, a
// connection counted) without a timed assertion: polls until `done` holds, giving up after
// `limit` (a minute) only as a guard against a hang; true when it came to hold.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace zentavo::test {

inline bool Eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::minutes(1)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace zentavo::test
