// EventStreams: the open server-sent-event streams of one listener, so that one writer (the
// change watch) can reach all of them. A stream is a connection whose answer never ends: its head
// went out, and from then on it takes whatever Broadcast hands it, on its own I/O thread, until
// its client leaves, it stops reading (its backlog or a write timeout closes it) or the listener
// stops. A stream holds a socket and never a worker.
//
// Thread-safe. Broadcast only queues the text on each stream's I/O context; it never waits for a
// socket. The registry lives as long as the listener; between runs it is closed and takes no
// stream.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <map>
#include <vector>

namespace zentavo {

class HttpSession;

class EventStreams {
 public:
  // A new stream; 0 when the registry is closed (the listener is stopping), and the stream
  // then closes.
  uint64_t Add(std::weak_ptr<HttpSession> session);
  // By the stream's session as it closes or goes; ids already dropped are ignored.
  void Remove(uint64_t id);

  // Hands `text` (complete events, "event: ...\ndata: ...\n\n") to every open stream. Returns
  // the streams it was handed to.
  size_t Broadcast(const std::string& text);
  // The oldest open stream, taken out of the registry (it gets no more broadcasts) for the caller
  // to close, so that a full listener makes room; nullptr when none is open.
  std::shared_ptr<HttpSession> TakeOldest();
  // Streams open now.
  size_t Count() const { return count_.load(std::memory_order_relaxed); }

  // The listener starts: streams are taken.
  void Open();
  // The listener stops: no stream is taken any more, and the ones open are handed back, for the
  // caller to close once their I/O threads have ended.
  std::vector<std::shared_ptr<HttpSession>> Close();

 private:
  // Recursive: a session dropped inside Broadcast removes itself on the same thread.
  mutable std::recursive_mutex mutex_;
  std::map<uint64_t, std::weak_ptr<HttpSession>> streams_;  // by id: the oldest first
  uint64_t next_id_ = 0;
  bool open_ = false;
  std::atomic<size_t> count_{0};
};

}  // namespace zentavo
