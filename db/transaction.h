// Transaction: a read-write or read-only transaction over one database or several; over several
// it commits in two phases of its own, so that every database keeps its changes or none does.
//
// It never outlives a database it spans, and a Query made in it never outlives it (see
// db/db_error.h, OwnershipViolation).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "db/database.h"

namespace Firebird {
class ITransaction;
}  // namespace Firebird

namespace zentavo::db {

class Query;

// What this process decided for the prepared parts it could not end itself (the connection was
// lost during their commit, or their rollback): the limbo recovery settles them so, also where
// the engine no longer shows what they belong to (a database server that dies during a part's own
// commit leaves it in limbo without its description). Kept for the life of the process;
// thread-safe.
struct LimboDecision {
  std::string host;  // the part's database, as Attachment::File names it
  std::string path;
  int64_t id = 0;    // the part's transaction number there
  bool commit = false;
};
void RememberLimboDecision(const LimboDecision& decision);
void ForgetLimboDecision(const LimboDecision& decision);
// The decisions remembered for the database at `host` and `path`.
std::vector<LimboDecision> LimboDecisionsFor(const std::string& host, const std::string& path);

// Commit records. A part whose own commit a crash cut short (the engine drops its description as
// it commits) stays in limbo with nothing to say what it belongs to. So that the limbo recovery can
// still settle it, a commit over several databases also writes, in its decisive part, one row per
// other part into the decisive database's kCommitRecordTable, when that table is there: the rows
// commit exactly when the whole does, so a part whose row is there belongs to a commit that has
// happened. Rows are needed only until the part is settled; the recovery prunes them.
inline constexpr const char* kCommitRecordTable = "ZEN_COMMIT_PARTS";
// Creates the table in `decisive` when it is missing, and lets `writer` (a database user other
// than the one `decisive` is connected as, "" for none) insert into it.
void EnsureCommitRecords(Database& decisive, const std::string& writer = "");
// Whether `decisive` holds the row of the part `id` of the database at `host` and `path`.
bool CommitRecorded(Database& decisive, const std::string& host, const std::string& path, int64_t id);
// Deletes rows older than `age`, except those of the parts `keep` (still in limbo) of any database.
void PruneCommitRecords(Database& decisive, std::chrono::minutes age, const std::vector<int64_t>& keep);

class Transaction {
 public:
  explicit Transaction(Database& db);
  // One transaction over several databases (at least one; each connected before the start):
  // a transaction of its own on each attachment, and queries of any of them run in their part.
  // Commit prepares every part first, each with a description naming every database (its
  // server's host and the file's path there) and every part, in the form that `gfix -two_phase`
  // and the services API read: a part left in limbo is settled from its partners' fate, on the
  // database's server as from this host. It commits only when all are prepared; a
  // failure before that rolls every part back, so no database keeps a change. The first database's
  // part is the decisive one: the whole has committed exactly when it has (see Commit). Rollback,
  // or disconnecting any one of the databases before the commit, undoes the whole. (The client
  // library's own coordinator does the same but leaks memory on every transaction in the 3.0
  // client.)
  Transaction(std::initializer_list<std::reference_wrapper<Database>> dbs);
  // Rolls back when active. A Query made in it that still lives breaks the ownership rule.
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  // How long a statement waits for a row that another transaction holds before it fails with
  // a lock time-out; 0 (the default) fails at once with a lock conflict.
  void SetLockTimeout(int seconds) { lock_timeout_ = seconds < 0 ? 0 : seconds; }
  int LockTimeout() const { return lock_timeout_; }
  // Read only (set while idle): on one database the transaction borrows its attachment's standing
  // read transaction (see Attachment::ReadTransaction), and Commit or Rollback hand it back; over
  // several it starts read-only parts. A statement that would change data fails either way.
  void SetReadOnly(bool read_only) { read_only_ = read_only; }
  bool ReadOnly() const { return read_only_; }

