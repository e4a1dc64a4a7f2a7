/*
 * Wraps one database connection whose Attachment is either attached here or taken from a pool
 * keyed by name and credentials. Calls made through Run send each failure to Failed. Failed pings
 * an attachment taken from the pool at its first failure, to tell a connection cut while idle from
 * an ordinary error, and sets lost_. Disconnect ends the tracked transactions and queries, then
 * hands the attachment back to the pool, drops it with its idle siblings when lost, or detaches
 * it. The rest runs single requests on the attachment: immediate SQL, the server's file name, and
 * settling or checking transactions by number.
 */
#include "db/database.h"

#include <string>
#include <utility>

#include "db/attachment_pool.h"
#include "db/fb_client.h"
#include "db/query.h"
#include "db/transaction.h"

namespace zentavo::db {

using namespace Firebird;
using client::Call;
using client::kDialect;
using client::Master;

Database::~Database() {
  // Disconnect runs first, so the check below sees only transactions and queries whose work has
  // already been ended.
  Disconnect();
  if (transactions_.empty() && queries_.empty()) return;
  const std::string what = "database " + name_ + " freed while " + std::to_string(transactions_.size()) +
                           " transaction(s) and " + std::to_string(queries_.size()) +
                           " query(ies) made on it still live";
  OwnershipViolation(what.c_str());
  // Past the check: Disconnect has ended their work; cut loose, they never reach back here.
  for (Transaction* t : transactions_) t->CutLoose(*this);
  for (Query* q : queries_) q->CutLoose();
}

IAttachment* Database::attachment() const { return attachment_ ? attachment_->handle() : nullptr; }

template <typename F>
auto Database::Run(F&& f) {
  // A failure passes through Failed, so a lost connection sets lost_ before the caller sees it.
  try {
    return Call(std::forward<F>(f));
  } catch (const Error& e) {
    throw Failed(e);
  }
}

Error Database::Failed(const Error& e) {
  Error failure = e;
  // Only the first failure after taking a pooled attachment pings, and unproven_ is cleared so
  // later failures do not. A failed ping turns the error into a connection loss marked
  // nothing_sent.
  if (!e.connection_lost() && unproven_ && attachment_) {
    unproven_ = false;
    if (std::optional<Error> dead = attachment_->Ping())
      failure = Error(dead->what(), Error::Kind::connection_lost, Error::Details{.nothing_sent = true});
  }
  // With lost_ set, Disconnect calls DropLost instead of Give.
  if (failure.connection_lost()) lost_ = true;
  return failure;
}

std::vector<unsigned char> Database::BuildDpb(bool create, int page_size) const {
  return Call([&](ThrowStatusWrapper* s) {
    IXpbBuilder* dpb = Master()->getUtilInterface()->getXpbBuilder(s, IXpbBuilder::DPB, nullptr, 0);
    // The guard disposes of the builder even when an insert throws. The vector is copied out
    // before the guard runs.
    struct Dispose {
      IXpbBuilder* b;
      ~Dispose() { b->dispose(); }
    } guard{dpb};
    dpb->insertString(s, isc_dpb_user_name, params_.user.c_str());
    dpb->insertString(s, isc_dpb_password, params_.password.c_str());
    dpb->insertString(s, isc_dpb_lc_ctype, params_.charset.c_str());
    dpb->insertInt(s, isc_dpb_sql_dialect, kDialect);
    // A timeout of 0 or less leaves the client's default.
    if (params_.connect_timeout > 0) dpb->insertInt(s, isc_dpb_connect_timeout, params_.connect_timeout);
    if (create) {
      dpb->insertInt(s, isc_dpb_page_size, page_size);
      dpb->insertString(s, isc_dpb_set_db_charset, params_.charset.c_str());
    }
    const unsigned char* buf = dpb->getBuffer(s);
    return std::vector<unsigned char>(buf, buf + dpb->getBufferLength(s));
  });
}

std::string Database::PoolKey() const {
  std::string key = name_;
  // Each part follows a NUL: "db\0u\0p\0cs". Stats cuts the key at the first NUL, so credentials
  // stay inside the pool.
  for (const std::string* part : {&params_.user, &params_.password, &params_.charset}) {
    key += '\0';
    key += *part;
  }
  return key;
}

void Database::Connect() {
  // Already connected: nothing to do.
  if (attachment_) return;
  lost_ = false;
  unproven_ = false;
  if (pool_) {
    const std::string key = PoolKey();
    attachment_ = pool_->Take(key);
    // It may have been cut while idle (the database server restarted, the database was shut
    // down): its first failure tells (see Failed).
    unproven_ = attachment_ != nullptr;
    if (attachment_) return;
    Open(false, 0);
    // Counts the fresh attachment as opened and in use. Give or DropLost counts it back.
    pool_->NoteOpened(key);
    return;
  }
  Open(false, 0);
}

void Database::CreateDatabase(int page_size) {
  // Creating bypasses the pool, and the new attachment is not marked unproven.
  if (attachment_) throw Error("database is already connected");
  lost_ = false;
  Open(true, page_size);
}

void Database::Open(bool create, int page_size) {
  const std::vector<unsigned char> dpb = BuildDpb(create, page_size);
  IAttachment* handle = Call([&](ThrowStatusWrapper* s) {
    // The guard releases the dispatcher whether the attach succeeds or throws.
    IProvider* prov = Master()->getDispatcher();
    struct Release {
      IProvider* p;
      ~Release() { p->release(); }
    } guard{prov};
    const auto length = static_cast<unsigned>(dpb.size());
    return create ? prov->createDatabase(s, name_.c_str(), length, dpb.data())
                  : prov->attachDatabase(s, name_.c_str(), length, dpb.data());
  });
  // The attachment is wrapped only on success. After a throw, attachment_ stays null.
  attachment_ = std::make_unique<Attachment>(handle);
}

void Database::Disconnect() noexcept {
  if (!attachment_) return;
  // Loops over copies, so the loop does not depend on the lists staying unchanged during Forget or
  // Unprepare.
  for (Transaction* t : std::vector<Transaction*>(transactions_))
    if (!t->Forget()) lost_ = true;  // an attachment that cannot roll back is not fit to reuse
  for (Query* q : std::vector<Query*>(queries_)) q->Unprepare();
  std::unique_ptr<Attachment> att = std::move(attachment_);
  if (!pool_) return;  // `att` detaches as it leaves
  const std::string key = PoolKey();
  // A lost attachment never goes back to the pool.
  if (lost_) {
    pool_->DropLost(key);
    return;
  }
  pool_->Give(key, std::move(att));
}

void Database::ExecuteImmediate(std::string_view sql) {
  // The statement runs in a transaction of its own, committed right after.
  Transaction tr(*this);
  tr.StartTransaction();
  const std::string text(sql);
  Call([&](ThrowStatusWrapper* s) {
    attachment_->handle()->execute(s, tr.handle(), 0, text.c_str(), kDialect, nullptr, nullptr, nullptr,
                         nullptr);
  });
  tr.Commit();
}

Attachment::ServerFile Database::File() {
  if (!attachment_) throw Error("database is not connected");
  return Run([&](ThrowStatusWrapper*) { return attachment_->File(); });
}

void Database::SettleLimboPart(int64_t id, bool commit) {
  if (!attachment_) throw Error("database is not connected");
  // The number as the engine reads it: four bytes, or eight past 2^31, least significant first.
  unsigned char number[8];
  // Id 5 gives 05 00 00 00. Id 2147483648, past INT32_MAX, gives eight bytes.
  const unsigned length = id > INT32_MAX ? 8 : 4;
  for (unsigned i = 0; i < length; ++i) number[i] = static_cast<unsigned char>(static_cast<uint64_t>(id) >> (8 * i));
  Run([&](ThrowStatusWrapper* s) {
    ITransaction* t = attachment_->handle()->reconnectTransaction(s, length, number);
    // On failure the transaction interface is released before the error goes on.
    try {
      commit ? t->commit(s) : t->rollback(s);
    } catch (...) {
      t->release();
      throw;
    }
  });
}

bool Database::TransactionActive(int64_t id) {
  if (!attachment_) throw Error("database is not connected");
  // One entry per active transaction of the database, each its number.
  const unsigned char items[] = {isc_info_active_transactions};
  // 64 KiB is the reply buffer for the list of active transaction numbers.
  std::vector<unsigned char> buffer(64 * 1024);
  Run([&](ThrowStatusWrapper* s) {
    attachment_->handle()->getInfo(s, sizeof items, items, static_cast<unsigned>(buffer.size()), buffer.data());
  });
  // Each entry is an item byte, a two-byte little-endian length and that many bytes of data. The
  // number is read little-endian from at most eight of them.
  for (size_t i = 0; i + 3 <= buffer.size();) {
    const unsigned char item = buffer[i];
    if (item == isc_info_end) return false;
    // A truncated or overrunning reply cannot rule the id out, so it counts as active, as does a
    // reply with no end marker.
    if (item == isc_info_truncated) return true;
    const size_t length = buffer[i + 1] | (buffer[i + 2] << 8);
    i += 3;
    if (i + length > buffer.size()) return true;
    if (item == isc_info_active_transactions) {
      int64_t number = 0;
      for (size_t b = 0; b < length && b < 8; ++b) number |= static_cast<int64_t>(buffer[i + b]) << (8 * b);
      if (number == id) return true;
    }
    i += length;
  }
  return true;
}

}  // namespace zentavo::db
