#include "db/firebird.h"

#include "common/my_str.h"
#include "db/attachment_pool.h"
#include "db/fb_client.h"

#include <ibase.h>
#include <firebird/Interface.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <utility>

namespace zentavo::db {

using namespace Firebird;

namespace client {

IMaster* Master() {
  static IMaster* master = fb_get_master_interface();
  return master;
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
  bool timeout = false, conflict = false;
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
      default:
        break;
    }
  }
  if (timeout) return Error::Kind::lock_timeout;
  return conflict ? Error::Kind::conflict : Error::Kind::other;
}

}  // namespace client

using client::Call;
using client::Classify;
using client::Master;

namespace {

constexpr unsigned kDialect = 3;
constexpr unsigned kUtf8CharSet = 4;
constexpr unsigned kMaxVarchar = 32765;
constexpr int32_t kDayOffset = 15018;           // 1899-12-30 as a Firebird day number
constexpr double kTicksPerDay = 864000000.0;   // units of 1/10000 second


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
  Quietly([&](ThrowStatusWrapper* s) {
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

template <typename T>
void Unregister(std::vector<T*>& list, T* item) {
  list.erase(std::remove(list.begin(), list.end(), item), list.end());
}

std::string FormatDouble(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.15g", v);
  return buf;
}

std::string TwoDigits(unsigned v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02u", v);
  return buf;
}

// The date-time's text form: "yyyy-mm-dd hh:nn:ss", the date alone at midnight.
std::string FormatTimestamp(int32_t date, uint32_t time) {
  ISC_DATE d = date;
  ISC_TIME t = time;
  unsigned year = 0, month = 0, day = 0, hours = 0, minutes = 0, seconds = 0, fractions = 0;
  IUtil* util = Master()->getUtilInterface();
  util->decodeDate(d, &year, &month, &day);
  std::string out = std::to_string(year) + "-" + TwoDigits(month) + "-" + TwoDigits(day);
  if (time != 0) {
    util->decodeTime(t, &hours, &minutes, &seconds, &fractions);
    out += " " + TwoDigits(hours) + ":" + TwoDigits(minutes) + ":" + TwoDigits(seconds);
  }
  return out;
}

double Pow10(int n) {
  double r = 1;
  while (n-- > 0) r *= 10;
  return r;
}

// A scaled integer (NUMERIC/DECIMAL) as text without losing digits.
std::string ScaledToString(int64_t v, int scale) {
  if (scale >= 0) return std::to_string(v);
  const bool neg = v < 0;
  std::string digits = std::to_string(neg ? -static_cast<unsigned long long>(v) : v);
  const size_t places = static_cast<size_t>(-scale);
  if (digits.size() <= places) digits.insert(0, places - digits.size() + 1, '0');
  digits.insert(digits.size() - places, ".");
  return (neg ? "-" : "") + digits;
}

// The parameters of a transaction: read committed with record versions (a read never waits for
// a writer); a writer waits `lock_timeout` seconds for a row another transaction holds (0: fails
// at once).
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

}  // namespace

FbTimestamp ToFbTimestamp(double day_count) {
  // Whole days count from the epoch; the fraction is the time of day, also for days before it.
  double whole = std::trunc(day_count);
  double ticks = std::round(std::fabs(day_count - whole) * kTicksPerDay);
  if (ticks >= kTicksPerDay) {
    ticks = 0;
    whole += day_count < 0 ? -1 : 1;
  }
  return {static_cast<int32_t>(whole) + kDayOffset, static_cast<uint32_t>(ticks)};
}

double FromFbTimestamp(int32_t date, uint32_t time) {
  const double whole = static_cast<double>(date - kDayOffset);
  const double frac = time / kTicksPerDay;
  return whole < 0 ? whole - frac : whole + frac;
}

// ---------------------------------------------------------------------------------------------
// Attachment

namespace {
constexpr size_t kKeptStatements = 64;  // more than the fixed statements of all commands together
}

Attachment::~Attachment() {
  for (auto& [text, st] : kept_) EndQuietly(st, [](IStatement* stmt, ThrowStatusWrapper* s) { stmt->free(s); });
  DropReadTransaction();  // a detach with a transaction open would fail
  bool detached = false;
  Quietly([&](ThrowStatusWrapper* s) {
    handle_->detach(s);
    detached = true;
  });
  // The engine keeps a prepared transaction in limbo when its attachment goes; releasing the
  // interface before that would roll it back on a server. After a failed detach the connection is
  // closed first, so that nothing of the release reaches the server.
  if (!detached && !prepared_.empty())
    Quietly([&](ThrowStatusWrapper* s) { handle_->cancelOperation(s, fb_cancel_abort); });
  for (ITransaction* t : prepared_) t->release();
  if (!detached) handle_->release();
}

void Attachment::KeepPrepared(ITransaction* transaction) noexcept { prepared_.push_back(transaction); }

bool Attachment::Alive() noexcept {
  bool alive = false;
  Quietly([&](ThrowStatusWrapper* s) {
    handle_->ping(s);
    alive = true;
  });
  return alive;
}

ITransaction* Attachment::ReadTransaction() {
  if (!read_transaction_) {
    const std::vector<unsigned char> tpb = TransactionParameters(true, 0);
    read_transaction_ = Call([&](ThrowStatusWrapper* s) {
      return handle_->startTransaction(s, static_cast<unsigned>(tpb.size()), tpb.data());
    });
  }
  return read_transaction_;
}

void Attachment::DropReadTransaction() noexcept {
  if (!read_transaction_) return;
  EndQuietly(std::exchange(read_transaction_, nullptr),
             [](ITransaction* tr, ThrowStatusWrapper* s) { tr->rollback(s); });
}

const Attachment::ServerFile& Attachment::File() {
  if (!file_.path.empty()) return file_;
  // The database's identity: a count, then the file as the server expanded it, the server's host,
  // and a host for each remote hop after it; each a length byte and its bytes.
  static const unsigned char kItems[] = {isc_info_db_id, isc_info_end};
  unsigned char info[1024] = {};
  Call([&](ThrowStatusWrapper* s) { handle_->getInfo(s, sizeof kItems, kItems, sizeof info, info); });
  if (info[0] != isc_info_db_id) throw Error("the database did not tell its file");
  const unsigned char* p = info + 3;
  const unsigned char* const end = info + sizeof info;
  const unsigned count = *p++;
  std::string items[2];
  for (unsigned i = 0; i < count && i < 2 && p < end && p + 1 + *p <= end; ++i) {
    items[i].assign(reinterpret_cast<const char*>(p + 1), *p);
    p += 1 + *p;
  }
  file_ = {items[1], items[0]};
  return file_;
}

IStatement* Attachment::TakeStatement(const std::string& text) {
  for (auto it = kept_.rbegin(); it != kept_.rend(); ++it) {
    if (it->first != text) continue;
    IStatement* st = it->second;
    kept_.erase(std::next(it).base());
    return st;
  }
  return nullptr;
}

void Attachment::KeepStatement(std::string text, IStatement* statement) noexcept {
  if (kept_.size() >= kKeptStatements) {
    EndQuietly(kept_.front().second, [](IStatement* stmt, ThrowStatusWrapper* s) { stmt->free(s); });
    kept_.erase(kept_.begin());
  }
  kept_.emplace_back(std::move(text), statement);
}

// ---------------------------------------------------------------------------------------------
// Database

Database::~Database() {
  Disconnect();
  // Objects that outlive their database must not reach back into it.
  for (Transaction* t : transactions_)
    std::replace(t->dbs_.begin(), t->dbs_.end(), this, static_cast<Database*>(nullptr));
  for (Query* q : queries_) q->db_ = nullptr;
}

IAttachment* Database::attachment() const { return attachment_ ? attachment_->handle() : nullptr; }

template <typename F>
auto Database::Run(F&& f) {
  try {
    return Call(std::forward<F>(f));
  } catch (const Error& e) {
    if (e.connection_lost()) lost_ = true;
    throw;
  }
}

std::vector<unsigned char> Database::BuildDpb(bool create, int page_size) const {
  return Call([&](ThrowStatusWrapper* s) {
    IXpbBuilder* dpb = Master()->getUtilInterface()->getXpbBuilder(s, IXpbBuilder::DPB, nullptr, 0);
    struct Dispose {
      IXpbBuilder* b;
      ~Dispose() { b->dispose(); }
    } guard{dpb};
    dpb->insertString(s, isc_dpb_user_name, params_.user.c_str());
    dpb->insertString(s, isc_dpb_password, params_.password.c_str());
    dpb->insertString(s, isc_dpb_lc_ctype, params_.charset.c_str());
    dpb->insertInt(s, isc_dpb_sql_dialect, kDialect);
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
  for (const std::string* part : {&params_.user, &params_.password, &params_.charset}) {
    key += '\0';
    key += *part;
  }
  return key;
}

void Database::Connect() {
  if (attachment_) return;
  lost_ = false;
  if (pool_) {
    const std::string key = PoolKey();
    attachment_ = pool_->Take(key);
    // A warm attachment may have been cut while it was idle (the database server restarted, the
    // database was shut down). It is asked first: a read's first statement can go out deferred,
    // behind the previous request's cursor close, and its failure then reads as another error.
    if (attachment_ && !attachment_->Alive()) {
      attachment_.reset();
      pool_->DropLost(key);
    }
    if (attachment_) return;
    Open(false, 0);
    pool_->NoteOpened(key);
    return;
  }
  Open(false, 0);
}

void Database::CreateDatabase(int page_size) {
  if (attachment_) throw Error("database is already connected");
  lost_ = false;
  Open(true, page_size);
}

void Database::Open(bool create, int page_size) {
  const std::vector<unsigned char> dpb = BuildDpb(create, page_size);
  IAttachment* handle = Call([&](ThrowStatusWrapper* s) {
    IProvider* prov = Master()->getDispatcher();
    struct Release {
      IProvider* p;
      ~Release() { p->release(); }
    } guard{prov};
    const auto length = static_cast<unsigned>(dpb.size());
    return create ? prov->createDatabase(s, name_.c_str(), length, dpb.data())
                  : prov->attachDatabase(s, name_.c_str(), length, dpb.data());
  });
  attachment_ = std::make_unique<Attachment>(handle);
}

void Database::Disconnect() noexcept {
  if (!attachment_) return;
  for (Transaction* t : std::vector<Transaction*>(transactions_))
    if (!t->Forget()) lost_ = true;  // an attachment that cannot roll back is not fit to reuse
  for (Query* q : std::vector<Query*>(queries_)) q->Unprepare();
  std::unique_ptr<Attachment> att = std::move(attachment_);
  if (!pool_) return;  // `att` detaches as it leaves
  const std::string key = PoolKey();
  if (lost_) {
    pool_->DropLost(key);
    return;
  }
  pool_->Give(key, std::move(att));
}

void Database::ExecuteImmediate(std::string_view sql) {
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
  const unsigned length = id > INT32_MAX ? 8 : 4;
  for (unsigned i = 0; i < length; ++i) number[i] = static_cast<unsigned char>(static_cast<uint64_t>(id) >> (8 * i));
  Run([&](ThrowStatusWrapper* s) {
    ITransaction* t = attachment_->handle()->reconnectTransaction(s, length, number);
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
  std::vector<unsigned char> buffer(64 * 1024);
  Run([&](ThrowStatusWrapper* s) {
    attachment_->handle()->getInfo(s, sizeof items, items, static_cast<unsigned>(buffer.size()), buffer.data());
  });
  for (size_t i = 0; i + 3 <= buffer.size();) {
    const unsigned char item = buffer[i];
    if (item == isc_info_end) return false;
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

// ---------------------------------------------------------------------------------------------
// Transaction

Transaction::Transaction(Database& db) : Transaction({std::ref(db)}) {}

Transaction::Transaction(std::initializer_list<std::reference_wrapper<Database>> dbs) {
  if (dbs.size() == 0) throw Error("a transaction needs a database");
  for (Database& db : dbs) {
    if (Spans(db)) continue;
    dbs_.push_back(&db);
    db.transactions_.push_back(this);
  }
}

Transaction::~Transaction() {
  Forget();
  for (Query* q : std::vector<Query*>(queries_)) q->tr_ = nullptr;
  for (Database* db : dbs_)
    if (db) Unregister(db->transactions_, this);
}

template <typename F>
auto Transaction::Run(F&& f) {
  try {
    return Call(std::forward<F>(f));
  } catch (const Error& e) {
    // Which of the databases failed is not told: none of them is trusted again.
    if (e.connection_lost())
      for (Database* db : dbs_)
        if (db) db->lost_ = true;
    throw;
  }
}

bool Transaction::Spans(const Database& db) const {
  return std::find(dbs_.begin(), dbs_.end(), &db) != dbs_.end();
}

ITransaction* Transaction::handle(const Database& db) const {
  for (size_t i = 0; i < handles_.size(); ++i)
    if (dbs_[i] == &db) return handles_[i];
  return nullptr;
}

void Transaction::StartTransaction() {
  if (!handles_.empty()) throw Error("transaction is already active");
  for (const Database* db : dbs_)
    if (!db || !db->attachment_) throw Error("database is not connected");
  prepared_ = false;
  parts_.clear();
  statements_run_ = 0;
  failed_ = false;
  if (read_only_ && dbs_.size() == 1) {
    Attachment& attachment = *dbs_.front()->attachment_;
    handles_ = MarkingUnsent(true, [&] { return Run([&](ThrowStatusWrapper*) {
      return std::vector<ITransaction*>{attachment.ReadTransaction()};
    }); });
    borrowed_ = true;
    return;
  }
  const std::vector<unsigned char> tpb = TransactionParameters(read_only_, lock_timeout_);
  handles_ = MarkingUnsent(true, [&] { return Run([&](ThrowStatusWrapper* s) {
    std::vector<ITransaction*> parts;
    try {
      for (Database* db : dbs_)
        parts.push_back(db->attachment_->handle()->startTransaction(s, static_cast<unsigned>(tpb.size()), tpb.data()));
    } catch (...) {
      for (ITransaction* t : parts) EndQuietly(t, [](ITransaction* tr, ThrowStatusWrapper* st) { tr->rollback(st); });
      throw;
    }
    return parts;
  }); });
}

void Transaction::GiveBack() noexcept {
  for (Query* q : queries_) q->Close();
  handles_.clear();
  borrowed_ = false;
  Database* db = dbs_.front();
  // Dropped only when no other transaction of the database still borrows it.
  if (failed_ && db && db->attachment_ &&
      std::none_of(db->transactions_.begin(), db->transactions_.end(), [](const Transaction* t) { return t->borrowed_; }))
    db->attachment_->DropReadTransaction();
  failed_ = false;
}

namespace {

// Items of the transaction description record, the form the engine keeps with a prepared
// transaction and `gfix` reads: a version byte, then items of a tag, a length byte and the bytes.
constexpr unsigned char kDescriptionVersion = 1;
constexpr unsigned char kDescribeHost = 1, kDescribeDatabase = 2, kDescribeTransaction = 3;

void AddDescriptionItem(std::string& out, unsigned char tag, std::string_view bytes) {
  bytes = bytes.substr(0, 255);
  out += static_cast<char>(tag);
  out += static_cast<char>(bytes.size());
  out.append(bytes);
}

}  // namespace

Transaction::PartName Transaction::Part(const Database& db) {
  ITransaction* t = handle(db);
  if (!t || !db.attachment_) throw Error("transaction is not active");
  static const unsigned char kItems[] = {isc_info_tra_id, isc_info_end};
  unsigned char info[64];
  Run([&](ThrowStatusWrapper* s) { t->getInfo(s, sizeof kItems, kItems, sizeof info, info); });
  PartName part;
  if (info[0] == isc_info_tra_id) {
    const size_t length = std::min<size_t>(info[1] | (info[2] << 8), 8);
    uint64_t id = 0;  // least significant byte first
    for (size_t i = 0; i < length; ++i) id |= static_cast<uint64_t>(info[3 + i]) << (8 * i);
    part.id = static_cast<int64_t>(id);
  }
  const Attachment::ServerFile& file = db.attachment_->File();
  part.host = file.host;
  part.path = file.path;
  return part;
}

std::string Transaction::Describe() {
  std::string out(1, static_cast<char>(kDescriptionVersion));
  // Each part as its database's server names it: its host, the file's path there and the
  // transaction's number. Not the name this program opened it by: the services API resolves a
  // part on the server, where "host:/path" would be a loopback the server cannot make.
  parts_.clear();
  for (Database* db : dbs_) parts_.push_back(Part(*db));
  for (const PartName& part : parts_) {
    AddDescriptionItem(out, kDescribeHost, part.host);
    AddDescriptionItem(out, kDescribeDatabase, part.path);
    // Four bytes, or eight for a number past 2^31, least significant first, as the engine's own
    // answer gives it.
    std::string number;
    const int bytes = part.id > INT32_MAX ? 8 : 4;
    for (int i = 0; i < bytes; ++i) number += static_cast<char>((static_cast<uint64_t>(part.id) >> (8 * i)) & 0xFF);
    AddDescriptionItem(out, kDescribeTransaction, number);
  }
  return out;
}

void Transaction::Prepare() {
  if (handles_.empty()) throw Error("transaction is not active");
  if (prepared_ || handles_.size() == 1) return;
  for (Query* q : queries_) q->Close();
  try {
    const std::string description = Describe();
    for (ITransaction* t : handles_) {
      Run([&](ThrowStatusWrapper* s) {
        t->prepare(s, static_cast<unsigned>(description.size()),
                   reinterpret_cast<const unsigned char*>(description.data()));
      });
    }
  } catch (...) {
    Forget();  // a prepared part is rolled back as well: no part has committed
    throw;
  }
  prepared_ = true;
}

namespace {

std::mutex decisions_mutex;
std::vector<LimboDecision> decisions;

bool SamePart(const LimboDecision& a, const LimboDecision& b) {
  return a.id == b.id && a.path == b.path && a.host == b.host;
}

}  // namespace

void RememberLimboDecision(const LimboDecision& decision) {
  std::lock_guard<std::mutex> lock(decisions_mutex);
  for (LimboDecision& d : decisions)
    if (SamePart(d, decision)) return void(d.commit = decision.commit);
  decisions.push_back(decision);
}

void ForgetLimboDecision(const LimboDecision& decision) {
  std::lock_guard<std::mutex> lock(decisions_mutex);
  decisions.erase(std::remove_if(decisions.begin(), decisions.end(),
                                 [&](const LimboDecision& d) { return SamePart(d, decision); }),
                  decisions.end());
}

std::vector<LimboDecision> LimboDecisionsFor(const std::string& host, const std::string& path) {
  std::lock_guard<std::mutex> lock(decisions_mutex);
  std::vector<LimboDecision> out;
  for (const LimboDecision& d : decisions)
    if (d.host == host && d.path == path) out.push_back(d);
  return out;
}

namespace {

std::mutex commit_step_mutex;
std::function<void(Transaction::CommitStep)> commit_step_hook;

void ReachedCommitStep(Transaction::CommitStep step) {
  std::function<void(Transaction::CommitStep)> hook;
  {
    std::lock_guard<std::mutex> lock(commit_step_mutex);
    hook = commit_step_hook;
  }
  if (hook) hook(step);
}

}  // namespace

void Transaction::SetCommitStepHook(std::function<void(CommitStep)> hook) {
  std::lock_guard<std::mutex> lock(commit_step_mutex);
  commit_step_hook = std::move(hook);
}

void Transaction::Commit() {
  if (handles_.empty()) throw Error("transaction is not active");
  if (borrowed_) return GiveBack();  // nothing to commit
  for (Query* q : queries_) q->Close();
  if (handles_.size() == 1) {
    Run([&](ThrowStatusWrapper* s) { handles_.front()->commit(s); });
    handles_.clear();  // a successful commit releases the interface
    return;
  }
  Prepare();
  ReachedCommitStep(CommitStep::prepared);
  // Phase two. The first part decides: until it has committed nothing has, and once it has, every
  // other part must commit too.
  try {
    Run([&](ThrowStatusWrapper* s) { handles_.front()->commit(s); });
  } catch (const Error& e) {
    if (!e.connection_lost()) {
      Forget();  // refused: no part has committed, and none will
      throw;
    }
    // Lost with the answer: the first part may have committed. Rolling back the others could
    // split the upload, so they stay prepared for the recovery, which reads the first one's fate.
    LeavePrepared(0, false);
    throw;
  }
  ReachedCommitStep(CommitStep::decisive_committed);
  std::exception_ptr failure;
  for (size_t i = 1; i < handles_.size(); ++i) {
    ITransaction* t = handles_[i];
    try {
      Run([&](ThrowStatusWrapper* s) { t->commit(s); });
      handles_[i] = nullptr;  // a successful commit releases the interface
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  // A part that could not commit stays in limbo, for the recovery to commit.
  LeavePrepared(1, true);
  if (failure) std::rethrow_exception(failure);
}

void Transaction::LeavePrepared(size_t first, bool commit) noexcept {
  for (size_t i = first; i < handles_.size(); ++i) {
    if (!handles_[i]) continue;
    if (commit && i < parts_.size()) {
      try {
        RememberLimboDecision({parts_[i].host, parts_[i].path, parts_[i].id, true});
      } catch (...) {  // out of memory: the description still tells the recovery
      }
    }
    // Neither ended nor released: the attachment holds it until it detaches, which leaves it in
    // limbo. Never reused, the attachment detaches when its database disconnects.
    if (dbs_[i] && dbs_[i]->attachment_) {
      dbs_[i]->attachment_->KeepPrepared(handles_[i]);
      dbs_[i]->lost_ = true;
    }
  }
  handles_.clear();
  prepared_ = false;
}

void Transaction::Rollback() {
  if (handles_.empty()) return;
  if (borrowed_) return GiveBack();
  for (Query* q : queries_) q->Close();
  std::vector<ITransaction*> parts;
  parts.swap(handles_);
  prepared_ = false;
  std::exception_ptr failure;
  for (ITransaction* t : parts) {
    try {
      Run([&](ThrowStatusWrapper* s) { t->rollback(s); });
    } catch (...) {
      t->release();
      if (!failure) failure = std::current_exception();
    }
  }
  if (failure) std::rethrow_exception(failure);
}

bool Transaction::Forget() noexcept {
  if (handles_.empty()) return true;
  if (borrowed_) {
    GiveBack();
    return true;
  }
  for (Query* q : queries_) q->Close();
  std::vector<ITransaction*> parts;
  parts.swap(handles_);
  prepared_ = false;
  bool all_ended = true;
  for (size_t i = 0; i < parts.size(); ++i) {
    bool ended = false;
    EndQuietly(parts[i], [&](ITransaction* tr, ThrowStatusWrapper* s) {
      tr->rollback(s);
      ended = true;
    });
    all_ended = all_ended && ended;
    // A prepared part whose rollback was cut off stays in limbo: the recovery rolls it back.
    if (!ended && i < parts_.size()) {
      try {
        RememberLimboDecision({parts_[i].host, parts_[i].path, parts_[i].id, false});
      } catch (...) {
      }
    }
  }
  return all_ended;
}

// ---------------------------------------------------------------------------------------------
// Query

template <typename F>
auto Query::Run(F&& f) const {
  try {
    return db_->Run(std::forward<F>(f));
  } catch (const Error&) {
    if (tr_) tr_->failed_ = true;
    throw;
  }
}

Query::Query(Database& db, Transaction& tr) : db_(&db), tr_(&tr) {
  if (!tr.Spans(db)) throw Error("the transaction does not span the query's database");
  db.queries_.push_back(this);
  tr.queries_.push_back(this);
}

Query::~Query() {
  Unprepare();
  if (db_) Unregister(db_->queries_, this);
  if (tr_) Unregister(tr_->queries_, this);
}

void Query::Clear() {
  Close();
  sql_.clear();
  prepared_text_stale_ = true;
}

void Query::Add(std::string_view line) {
  if (!sql_.empty()) sql_ += '\n';
  sql_ += line;
  prepared_text_stale_ = true;
}

void Query::SetSQL(std::string_view text) {
  Close();
  sql_ = text;
  prepared_text_stale_ = true;
}

Param& Query::ParamByName(std::string_view name) {
  if (prepared_text_stale_) Prepare();
  for (size_t i = 0; i < parsed_.names.size(); ++i)
    if (SameText(parsed_.names[i], name)) return params_[i];
  throw Error("Parameter \"" + std::string(name) + "\" not found");
}

Param& Query::Params(size_t index) {
  if (prepared_text_stale_) Prepare();
  if (index >= params_.size()) throw Error("Parameter index " + std::to_string(index) + " out of range");
  return params_[index];
}

size_t Query::ParamCount() {
  if (prepared_text_stale_) Prepare();
  return params_.size();
}

void Query::Prepare() {
  Unprepare();
  if (!tr_) throw Error("query has no transaction");
  if (!db_ || !db_->attachment_) throw Error("database is not connected");
  parsed_ = ParseNamedParameters(sql_);
  params_.assign(parsed_.names.size(), Param{});
  if (!tr_->Active()) tr_->StartTransaction();
  // A pooled attachment keeps what it prepared: the commands' texts are fixed, so a warm
  // attachment prepares each of them once.
  if (db_->pool_) {
    statement_ = db_->attachment_->TakeStatement(parsed_.text);
    db_->pool_->NoteStatement(statement_ != nullptr);
  }
  if (!statement_) {
    statement_ = MarkingUnsent(tr_->statements_run_ == 0, [&] {
      return Run([&](ThrowStatusWrapper* s) {
        return db_->attachment_->handle()->prepare(s, tr_->handle(*db_), 0, parsed_.text.c_str(), kDialect,
                                                   IStatement::PREPARE_PREFETCH_METADATA);
      });
    });
  }
  Run([&](ThrowStatusWrapper* s) {
    in_meta_ = statement_->getInputMetadata(s);
    out_meta_ = statement_->getOutputMetadata(s);
    const unsigned count = out_meta_->getCount(s);
    columns_.clear();
    columns_.reserve(count);
    for (unsigned i = 0; i < count; ++i) {
      columns_.push_back(Column{out_meta_->getAlias(s, i), out_meta_->getType(s, i),
                                static_cast<unsigned>(out_meta_->getSubType(s, i)),
                                out_meta_->getLength(s, i), out_meta_->getOffset(s, i),
                                out_meta_->getNullOffset(s, i), out_meta_->getScale(s, i)});
    }
    row_.assign(out_meta_->getMessageLength(s), 0);
  });
  prepared_text_stale_ = false;
}

void Query::Unprepare() noexcept {
  Close();
  if (in_meta_) in_meta_->release();
  if (out_meta_) out_meta_->release();
  in_meta_ = out_meta_ = nullptr;
  if (statement_) {
    IStatement* st = statement_;
    statement_ = nullptr;
    if (db_ && db_->attachment_ && db_->pool_ && !db_->lost_) {
      db_->attachment_->KeepStatement(parsed_.text, st);
    } else if (db_ && db_->attachment_) {
      EndQuietly(st, [](IStatement* stmt, ThrowStatusWrapper* s) { stmt->free(s); });
    } else {
      st->release();  // the attachment is gone and the statement with it
    }
  }
  columns_.clear();
  prepared_text_stale_ = true;
}

void Query::Close() noexcept {
  if (cursor_) {
    IResultSet* c = cursor_;
    cursor_ = nullptr;
    EndQuietly(c, [](IResultSet* rs, ThrowStatusWrapper* s) { rs->close(s); });
  }
  single_row_ = false;
  eof_ = true;
}

// Builds the input message from the bound values. Each parameter is sent in the type of its value
// and the server converts it to the column's type, so any value may be bound to any parameter.
std::vector<unsigned char> Query::BindInput(IMessageMetadata*& meta) {
  meta = nullptr;
  const size_t markers = parsed_.positions.size();
  if (markers == 0) return {};
  return Run([&](ThrowStatusWrapper* s) {
    IMetadataBuilder* builder = in_meta_->getBuilder(s);
    struct Release {
      IMetadataBuilder* b;
      ~Release() { b->release(); }
    } guard{builder};
    for (unsigned i = 0; i < markers; ++i) {
      const Param& p = params_[parsed_.positions[i]];
      const unsigned declared = in_meta_->getType(s, i);
      if (std::holds_alternative<int64_t>(p.value_)) {
        builder->setType(s, i, SQL_INT64);
        builder->setLength(s, i, sizeof(int64_t));
        builder->setScale(s, i, 0);
      } else if (std::holds_alternative<double>(p.value_)) {
        builder->setType(s, i, SQL_DOUBLE);
        builder->setLength(s, i, sizeof(double));
        builder->setScale(s, i, 0);
      } else if (std::holds_alternative<Param::DateTime>(p.value_)) {
        builder->setType(s, i, SQL_TIMESTAMP);
        builder->setLength(s, i, sizeof(ISC_TIMESTAMP));
        builder->setScale(s, i, 0);
      } else if (std::holds_alternative<Param::Blob>(p.value_) ||
                 (std::holds_alternative<std::string>(p.value_) && declared == SQL_BLOB)) {
        builder->setType(s, i, SQL_BLOB);
        builder->setLength(s, i, sizeof(ISC_QUAD));
      } else if (const auto* text = std::get_if<std::string>(&p.value_)) {
        if (text->size() > kMaxVarchar)
          throw Error("Parameter " + std::to_string(i + 1) + " text too long");
        builder->setType(s, i, SQL_VARYING);
        builder->setLength(s, i, std::max<unsigned>(1, static_cast<unsigned>(text->size())));
        builder->setScale(s, i, 0);
        if (in_meta_->getCharSet(s, i) == 0) builder->setCharSet(s, i, kUtf8CharSet);
      }
    }
    meta = builder->getMetadata(s);
    std::vector<unsigned char> buf(meta->getMessageLength(s), 0);
    for (unsigned i = 0; i < markers; ++i) {
      const Param& p = params_[parsed_.positions[i]];
      unsigned char* data = buf.data() + meta->getOffset(s, i);
      auto* null_flag = reinterpret_cast<int16_t*>(buf.data() + meta->getNullOffset(s, i));
      *null_flag = p.IsNull() ? -1 : 0;
      if (p.IsNull()) continue;
      const unsigned type = meta->getType(s, i);
      if (const auto* v = std::get_if<int64_t>(&p.value_)) {
        std::memcpy(data, v, sizeof *v);
      } else if (const auto* d = std::get_if<double>(&p.value_)) {
        std::memcpy(data, d, sizeof *d);
      } else if (const auto* t = std::get_if<Param::DateTime>(&p.value_)) {
        const FbTimestamp ts = ToFbTimestamp(t->day_count);
        ISC_TIMESTAMP value{ts.date, ts.time};
        std::memcpy(data, &value, sizeof value);
      } else if (type == SQL_BLOB) {
        const std::string& bytes = std::holds_alternative<Param::Blob>(p.value_)
                                        ? std::get<Param::Blob>(p.value_).bytes
                                        : std::get<std::string>(p.value_);
        ISC_QUAD id{};
        IBlob* blob = db_->attachment_->handle()->createBlob(s, tr_->handle(*db_), &id, 0, nullptr);
        try {
          for (size_t off = 0; off < bytes.size(); off += 32768) {
            const size_t len = std::min<size_t>(32768, bytes.size() - off);
            blob->putSegment(s, static_cast<unsigned>(len), bytes.data() + off);
          }
          blob->close(s);
        } catch (...) {
          blob->release();
          throw;
        }
        std::memcpy(data, &id, sizeof id);
      } else if (const auto* text = std::get_if<std::string>(&p.value_)) {
        const auto len = static_cast<uint16_t>(text->size());
        std::memcpy(data, &len, sizeof len);
        std::memcpy(data + sizeof len, text->data(), text->size());
      }
    }
    return buf;
  });
}

void Query::ExecQuery() {
  if (prepared_text_stale_) Prepare();
  Close();
  if (!tr_) throw Error("query has no transaction");
  if (!tr_->Active()) tr_->StartTransaction();
  const bool first = tr_->statements_run_ == 0;
  const auto started = std::chrono::steady_clock::now();
  try {
    MarkingUnsent(first, [&] { Execute(); });
  } catch (const Error& e) {
    Error::Details details = e.details();
    details.nothing_read = first;
    Error::Kind kind = e.kind();
    // Firebird 3 reports a wait that ran out exactly as a holder that committed meanwhile, naming
    // the row's holder. A time-out needs both: a wait as long as the time-out (the engine counts
    // it in whole seconds and may end it up to one early) and the named holder still at work. A
    // conflict whose row another writer took over meanwhile also names an active holder, but comes
    // as soon as the first one ends. Without waiting (no time-out) it is a conflict.
    const auto waited = std::chrono::steady_clock::now() - started;
    const auto at_least = std::chrono::seconds(tr_->lock_timeout_ - 1);
    if (kind == Error::Kind::conflict && tr_->lock_timeout_ > 0 && details.holder != 0 && waited >= at_least) {
      try {
        if (db_->TransactionActive(details.holder)) kind = Error::Kind::lock_timeout;
      } catch (const Error&) {
        // The question failed: the answer is the conflict as reported.
      }
    }
    throw Error(e.what(), kind, details);
  }
  ++tr_->statements_run_;
}

void Query::Execute() {
  IMessageMetadata* meta = nullptr;
  std::vector<unsigned char> input;
  try {
    input = BindInput(meta);
    Run([&](ThrowStatusWrapper* s) {
      const unsigned type = statement_->getType(s);
      if (type == isc_info_sql_stmt_select || type == isc_info_sql_stmt_select_for_upd) {
        cursor_ = statement_->openCursor(s, tr_->handle(*db_), meta, input.empty() ? nullptr : input.data(),
                                         out_meta_, 0);
      } else {
        const bool returns = !columns_.empty();
        statement_->execute(s, tr_->handle(*db_), meta, input.empty() ? nullptr : input.data(),
                            returns ? out_meta_ : nullptr, returns ? row_.data() : nullptr);
        single_row_ = returns;
        eof_ = !returns;
      }
    });
  } catch (...) {
    if (meta) meta->release();
    throw;
  }
  if (meta) meta->release();
  if (cursor_) Fetch();
}

void Query::Fetch() {
  eof_ = Run([&](ThrowStatusWrapper* s) {
    return cursor_->fetchNext(s, row_.data()) != IStatus::RESULT_OK;
  });
}

void Query::Next() {
  if (eof_) return;
  if (cursor_) {
    Fetch();
  } else {
    eof_ = true;  // a RETURNING statement has a single row
  }
}

size_t Query::ColumnIndex(std::string_view name) const {
  for (size_t i = 0; i < columns_.size(); ++i)
    if (SameText(columns_[i].name, name)) return i;
  return std::string::npos;
}

bool Query::HasField(std::string_view name) const { return ColumnIndex(name) != std::string::npos; }

Field Query::Fields(size_t index) const {
  if (index >= columns_.size()) throw Error("Field index " + std::to_string(index) + " out of range");
  return Field(this, index);
}

Field Query::FieldByName(std::string_view name) const {
  const size_t i = ColumnIndex(name);
  if (i == std::string::npos) throw Error("Field \"" + std::string(name) + "\" not found");
  return Field(this, i);
}

size_t Query::ColumnIndexOf(std::string_view name) const { return FieldByName(name).index_; }

std::string Query::ReadBlob(const unsigned char* quad) const {
  ISC_QUAD id;
  std::memcpy(&id, quad, sizeof id);
  return Run([&](ThrowStatusWrapper* s) {
    std::string out;
    IBlob* blob = db_->attachment_->handle()->openBlob(s, tr_->handle(*db_), &id, 0, nullptr);
    try {
      char buf[32768];
      for (;;) {
        unsigned got = 0;
        const int rc = blob->getSegment(s, sizeof buf, buf, &got);
        if (rc == IStatus::RESULT_OK || rc == IStatus::RESULT_SEGMENT) {
          out.append(buf, got);
          continue;
        }
        break;
      }
      blob->close(s);
    } catch (...) {
      blob->release();
      throw;
    }
    return out;
  });
}

// ---------------------------------------------------------------------------------------------
// Field

const std::string& Field::Name() const { return q_->columns_[index_].name; }

bool Field::IsNull() const {
  if (q_->eof_) return true;
  const auto& c = q_->columns_[index_];
  int16_t flag;
  std::memcpy(&flag, q_->row_.data() + c.null_offset, sizeof flag);
  return flag != 0;
}

int64_t Field::AsInt64() const {
  if (IsNull()) return 0;
  const auto& c = q_->columns_[index_];
  const unsigned char* p = q_->row_.data() + c.offset;
  auto scaled = [&](int64_t v) -> int64_t {
    if (c.scale >= 0) return v;
    return static_cast<int64_t>(std::nearbyint(static_cast<double>(v) / Pow10(-c.scale)));
  };
  switch (c.type) {
    case SQL_SHORT: { int16_t v; std::memcpy(&v, p, 2); return scaled(v); }
    case SQL_LONG: { int32_t v; std::memcpy(&v, p, 4); return scaled(v); }
    case SQL_INT64: { int64_t v; std::memcpy(&v, p, 8); return scaled(v); }
    case SQL_BOOLEAN: return *p ? 1 : 0;
    case SQL_FLOAT: { float v; std::memcpy(&v, p, 4); return static_cast<int64_t>(std::nearbyint(v)); }
    case SQL_DOUBLE: case SQL_D_FLOAT: {
      double v; std::memcpy(&v, p, 8); return static_cast<int64_t>(std::nearbyint(v));
    }
    default: {
      const std::string s = AsString();
      int64_t v = 0;
      const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
      return ec == std::errc() && end == s.data() + s.size() ? v : 0;
    }
  }
}

int32_t Field::AsInteger() const { return static_cast<int32_t>(AsInt64()); }

double Field::AsFloat() const {
  if (IsNull()) return 0;
  const auto& c = q_->columns_[index_];
  const unsigned char* p = q_->row_.data() + c.offset;
  switch (c.type) {
    case SQL_SHORT: { int16_t v; std::memcpy(&v, p, 2); return v / Pow10(-c.scale); }
    case SQL_LONG: { int32_t v; std::memcpy(&v, p, 4); return v / Pow10(-c.scale); }
    case SQL_INT64: { int64_t v; std::memcpy(&v, p, 8); return static_cast<double>(v) / Pow10(-c.scale); }
    case SQL_FLOAT: { float v; std::memcpy(&v, p, 4); return v; }
    case SQL_DOUBLE: case SQL_D_FLOAT: { double v; std::memcpy(&v, p, 8); return v; }
    case SQL_TIMESTAMP: case SQL_TYPE_DATE: case SQL_TYPE_TIME: return AsDateTime();
    case SQL_BOOLEAN: return *p ? 1 : 0;
    default: {
      const std::string s = AsString();
      char* end = nullptr;
      const double v = std::strtod(s.c_str(), &end);
      return end && *end == '\0' && !s.empty() ? v : 0;
    }
  }
}

double Field::AsDateTime() const {
  if (IsNull()) return 0;
  const auto& c = q_->columns_[index_];
  const unsigned char* p = q_->row_.data() + c.offset;
  switch (c.type) {
    case SQL_TIMESTAMP: {
      ISC_TIMESTAMP ts; std::memcpy(&ts, p, sizeof ts);
      return FromFbTimestamp(ts.timestamp_date, ts.timestamp_time);
    }
    case SQL_TYPE_DATE: { ISC_DATE d; std::memcpy(&d, p, sizeof d); return FromFbTimestamp(d, 0); }
    case SQL_TYPE_TIME: { ISC_TIME t; std::memcpy(&t, p, sizeof t); return t / kTicksPerDay; }
    default: return AsFloat();
  }
}

std::string Field::AsString() const {
  if (IsNull()) return {};
  const auto& c = q_->columns_[index_];
  const unsigned char* p = q_->row_.data() + c.offset;
  switch (c.type) {
    case SQL_VARYING: {
      uint16_t len; std::memcpy(&len, p, 2);
      return std::string(reinterpret_cast<const char*>(p + 2), len);
    }
    case SQL_TEXT: {
      std::string s(reinterpret_cast<const char*>(p), c.length);
      s.erase(s.find_last_not_of(' ') + 1);
      return s;
    }
    case SQL_SHORT: case SQL_LONG: case SQL_INT64: {
      int64_t v = 0;
      if (c.type == SQL_SHORT) { int16_t x; std::memcpy(&x, p, 2); v = x; }
      else if (c.type == SQL_LONG) { int32_t x; std::memcpy(&x, p, 4); v = x; }
      else std::memcpy(&v, p, 8);
      return ScaledToString(v, c.scale);
    }
    case SQL_FLOAT: case SQL_DOUBLE: case SQL_D_FLOAT: return FormatDouble(AsFloat());
    case SQL_BOOLEAN: return *p ? "True" : "False";
    case SQL_TIMESTAMP: {
      ISC_TIMESTAMP ts; std::memcpy(&ts, p, sizeof ts);
      return FormatTimestamp(ts.timestamp_date, ts.timestamp_time);
    }
    case SQL_TYPE_DATE: { ISC_DATE d; std::memcpy(&d, p, sizeof d); return FormatTimestamp(d, 0); }
    case SQL_TYPE_TIME: {
      ISC_TIME t; std::memcpy(&t, p, sizeof t);
      unsigned h, m, s, f;
      Master()->getUtilInterface()->decodeTime(t, &h, &m, &s, &f);
      return TwoDigits(h) + ":" + TwoDigits(m) + ":" + TwoDigits(s);
    }
    case SQL_BLOB: return q_->ReadBlob(p);
    default: return {};
  }
}

}  // namespace zentavo::db
