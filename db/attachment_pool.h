// AttachmentPool: warm attachments, kept per database (its name and credentials) for the next
// request, so that a request costs a transaction instead of an attach and a detach.
//
// A pooled db::Database takes an idle attachment on Connect without asking it (or attaches when
// none is idle; a cut one shows at its first failure, see Database::Failed), and gives it back
// on Disconnect after rolling back everything it left open; its standing read transaction stays
// with it. The pool keeps at most `size` idle attachments per database and closes those idle
// longer than `idle`, so that an administrator can take the database offline once the server is
// quiet. An attachment that failed at the connection level never comes back: the database it
// served then loses its other idle attachments too, because a server restart or a shutdown has
// made them just as useless.
// A size of 0 turns the pool off: every Connect attaches and every Disconnect detaches.
//
// It also counts, per database, the attachments in use and those opened and lost, and the hits
// and misses of the statements kept on warm attachments, for the metrics.
//
// Thread-safe. A background thread closes idle attachments while the pool is on.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "db/attachment.h"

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
  // An attachment of `key` that was in use was lost: frees the idle ones of `key` too (counted
  // as lost with it).
  void DropLost(const std::string& key);
  // A pooled database attached afresh (no idle attachment was there).
  void NoteOpened(const std::string& key);
  // A statement was looked for on a warm attachment: found (hit) or not.
  void NoteStatement(bool hit) { (hit ? statement_hits_ : statement_misses_).fetch_add(1, std::memory_order_relaxed); }
  // Frees every idle attachment (the server is closing).
  void Clear();

  size_t IdleCount(const std::string& key) const;
  size_t IdleCount() const;

  // What one database (its name; attachments with other credentials are added in) counts.
  struct DatabaseStats {
    std::string name;
    uint64_t idle = 0;
    uint64_t in_use = 0;  // taken by a request now
    uint64_t opened = 0;  // attached since the start
    uint64_t lost = 0;    // closed because they failed at the connection level
  };
  std::vector<DatabaseStats> Stats() const;
  uint64_t StatementHits() const { return statement_hits_.load(std::memory_order_relaxed); }
  uint64_t StatementMisses() const { return statement_misses_.load(std::memory_order_relaxed); }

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
  struct Counts {
    uint64_t in_use = 0, opened = 0, lost = 0;
  };
  std::map<std::string, Counts> counts_by_key_;
  std::atomic<uint64_t> statement_hits_{0}, statement_misses_{0};
  std::thread reaper_;
  bool stopping_ = false;
};

// The process-wide pool of the request connections; off until Configure.
AttachmentPool& SharedAttachmentPool();

}  // namespace zentavo::db
