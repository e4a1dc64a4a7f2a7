// EventStreams: the open server-sent-event streams of one listener, so that one writer (the
// change watch) can reach all of them. A stream is a connection whose answer never ends: its head
// went out, and from then on it takes whatever Broadcast hands it, on its own I/O thread, until
// its client leaves, it stops reading (its backlog or a write timeout closes it), its holder ends
// (CloseHeldBy) or the listener stops. A stream holds a socket and never a worker.
//
// Thread-safe. Broadcast and CloseHeldBy only queue work on each stream's I/O context; they never
// wait for a socket. The registry lives as long as the listener; between runs it is closed and
// takes no stream.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace zentavo {

class EventStreamSession;

class EventStreams {
 public:
  // A new stream held by `holder` (opaque: whoever the answer that opened it named, such as a
  // session; "" for nobody); 0 when the registry is closed (the listener is stopping), and the
  // stream then closes.
  uint64_t Add(std::weak_ptr<EventStreamSession> session, std::string holder);
  // By the stream as it closes or goes; ids already dropped are ignored.
  void Remove(uint64_t id);

  // Hands `text` (complete events, "event: ...\ndata: ...\n\n") to every open stream. Returns
  // the streams it was handed to.
  size_t Broadcast(const std::string& text);
  // The oldest open stream, taken out of the registry (it gets no more broadcasts) for the caller
  // to close, so that a full listener makes room; nullptr when none is open.
  std::shared_ptr<EventStreamSession> TakeOldest();
  // Takes every open stream of `holder` out of the registry and closes it (on its own I/O
  // thread, soon): when what a stream was opened for ends, so does the stream. Returns the
  // streams closed; an empty holder holds none.
  size_t CloseHeldBy(std::string_view holder);
  // True while `holder` has an open stream.
  bool Holds(std::string_view holder) const;
  // Streams open now.
  size_t Count() const { return count_.load(std::memory_order_relaxed); }

  // The listener starts: streams are taken.
  void Open();
  // The listener stops: no stream is taken any more, and the ones open are handed back, for the
  // caller to close once their I/O threads have ended.
  std::vector<std::shared_ptr<EventStreamSession>> Close();

 private:
  struct Entry {
    std::weak_ptr<EventStreamSession> session;
    std::string holder;
  };
  // Recursive: a stream dropped inside Broadcast removes itself on the same thread.
  mutable std::recursive_mutex mutex_;
  std::map<uint64_t, Entry> streams_;  // by id: the oldest first
  uint64_t next_id_ = 0;
  bool open_ = false;
  std::atomic<size_t> count_{0};
};

}  // namespace zentavo
