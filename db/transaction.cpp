#include "db/transaction.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "db/fb_client.h"
#include "db/query.h"

namespace zentavo::db {

using namespace Firebird;
using client::Call;
using client::EndQuietly;
using client::MarkingUnsent;
using client::TransactionParameters;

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
  if (!queries_.empty()) {
    const std::string what = "transaction freed while " + std::to_string(queries_.size()) +
                             " query(ies) made in it still live";
    OwnershipViolation(what.c_str());
    // Past the check: Forget closed their cursors; cut loose, they never reach back here.
    for (Query* q : queries_) q->tr_ = nullptr;
  }
  for (Database* db : dbs_) std::erase(db->transactions_, this);
}

void Transaction::CutLoose(const Database& db) noexcept {
  Forget();
  std::erase(dbs_, &db);
  cut_loose_ = true;
}

template <typename F>
auto Transaction::Run(F&& f) {
  try {
    return Call(std::forward<F>(f));
  } catch (const Error& e) {
    // Which of the databases failed is not told: each of them judges it, and a loss outweighs.
    Error failure = e;
    for (Database* db : dbs_) {
      Error judged = db->Failed(e);
      if (judged.connection_lost() && !failure.connection_lost()) failure = judged;
    }
    throw failure;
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
  if (cut_loose_) throw Error("a database of the transaction was freed before it");
  for (const Database* db : dbs_)
    if (!db->attachment_) throw Error("database is not connected");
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
  for (Database* db : dbs_) db->unproven_ = false;  // the start was a round trip to each
}

void Transaction::GiveBack() noexcept {
  for (Query* q : queries_) q->Close();
  handles_.clear();
  borrowed_ = false;
  Database* db = dbs_.front();
  // Dropped only when no other transaction of the database still borrows it.
  if (failed_ && db->attachment_ &&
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

void Transaction::RecordCommit() {
  Database& decisive = *dbs_.front();
  Attachment& attachment = *decisive.attachment_;
  const auto now = std::chrono::steady_clock::now();
  auto& seen = attachment.commit_records;
  if (!seen || (!seen->kept && now - seen->at > std::chrono::minutes(1))) {
    Query q(decisive, *this);
    q.SetSQL("select 1 from rdb$relations where rdb$relation_name = :name");
    q.ParamByName("name").AsString(kCommitRecordTable);
    q.ExecQuery();
    seen = Attachment::CommitRecordsSeen{!q.Eof(), now};
  }
  if (!seen->kept) return;
  Query q(decisive, *this);
  q.SetSQL(std::string("insert into ") + kCommitRecordTable +
           " (PART_HOST, PART_PATH, PART_ID) values (:host, :path, :id)");
  for (size_t i = 1; i < parts_.size(); ++i) {
    q.ParamByName("host").AsString(parts_[i].host);
    q.ParamByName("path").AsString(parts_[i].path);
    q.ParamByName("id").AsInteger(parts_[i].id);
    q.ExecQuery();
  }
}

void Transaction::Prepare() {
  if (handles_.empty()) throw Error("transaction is not active");
  if (prepared_ || handles_.size() == 1) return;
  for (Query* q : queries_) q->Close();
  try {
    const std::string description = Describe();
    RecordCommit();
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

// Database user names are taken without regard to letter case (unless quoted, which no setting does).
bool SameUser(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
         });
}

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

namespace {

std::mutex left_part_mutex;
std::function<void(const Error&)> left_part_observer;

void TellLeftPart(const Error& error) noexcept {
  std::function<void(const Error&)> observer;
  {
    std::lock_guard<std::mutex> lock(left_part_mutex);
    observer = left_part_observer;
  }
  try {
    if (observer) observer(error);
  } catch (...) {  // the part is left for the recovery all the same
  }
}

}  // namespace

void Transaction::SetLeftPartObserver(std::function<void(const Error& error)> observer) {
  std::lock_guard<std::mutex> lock(left_part_mutex);
  left_part_observer = std::move(observer);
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
  // From here on the whole has committed, whatever the other parts do.
  for (size_t i = 1; i < handles_.size(); ++i) {
    ITransaction* t = handles_[i];
    try {
      Run([&](ThrowStatusWrapper* s) { t->commit(s); });
      handles_[i] = nullptr;  // a successful commit releases the interface
    } catch (const Error& e) {
      TellLeftPart(e);
    } catch (const std::exception& e) {
      TellLeftPart(Error(e.what()));
    }
  }
  // A part that could not commit stays in limbo, for the recovery to commit.
  LeavePrepared(1, true);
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
    if (dbs_[i]->attachment_) {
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

void EnsureCommitRecords(Database& decisive, const std::string& writer) {
  // The writer's name goes into the statement as a quoted identifier, in the upper case that an
  // unquoted user name stands for.
  std::string grantee;
  if (!writer.empty() && !SameUser(writer, decisive.Params().user)) {
    grantee = "\"";
    for (const char c : writer) {
      const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      grantee += upper == '"' ? std::string("\"\"") : std::string(1, upper);
    }
    grantee += "\"";
  }
  {
    Transaction tr(decisive);
    tr.StartTransaction();
    {
      Query q(decisive, tr);
      q.SetSQL(std::string("EXECUTE BLOCK AS BEGIN IF (NOT EXISTS(SELECT 1 FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = '") +
               kCommitRecordTable + "')) THEN EXECUTE STATEMENT 'CREATE TABLE " + kCommitRecordTable +
               " (PART_HOST VARCHAR(255) CHARACTER SET UTF8 NOT NULL, PART_PATH VARCHAR(1000) CHARACTER SET UTF8 NOT NULL, "
               "PART_ID BIGINT NOT NULL, MADE_AT TIMESTAMP DEFAULT CURRENT_TIMESTAMP NOT NULL)'; END");
      q.ExecQuery();
    }
    tr.Commit();
  }
  if (grantee.empty()) return;
  Transaction tr(decisive);
  tr.StartTransaction();
  {
    Query q(decisive, tr);
    q.SetSQL(std::string("GRANT INSERT ON ") + kCommitRecordTable + " TO USER " + grantee);
    q.ExecQuery();
  }
  tr.Commit();
}

bool CommitRecorded(Database& decisive, const std::string& host, const std::string& path, int64_t id) {
  Transaction tr(decisive);
  tr.StartTransaction();
  bool found = false;
  {
    Query q(decisive, tr);
    q.SetSQL(std::string("select 1 from ") + kCommitRecordTable +
             " where PART_ID = :id and PART_HOST = :host and PART_PATH = :path");
    q.ParamByName("id").AsInteger(id);
    q.ParamByName("host").AsString(host);
    q.ParamByName("path").AsString(path);
    q.ExecQuery();
    found = !q.Eof();
  }
  tr.Commit();
  return found;
}

void PruneCommitRecords(Database& decisive, std::chrono::minutes age, const std::vector<int64_t>& keep) {
  // The numbers are the engine's own, written here as numbers: nothing from outside goes in.
  std::string kept;
  for (const int64_t id : keep) kept += (kept.empty() ? "" : ",") + std::to_string(id);
  Transaction tr(decisive);
  tr.StartTransaction();
  {
    Query q(decisive, tr);
    q.SetSQL(std::string("delete from ") + kCommitRecordTable + " where MADE_AT < dateadd(" +
             std::to_string(-age.count()) + " minute to current_timestamp)" +
             (kept.empty() ? "" : " and PART_ID not in (" + kept + ")") + " rows 1000");
    q.ExecQuery();
  }
  tr.Commit();
}

}  // namespace zentavo::db
