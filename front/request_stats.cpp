/*
 * Counts each answer in lock-free counters and reads them back for the metrics. Record puts the
 * latency in the first bucket whose bound it does not pass, and the status in a fixed slot, or in
 * the locked map when it is not a usual one. ByStatus and Latency merge these into sorted pairs
 * and a running histogram.
 */
#include "front/request_stats.h"

#include <algorithm>

namespace zentavo {

void RequestStats::Record(int status, std::chrono::steady_clock::duration took) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(took).count();
  const double seconds = static_cast<double>(ns) * 1e-9;
  size_t bucket = 0;
  while (bucket < kBounds.size() && seconds > kBounds[bucket]) ++bucket;
  buckets_[bucket].fetch_add(1, std::memory_order_relaxed);
  // A negative duration counts as zero instead of wrapping the unsigned sum.
  sum_ns_.fetch_add(static_cast<uint64_t>(std::max<int64_t>(ns, 0)), std::memory_order_relaxed);

  for (size_t i = 0; i < kStatuses.size(); ++i) {
    if (kStatuses[i] == status) {
      by_status_[i].fetch_add(1, std::memory_order_relaxed);
      return;
    }
  }
  std::lock_guard<std::mutex> lock(other_mutex_);
  ++other_statuses_[status];
}

std::vector<std::pair<int, uint64_t>> RequestStats::ByStatus() const {
  std::map<int, uint64_t> all;
  {
    std::lock_guard<std::mutex> lock(other_mutex_);
    all = other_statuses_;
  }
  for (size_t i = 0; i < kStatuses.size(); ++i) {
    const uint64_t n = by_status_[i].load(std::memory_order_relaxed);
    if (n != 0) all[kStatuses[i]] += n;
  }
  return {all.begin(), all.end()};
}

RequestStats::Histogram RequestStats::Latency() const {
  Histogram h;
  uint64_t running = 0;
  for (size_t i = 0; i < buckets_.size(); ++i) {
    running += buckets_[i].load(std::memory_order_relaxed);
    h.cumulative[i] = running;
  }
  h.sum_seconds = static_cast<double>(sum_ns_.load(std::memory_order_relaxed)) * 1e-9;
  return h;
}

}  // namespace zentavo
