/*
 * Keeps weak references to the open streams in a map keyed by an increasing id, so iteration runs
 * oldest first, all under one recursive mutex. Every change to the map also stores its size in
 * count_, so Count can read it without taking the lock. Broadcast and CloseHeldBy turn weak
 * references into strong ones and post to those streams while still holding the lock. Close swaps
 * the whole map out and hands the living streams back.
 */
#include "http/event_streams.h"

#include "http/event_stream_session.h"

namespace zentavo {

uint64_t EventStreams::Add(std::weak_ptr<EventStreamSession> session, std::string holder) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!open_) return 0;
  // Ids start at 1 because next_id_ starts at 0 and is incremented first, which leaves 0 free to
  // mean the registry is closed.
  const uint64_t id = ++next_id_;
  streams_.emplace(id, Entry{std::move(session), std::move(holder)});
  count_.store(streams_.size(), std::memory_order_relaxed);
  return id;
}

void EventStreams::Remove(uint64_t id) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  streams_.erase(id);
  count_.store(streams_.size(), std::memory_order_relaxed);
}

size_t EventStreams::Broadcast(const std::string& text) {
  auto shared = std::make_shared<const std::string>(text);
  std::vector<std::shared_ptr<EventStreamSession>> live;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  live.reserve(streams_.size());
  // Entries whose stream has already gone are skipped but stay in the map until Remove or
  // TakeOldest drops them.
  for (const auto& entry : streams_) {
    if (auto stream = entry.second.session.lock()) live.push_back(std::move(stream));
  }
  // Posted under the lock, so that a stopping listener cannot take the I/O contexts away
  // meanwhile; the streams are released here too (a last one removes itself: same thread).
  for (const auto& stream : live) stream->PostText(shared);
  // The count is taken before clearing. For example, five entries with three live streams return
  // 3.
  const size_t reached = live.size();
  live.clear();
  return reached;
}

std::shared_ptr<EventStreamSession> EventStreams::TakeOldest() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  while (!streams_.empty()) {
    // An entry whose stream has gone is erased too, and the loop goes on to the next one. So
    // nullptr comes back only once no live entry is left.
    std::shared_ptr<EventStreamSession> stream = streams_.begin()->second.session.lock();
    streams_.erase(streams_.begin());
    count_.store(streams_.size(), std::memory_order_relaxed);
    if (stream) return stream;
  }
  return nullptr;
}

size_t EventStreams::CloseHeldBy(std::string_view holder) {
  if (holder.empty()) return 0;
  std::vector<std::shared_ptr<EventStreamSession>> held;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  for (auto it = streams_.begin(); it != streams_.end();) {
    if (it->second.holder != holder) {
      ++it;
      continue;
    }
    // Every entry of the holder is erased, even one whose stream has gone, but only live streams
    // are posted to and counted.
    if (auto stream = it->second.session.lock()) held.push_back(std::move(stream));
    it = streams_.erase(it);
  }
  count_.store(streams_.size(), std::memory_order_relaxed);
  // Under the lock, as Broadcast posts.
  for (const auto& stream : held) stream->PostClose();
  const size_t closed = held.size();
  held.clear();
  return closed;
}

bool EventStreams::Holds(std::string_view holder) const {
  if (holder.empty()) return false;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  for (const auto& entry : streams_) {
    if (entry.second.holder == holder) return true;
  }
  return false;
}

void EventStreams::Open() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  open_ = true;
}

std::vector<std::shared_ptr<EventStreamSession>> EventStreams::Close() {
  std::vector<std::shared_ptr<EventStreamSession>> open;
  // The weak references are locked after the mutex is released, since the registry is already
  // closed and empty by then. A stream that has gone by that point is left out of the result.
  std::map<uint64_t, Entry> streams;
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    open_ = false;
    streams.swap(streams_);
    count_.store(0, std::memory_order_relaxed);
  }
  for (auto& entry : streams) {
    if (auto stream = entry.second.session.lock()) open.push_back(std::move(stream));
  }
  return open;
}

}  // namespace zentavo