  void StartTransaction();
  // Phase one alone: prepares every part (one database: nothing to do). A failure rolls every
  // part back and raises. Commit afterwards completes the commit.
  void Prepare();
  // Over several databases: prepares (unless Prepare did), then commits the first part, which
  // decides the outcome of the whole, and only then the others:
  //   - the first commits: the whole has committed, and every other part commits too; one that
  //     cannot stays prepared (never rolled back) for the limbo recovery to commit, its attachment
  //     is not reused, and its error goes to the observer of left parts, not to the caller (the
  //     commit has happened: a caller told otherwise would do the work again);
  //   - the first is refused by its database (an error that is not a lost connection): every part
  //     rolls back and the error is raised;
  //   - the connection is lost during the first commit: its database may have committed with only
  //     the answer lost, so no part is rolled back; the others stay prepared, no attachment is
  //     reused, the error (connection_lost) is raised, and the limbo recovery settles the parts
  //     from the first part's fate once its database answers.
  // Whatever is raised, the transaction is idle afterwards.
  void Commit();
  void Rollback();  // closes the cursors of the queries on this transaction; no effect when idle
  bool Active() const { return !handles_.empty(); }
  // The first database it was made for.
  Database& database() const { return *dbs_.front(); }
  bool Spans(const Database& db) const;
  // The part of the transaction on `db` (which it must span); nullptr when idle.
  Firebird::ITransaction* handle(const Database& db) const;
  // The part on the first database.
  Firebird::ITransaction* handle() const { return handles_.empty() ? nullptr : handles_.front(); }

  // The points of a commit over several databases where a test cuts a connection or stops the
  // program, to see what the commit and the limbo recovery make of it.
  enum class CommitStep {
    prepared,            // every part is prepared, none has committed
    decisive_committed,  // the first part has committed, the others are still prepared
  };
  // Process-wide; runs on the committing thread at each step of every commit over several
  // databases, before the commit goes on. For tests only; an empty function (the default) turns it
  // off.
  static void SetCommitStepHook(std::function<void(CommitStep)> hook);
  // Process-wide; runs on the committing thread for each part that could not commit after the
  // decisive part had (`error` says why), so that the program can say so and ask the limbo
  // recovery to settle it soon. An empty function (the default) turns it off.
  static void SetLeftPartObserver(std::function<void(const Error& error)> observer);

 private:
  friend class Database;
  friend class Query;
  // Rolls back every part quietly (database going away); false when a rollback failed.
  bool Forget() noexcept;
  // `db` is being freed before this transaction, against the ownership rule: ends the work and
  // lets go of `db`; the transaction cannot start again.
  void CutLoose(const Database& db) noexcept;
  // Lets go of the parts from `first` on without ending them: their attachments hold them until
  // they detach, and they stay in limbo for the limbo recovery, which commits them when `commit`
  // says so (the decisive part committed) and else reads the decisive part's fate. The attachments
  // are not reused.
  void LeavePrepared(size_t first, bool commit) noexcept;
  // Ends a borrowing: hands the standing read transaction back, or drops it after a failure.
  void GiveBack() noexcept;
  // Runs a client call; a connection-level failure marks every database of the transaction lost.
  template <typename F>
  auto Run(F&& f);
  // What a prepared part's description carries for the part on `db` (which the active transaction
  // must span): the host of the database's server as it names itself, the database file as that
  // server names it (its full path there), and the part's transaction number.
  struct PartName {
    std::string host;
    std::string path;
    int64_t id = 0;
  };
  PartName Part(const Database& db);
  // The description each part is prepared with.
  std::string Describe();
  // Writes the other parts' commit records in the decisive part, where its database keeps them.
  void RecordCommit();

  std::vector<Database*> dbs_;  // each outlives the transaction (the ownership rule)
  bool cut_loose_ = false;      // a database was freed first (CutLoose)
  // One part per database of dbs_, in the same order, while active.
  std::vector<Firebird::ITransaction*> handles_;
  // The parts as their descriptions name them, once Prepare has described them.
  std::vector<PartName> parts_;
  bool prepared_ = false;
  bool read_only_ = false;
  bool borrowed_ = false;  // handles_ holds the attachment's standing read transaction
  bool failed_ = false;    // a statement failed while borrowing: the standing one is not trusted
  // The queries made in it that are alive: their cursors close as it ends, and they must be gone
  // when it is freed.
  std::vector<Query*> queries_;
  int lock_timeout_ = 0;
  int statements_run_ = 0;  // statements that ran since the start: a lost attachment after the
                            // first one may have taken some of the work with it
};

}  // namespace zentavo::db
