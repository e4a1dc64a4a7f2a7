// DispatchQueue: complete requests waiting for the workers that run the dispatcher. At most
// `capacity` wait; a full queue takes no more (the connection answers its client instead), so
// that memory stays bounded however many clients arrive. The queue also counts the items that
// workers took and have not finished yet, so that a stop can wait for exactly those. It can keep a
// gauge of how many wait, for readers outside its lock.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

namespace zentavo {

template <class T>
class DispatchQueue {
 public:
  enum class Added { kQueued, kFull, kClosed };

  explicit DispatchQueue(size_t capacity, std::atomic<uint32_t>* waiting = nullptr)
      : capacity_(capacity), waiting_(waiting) {}

  Added Add(T item) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (closed_) return Added::kClosed;
      if (items_.size() >= capacity_) return Added::kFull;
      items_.push_back(std::move(item));
      Count();
    }
    ready_.notify_one();
    return Added::kQueued;
  }

  // Waits for an item; nothing once the queue is closed. The item counts as busy until Done().
  std::optional<T> Take() {
    std::unique_lock<std::mutex> lock(mutex_);
    ready_.wait(lock, [this] { return closed_ || !items_.empty(); });
    if (items_.empty()) return std::nullopt;
    T item = std::move(items_.front());
    items_.pop_front();
    Count();
    ++busy_;
    return item;
  }

  // An item that Take() handed out is finished.
  void Done() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      --busy_;
    }
    idle_.notify_all();
  }

  // Takes no more items, wakes every waiting Take() and returns the items still waiting (the
  // caller drops them outside the lock).
  std::deque<T> Close() {
    std::deque<T> rest;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      closed_ = true;
      rest.swap(items_);
      Count();
    }
    ready_.notify_all();
    return rest;
  }

  // Waits until no item is busy, or until `deadline`. True when none is busy.
  bool WaitIdle(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(mutex_);
    return idle_.wait_until(lock, deadline, [this] { return busy_ == 0; });
  }

 private:
  void Count() {
    if (waiting_ != nullptr) waiting_->store(static_cast<uint32_t>(items_.size()));
  }

  const size_t capacity_;
  std::atomic<uint32_t>* const waiting_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable idle_;
  std::deque<T> items_;
  size_t busy_ = 0;
  bool closed_ = false;
};

}  // namespace zentavo
