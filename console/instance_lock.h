// InstanceLock: one server at a time on a set of embedded database files.
//
// The embedded engine opens a database for one process at a time, but only while it has it
// attached: a second server started while the first is idle (its attachments closed) would open
// the files too, and the two would then refuse each other's writes. A lock file beside the main
// database, held for the life of the process, keeps the second one from starting at all, busy or
// idle. The kernel lets go of it when the process ends, however it ends, so a crash leaves no stale
// lock. Through a Firebird server several instances share the databases and need no such lock.
#pragma once

#include <string>

namespace zentavo {

class InstanceLock {
 public:
  InstanceLock() = default;
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  enum class Outcome {
    taken,      // this process holds it
    held,       // another process does: this one must not start
    unchecked,  // the lock file could not be made or opened: nothing is known
  };
  struct Result {
    Outcome outcome;
    std::string message;  // for held and unchecked: what the operator is told
  };
  // Takes the lock of `database` (its file "<database>.lock") without waiting.
  Result Take(const std::string& database);

 private:
  int fd_ = -1;
};

}  // namespace zentavo
