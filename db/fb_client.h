// The one way the db/ layer calls the Firebird client library: the master interface, and Call,
// which runs a call with a fresh status object and turns a failure into db::Error with the
// library's formatted message and the kind of failure (firebird.h) read from the status vector.
// Only db/ includes this header; nothing above it sees a status vector or an interface.
#pragma once

#include <ibase.h>
#include <firebird/Interface.h>

#include "db/firebird.h"

namespace zentavo::db::client {

Firebird::IMaster* Master();

// What a failure means for running the work again, from a status vector.
Error::Kind Classify(const ISC_STATUS* vector);
// The transaction that a conflict names ("concurrent transaction number is N"); 0 for none.
int64_t ConcurrentTransaction(const ISC_STATUS* vector);

template <typename F>
auto Call(F&& f) {
  Firebird::IStatus* st = Master()->getStatus();
  Firebird::ThrowStatusWrapper status(st);
  struct Disposer {
    Firebird::IStatus* st;
    ~Disposer() { st->dispose(); }
  } disposer{st};
  try {
    return f(&status);
  } catch (const Firebird::FbException& e) {
    char buf[4096];
    Master()->getUtilInterface()->formatStatus(buf, sizeof buf, e.getStatus());
    const ISC_STATUS* vector = e.getStatus()->getErrors();
    throw Error(buf, Classify(vector), Error::Details{.holder = ConcurrentTransaction(vector)});
  }
}

}  // namespace zentavo::db::client
