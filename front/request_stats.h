// RequestStats: what the dispatcher counts of one kind of request (one command of the table, the
// static files, or the requests refused before either) for the metrics: answers by status, a
// latency histogram and database errors. Recording costs a few relaxed atomic adds and no lock,
// so that counting stays invisible beside the cheapest command; the rare status outside the
// usual ones goes to a small map under a lock. Read at any time; a reader may see a request
// counted in one figure and not yet in another.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

namespace zentavo {

class RequestStats {
 public:
  // Upper bounds of the latency buckets, in seconds (the last bucket, +Inf, is implied).
  static constexpr std::array<double, 14> kBounds = {0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05,
                                                     0.1,    0.25,  0.5,    1,     2.5,   5,     10};
  // The statuses the dispatcher gives; another one is counted in a map.
  static constexpr std::array<int, 9> kStatuses = {200, 400, 403, 404, 413, 429, 500, 501, 503};

  void Record(int status, std::chrono::steady_clock::duration took);
  void CountDbError() { db_errors_.fetch_add(1, std::memory_order_relaxed); }

  struct Histogram {
    std::array<uint64_t, kBounds.size() + 1> cumulative{};  // the last one is the count
    double sum_seconds = 0;
  };
  // Answers by status, statuses without answers left out; ascending by status.
  std::vector<std::pair<int, uint64_t>> ByStatus() const;
  Histogram Latency() const;
  uint64_t DbErrors() const { return db_errors_.load(std::memory_order_relaxed); }

 private:
  std::array<std::atomic<uint64_t>, kStatuses.size()> by_status_{};
  std::array<std::atomic<uint64_t>, kBounds.size() + 1> buckets_{};
  std::atomic<uint64_t> sum_ns_{0};
  std::atomic<uint64_t> db_errors_{0};
  mutable std::mutex other_mutex_;
  std::map<int, uint64_t> other_statuses_;
};

}  // namespace zentavo
