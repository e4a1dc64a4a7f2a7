// Eventually: waits for something another thread or process does (an answer logged, a
// connection counted) without a timed assertion: polls until `done` holds, giving up after a
// minute only as a guard against a hang.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace zentavo::test {

inline bool Eventually(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace zentavo::test
