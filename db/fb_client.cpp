#include "db/fb_client.h"

#include <cstdlib>

namespace zentavo::db {

using namespace Firebird;

namespace client {

IMaster* Master() {
  static IMaster* master = fb_get_master_interface();
  return master;
}

namespace {

// The thread's status object, made on its first call and disposed when the thread ends.
struct ThreadStatus {
  IStatus* status = nullptr;
  bool in_use = false;
  ~ThreadStatus() {
    if (status != nullptr) status->dispose();
  }
};
thread_local ThreadStatus thread_status;

}  // namespace

StatusLease::StatusLease() {
  ThreadStatus& mine = thread_status;
  own_ = !mine.in_use;
  if (own_) {
    if (mine.status == nullptr) mine.status = Master()->getStatus();
    mine.in_use = true;
    st_ = mine.status;
    st_->init();  // a failed call before left its errors there
  } else {
    st_ = Master()->getStatus();
  }
}

StatusLease::~StatusLease() {
  if (own_) {
    thread_status.in_use = false;
  } else {
    st_->dispose();
  }
}

int64_t ConcurrentTransaction(const ISC_STATUS* vector) {
  for (const ISC_STATUS* v = vector; v && *v != isc_arg_end; v += 2) {
    if (v[0] != isc_arg_gds || v[1] != isc_concurrent_transaction) continue;
    const ISC_STATUS* number = v + 2;
    if (number[0] == isc_arg_number) return number[1];
    if (number[0] == isc_arg_string || number[0] == isc_arg_interpreted)
      return std::strtoll(reinterpret_cast<const char*>(number[1]), nullptr, 10);
    return 0;
  }
  return 0;
}

// What a failure means for running the work again. The attachment being gone (network, server or
// database failed) outweighs everything else. A lock table time-out is a time-out; a row lock
// waited for in vain is reported as a conflict, and Query::ExecQuery tells the two apart.
Error::Kind Classify(const ISC_STATUS* vector) {
  bool timeout = false, conflict = false, duplicate = false;
  for (const ISC_STATUS* v = vector; v && *v != isc_arg_end; v += 2) {
    if (v[0] != isc_arg_gds) continue;
    switch (v[1]) {
      case isc_network_error: case isc_net_read_err: case isc_net_write_err:
      case isc_lost_db_connection: case isc_conn_lost: case isc_shutdown:
      case isc_att_shutdown: case isc_bad_db_handle:
        return Error::Kind::connection_lost;
      case isc_lock_timeout:
        timeout = true;
        break;
      case isc_update_conflict: case isc_deadlock: case isc_lock_conflict:
        conflict = true;
        break;
      case isc_unique_key_violation: case isc_no_dup:
        duplicate = true;
        break;
      default:
        break;
    }
  }
  if (timeout) return Error::Kind::lock_timeout;
  if (conflict) return Error::Kind::conflict;
  return duplicate ? Error::Kind::duplicate_key : Error::Kind::other;
}

std::vector<unsigned char> TransactionParameters(bool read_only, int lock_timeout) {
  return Call([&](ThrowStatusWrapper* s) {
    IXpbBuilder* tpb = Master()->getUtilInterface()->getXpbBuilder(s, IXpbBuilder::TPB, nullptr, 0);
    struct Dispose {
      IXpbBuilder* b;
      ~Dispose() { b->dispose(); }
    } guard{tpb};
    tpb->insertTag(s, read_only ? isc_tpb_read : isc_tpb_write);
    if (lock_timeout > 0) {
      tpb->insertTag(s, isc_tpb_wait);
      tpb->insertInt(s, isc_tpb_lock_timeout, lock_timeout);
    } else {
      tpb->insertTag(s, isc_tpb_nowait);
    }
    tpb->insertTag(s, isc_tpb_read_committed);
    tpb->insertTag(s, isc_tpb_rec_version);
    const unsigned char* buffer = tpb->getBuffer(s);
    return std::vector<unsigned char>(buffer, buffer + tpb->getBufferLength(s));
  });
}

}  // namespace client

}  // namespace zentavo::db
