#include "http/event_streams.h"

#include "http/http_session.h"

namespace zentavo {

uint64_t EventStreams::Add(std::weak_ptr<HttpSession> session) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!open_) return 0;
  const uint64_t id = ++next_id_;
  streams_.emplace(id, std::move(session));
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
  std::vector<std::shared_ptr<HttpSession>> live;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  live.reserve(streams_.size());
  for (const auto& [id, weak] : streams_) {
    if (auto session = weak.lock()) live.push_back(std::move(session));
  }
  // Posted under the lock, so that a stopping listener cannot take the I/O contexts away
  // meanwhile; the sessions are released here too (a last one removes itself: same thread).
  for (const auto& session : live) session->PostStreamText(shared);
  const size_t reached = live.size();
  live.clear();
  return reached;
}

std::shared_ptr<HttpSession> EventStreams::TakeOldest() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  while (!streams_.empty()) {
    std::shared_ptr<HttpSession> session = streams_.begin()->second.lock();
    streams_.erase(streams_.begin());
    count_.store(streams_.size(), std::memory_order_relaxed);
    if (session) return session;
  }
  return nullptr;
}

void EventStreams::Open() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  open_ = true;
}

std::vector<std::shared_ptr<HttpSession>> EventStreams::Close() {
  std::vector<std::shared_ptr<HttpSession>> open;
  std::map<uint64_t, std::weak_ptr<HttpSession>> streams;
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    open_ = false;
    streams.swap(streams_);
    count_.store(0, std::memory_order_relaxed);
  }
  for (auto& [id, weak] : streams) {
    if (auto session = weak.lock()) open.push_back(std::move(session));
  }
  return open;
}

}  // namespace zentavo
