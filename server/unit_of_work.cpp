/*
 * Gives one command lazy access to the plant databases it names, joined in one transaction. The
 * constructor only records the access and the database set. The first Main or Photos call runs
 * Open, which attaches photos first, makes one transaction over all of them, sets it read-only or
 * gives it a lock timeout, and binds each connection to it. Commit commits only an active
 * transaction. The destructor tears down in a fixed order, so an uncommitted transaction is rolled
 * back.
 */
#include "server/unit_of_work.h"

#include <string>

#include <stdexcept>

#include "db/plant_files.h"
#include "db/zel_db.h"

namespace zentavo {
namespace {

const std::string& FileOf(PlantDatabase which) {
  static const std::string main = kMainDatabaseFile;
  static const std::string photos = kFotoDatabaseFile;
  return which == PlantDatabase::main ? main : photos;
}

}  // namespace

UnitOfWork::UnitOfWork(Access access, PlantDatabases databases) : access_(access), databases_(databases) {}

UnitOfWork::~UnitOfWork() {
  // Statements first, then the transaction (rolled back when it is still open), then the
  // attachments, which go back to the pool.
  for (auto& [which, dbc] : connections_) {
    // Each connection's statement objects are released before the transaction and connections they
    // ran on.
    dbc->q.reset();
    dbc->ds.reset();
  }
  transaction_.reset();
  connections_.clear();
}

TZELServer_dbc& UnitOfWork::Of(PlantDatabase which) {
  // Example: a unit made for kMainOnly (1) asked for Photos (2) gives 1 & 2 = 0, a logic error,
  // and nothing is attached.
  if ((databases_ & static_cast<unsigned>(which)) == 0)
    throw std::logic_error("the command's row does not name this database");
  // The first call opens every database of the unit, not only the one asked for.
  if (!transaction_) Open();
  for (auto& [w, dbc] : connections_) {
    if (w == which) return *dbc;
  }
  throw std::logic_error("database not opened");
}

void UnitOfWork::Open() {
  // Photos is listed first so that it takes the first place both in connections_ and in the
  // transaction.
  for (PlantDatabase which : {PlantDatabase::photos, PlantDatabase::main}) {
    if (databases_ & static_cast<unsigned>(which))
      connections_.emplace_back(which, std::make_unique<TZELServer_dbc>(FileOf(which)));
  }
  // Of reaches Open only when a named bit is set, so there are one or two connections here.
  if (connections_.size() == 1) {
    transaction_ = std::make_unique<db::Transaction>(*connections_.front().second->db);
  } else {
    transaction_ = std::make_unique<db::Transaction>(
        std::initializer_list<std::reference_wrapper<db::Database>>{*connections_[0].second->db,
                                                                    *connections_[1].second->db});
  }
  transaction_->SetReadOnly(access_ == Access::read);
  if (access_ == Access::write) transaction_->SetLockTimeout(ZelDb().lock_timeout);
  // A connection error leaves the unit half open; the destructor frees what was made.
  for (auto& [which, dbc] : connections_) dbc->Bind(*transaction_);
}

void UnitOfWork::Commit() {
  if (transaction_ && transaction_->Active()) transaction_->Commit();
}

void CreateTableIfMissing(std::string_view table, std::string_view definition) {
  UnitOfWork work(UnitOfWork::Access::write, kMainOnly);
  // Main() starts the write transaction. If ExecQuery throws, work is destroyed without Commit and
  // rolls back.
  TZELServer_dbc& dbc = work.Main();
  dbc.q->SetSQL("EXECUTE BLOCK AS BEGIN IF (NOT EXISTS(SELECT 1 FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = '" +
                std::string(table) + "')) THEN EXECUTE STATEMENT '" + std::string(definition) + "'; END");
  dbc.q->ExecQuery();
  work.Commit();
}

}  // namespace zentavo
