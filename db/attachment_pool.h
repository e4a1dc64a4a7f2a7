// AttachmentPool: warm attachments, kept per database (its name and credentials) for the next
// request, so that a request costs a transaction instead of an attach and a detach.
//
// A pooled db::Database takes an idle attachment on Connect (or attaches when none is idle) and
// gives it back on Disconnect after rolling back everything it left open. The pool keeps at most
// `size` idle attachments per database and closes those idle longer than `idle`, so that an
// administrator can take the database offline once the server is quiet. An attachment that failed
// at the connection level never comes back: the database it served then loses its other idle
// attachments too, because a server restart or a shutdown has made them just as useless.
// A size of 0 turns the pool off: every Connect attaches and every Disconnect detaches.
//
// Thread-safe. A background thread closes idle attachments while the pool is on.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "db/firebird.h"

namespace zentavo::db {

class AttachmentPool {
 public:
  using Clock = std::chrono::steady_clock;

  AttachmentPool() = default;
  ~AttachmentPool();
  AttachmentPool(const AttachmentPool&) = delete;
  AttachmentPool& operator=(const AttachmentPool&) = delete;

  // Sets the limits; a smaller size or a shorter idle time applies to the idle attachments now.
  void Configure(int size, std::chrono::seconds idle);
  bool Enabled() const;

  // An idle attachment of `key`, handed over; nullptr when none is idle.
  std::unique_ptr<Attachment> Take(const std::string& key);
  // Keeps `attachment` for the next Take of `key`, or frees it when the pool is full or off.
  void Give(const std::string& key, std::unique_ptr<Attachment> attachment);
  // Frees every idle attachment of `key`.
  void DropIdle(const std::string& key);
  // Frees every idle attachment (the server is closing).
  void Clear();

  size_t IdleCount(const std::string& key) const;
  size_t IdleCount() const;

  // Frees the attachments idle since before `now` - idle time; the background thread calls it.
  void CloseIdle(Clock::time_point now);

 private:
  struct Idle {
    std::unique_ptr<Attachment> attachment;
    Clock::time_point since;
  };
  void StartReaper();  // with mutex_ held
  void Reap();

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  int size_ = 0;
  std::chrono::seconds idle_{60};
  std::map<std::string, std::vector<Idle>> idle_by_key_;  // most recently given back last
  std::thread reaper_;
  bool stopping_ = false;
};

// The process-wide pool of the request connections; off until Configure.
AttachmentPool& SharedAttachmentPool();

}  // namespace zentavo::db
