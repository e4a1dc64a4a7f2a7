// The one way the db/ layer calls the Firebird client library: the master interface, and Call,
// which runs a call with a clean status object and turns a failure into db::Error with the
// library's formatted message and the kind of failure (db_error.h) read from the status vector;
// and the few calls that the layer's objects (attachment, database, transaction, query) share.
// Only db/ includes this header; nothing above it sees a status vector or an interface.
#pragma once

#include <ibase.h>
#include <firebird/Interface.h>

#include <utility>
#include <vector>

#include "db/db_error.h"

namespace zentavo::db::client {

Firebird::IMaster* Master();

// What a failure means for running the work again, from a status vector.
Error::Kind Classify(const ISC_STATUS* vector);
// The transaction that a conflict names ("concurrent transaction number is N"); 0 for none.
int64_t ConcurrentTransaction(const ISC_STATUS* vector);

// A status object for one call: the calling thread's own, cleared, unless an outer call on this
// thread holds it, then a fresh one. Taking a fresh one for every call (every fetched row is a
// call) costs an allocation under the client library's global lock, which all threads contend for.
class StatusLease {
 public:
  StatusLease();
  ~StatusLease();
  StatusLease(const StatusLease&) = delete;
  StatusLease& operator=(const StatusLease&) = delete;
  Firebird::IStatus* get() const { return st_; }

 private:
  Firebird::IStatus* st_;
  bool own_;
};

template <typename F>
auto Call(F&& f) {
  StatusLease lease;
  Firebird::ThrowStatusWrapper status(lease.get());
  try {
    return f(&status);
  } catch (const Firebird::FbException& e) {
    char buf[4096];
    Master()->getUtilInterface()->formatStatus(buf, sizeof buf, e.getStatus());
    const ISC_STATUS* vector = e.getStatus()->getErrors();
    throw Error(buf, Classify(vector), Error::Details{.holder = ConcurrentTransaction(vector)});
  }
}

// The SQL dialect of every attachment and statement.
constexpr unsigned kDialect = 3;

// Cleanup calls must not raise: their failure leaves nothing we could repair.
template <typename F>
void Quietly(F&& f) noexcept {
  try {
    Call(std::forward<F>(f));
  } catch (...) {
  }
}

// Calls that end an interface (detach, rollback, free, close) also release it when they succeed;
// after a failure the interface is still ours to release.
template <typename I, typename F>
void EndQuietly(I* iface, F&& end) noexcept {
  bool ended = false;
  Quietly([&](Firebird::ThrowStatusWrapper* s) {
    end(iface, s);
    ended = true;
  });
  if (!ended) iface->release();
}

// A lost attachment met before the transaction's first statement had run: nothing of the
// transaction can have reached the database, so the error says so.
template <typename F>
auto MarkingUnsent(bool nothing_run_yet, F&& f) {
  try {
    return f();
  } catch (const Error& e) {
    if (!nothing_run_yet || !e.connection_lost() || e.nothing_sent()) throw;
    throw Error(e.what(), e.kind(), true);
  }
}

// The parameters of a transaction: read committed with record versions (a read never waits for
// a writer); a writer waits `lock_timeout` seconds for a row another transaction holds (0: fails
// at once).
std::vector<unsigned char> TransactionParameters(bool read_only, int lock_timeout);

}  // namespace zentavo::db::client
