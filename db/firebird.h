// The database layer over the Firebird client library (OO API).
//
// Four objects, as every command of the server uses them:
//   Database     one attachment: user, password, character set, dialect 3;
//   Transaction  read-write, read committed with record versions; a row that another transaction
//                holds is waited for as long as the transaction's lock time-out says (the request
//                transactions wait the configured [sql] lock_timeout; one with no time-out fails at
//                once); it may span several databases, and then commits in two phases of its own,
//                so that either every one of them keeps its changes or none does (see Commit and
//                db/limbo_recovery.h); a read-only one borrows its attachment's standing read
//                transaction;
//   Query        one statement with ":name" parameters, run in one transaction; a select leaves a
//                forward-only cursor whose current row is read by column name or position;
//   DataSet      a query that also carries display formats.
// No caller ever sees a status vector or a raw interface pointer. Every failure of the client
// library is raised as db::Error whose message is Firebird's own formatted status text.
// Every object releases what it holds on every path; disconnecting a database first rolls back its
// open transactions and frees its statements, so objects may be freed in any order.
//
// Values cross this boundary in the program's own forms: whole numbers, doubles, UTF-8 text, byte
// strings for blobs, and date-times as day-count doubles (days since 1899-12-30, 0 = not set).
// NULL reads as 0, the empty text or the zero time.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "db/named_params.h"

namespace Firebird {
class IAttachment;
class IStatement;
class ITransaction;
class IStatement;
class IResultSet;
class IMessageMetadata;
}  // namespace Firebird

namespace zentavo::db {

class Error : public std::runtime_error {
 public:
  // What kind of failure it was, as far as running the work again is concerned.
  enum class Kind {
    other,
    connection_lost,  // the attachment itself failed (network, server or database shut down)
    conflict,         // the row was changed by a transaction that has ended since, or a lock
                      // conflict without waiting: the work may succeed if run again
    lock_timeout,     // a row lock was waited for as long as the transaction allows, and its
                      // holder is still at work: running it again would only wait again
  };
  // What else the failure tells about the work that met it.
  struct Details {
    bool nothing_sent = false;
    bool nothing_read = false;
    int64_t holder = 0;
  };
  explicit Error(const std::string& message, bool connection_lost = false)
      : std::runtime_error(message), kind_(connection_lost ? Kind::connection_lost : Kind::other) {}
  Error(const std::string& message, Kind kind, bool nothing_sent = false)
      : std::runtime_error(message), kind_(kind), details_{.nothing_sent = nothing_sent} {}
  Error(const std::string& message, Kind kind, Details details)
      : std::runtime_error(message), kind_(kind), details_(details) {}
  Kind kind() const { return kind_; }
  // The attachment itself failed: it cannot be used again.
  bool connection_lost() const { return kind_ == Kind::connection_lost; }
  // Another transaction changed or holds what this one wanted to change; this transaction's
  // statement was undone and the transaction may be rolled back and run again.
  bool conflict() const { return kind_ == Kind::conflict; }
  // The attachment was lost at the start of a transaction or at its first statement: nothing of
  // that transaction can have reached the database.
  bool nothing_sent() const { return details_.nothing_sent; }
  // The failure came from the first statement of its transaction: nothing had been read before it
  // (so a conflict there costs nothing to run again at once).
  bool nothing_read() const { return details_.nothing_read; }
  // Of a conflict over a row: the transaction that held or changed it, as the database numbers
  // it; 0 when not known.
  int64_t holder() const { return details_.holder; }
  const Details& details() const { return details_; }

 private:
  Kind kind_;
  Details details_;
};

// Parameters of an attachment, sent in this order.
struct ConnectParams {
  std::string user = "SYSDBA";
  std::string password;
  std::string charset = "UTF8";
  // Seconds an attach to a Firebird server may take before it fails, so that a host that does
  // not answer holds the caller no longer than this; 0 leaves the client library's own (minutes).
  // The embedded engine does not use it.
  int connect_timeout = 10;
};

// Conversions between the day-count double and Firebird's timestamp parts
// (days since 1858-11-17, time of day in units of 1/10000 second).
struct FbTimestamp {
  int32_t date;
  uint32_t time;
};
FbTimestamp ToFbTimestamp(double day_count);
double FromFbTimestamp(int32_t date, uint32_t time);

class Transaction;
class Query;
class AttachmentPool;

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

// One attachment and the statements prepared on it, kept by their text so that a warm attachment
// never prepares the same statement twice. Freeing it frees the statements and detaches, quietly.
class Attachment {
 public:
  explicit Attachment(Firebird::IAttachment* handle) : handle_(handle) {}
  ~Attachment();
  Attachment(const Attachment&) = delete;
  Attachment& operator=(const Attachment&) = delete;

  Firebird::IAttachment* handle() const { return handle_; }
  // Asks the database whether the attachment still works (a round trip to a server).
  bool Alive() noexcept;
  // The statement prepared earlier from exactly `text`, handed over; nullptr when none.
  Firebird::IStatement* TakeStatement(const std::string& text);
  // Keeps `statement` (closed, prepared from `text`); the least recently kept go beyond a limit.
  void KeepStatement(std::string text, Firebird::IStatement* statement) noexcept;
  size_t KeptStatements() const { return kept_.size(); }

  // Holds `transaction`, prepared, until the attachment goes: detaching leaves it in limbo for the
  // limbo recovery (where ending or releasing it could roll it back).
  void KeepPrepared(Firebird::ITransaction* transaction) noexcept;

  // The database file as its server names it (the full path there) and that server's host name,
  // asked once.
  struct ServerFile {
    std::string host;
    std::string path;
  };
  const ServerFile& File();

  // The attachment's standing read-only, read-committed transaction, started on first use and
  // kept until the attachment goes or DropReadTransaction. Reads borrow it instead of starting
  // their own: every transaction start writes the database's header page, synchronously when
  // forced writes are on, and behind a busy writer that write can take as long as the writer's
  // commit. The engine counts such a transaction as committed from its start, so keeping it
  // open holds back neither garbage collection nor the oldest active transaction.
  Firebird::ITransaction* ReadTransaction();
  // Ends the standing read transaction (the next ReadTransaction starts another).
  void DropReadTransaction() noexcept;

 private:
  Firebird::IAttachment* handle_;
  Firebird::ITransaction* read_transaction_ = nullptr;
  std::vector<std::pair<std::string, Firebird::IStatement*>> kept_;  // oldest first
  ServerFile file_;  // empty until asked
  std::vector<Firebird::ITransaction*> prepared_;  // left in limbo (KeepPrepared)
};

class Database {
 public:
  Database() = default;
  explicit Database(ConnectParams params) : params_(std::move(params)) {}
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  void SetParams(ConnectParams params) { params_ = std::move(params); }
  const ConnectParams& Params() const { return params_; }
  // A local path opens the file with the embedded engine; "host:/path" goes to a server.
  void SetDatabaseName(std::string name) { name_ = std::move(name); }
  const std::string& DatabaseName() const { return name_; }

  // A pooled database takes a warm attachment from `pool` on Connect, when there is one, and gives
  // it back on Disconnect, rolled back and with its prepared statements, unless it was lost.
  void SetPool(AttachmentPool* pool) { pool_ = pool; }

  void Connect();
  // Rolls back open transactions, frees statements and detaches (or gives the attachment back to
  // its pool). Never raises.
  void Disconnect() noexcept;
  bool Connected() const { return attachment_ != nullptr; }
  // A call on this attachment failed at the connection level since it was connected.
  bool Lost() const { return lost_; }
  // Creates the database file named by DatabaseName (UTF8 by default) and stays connected.
  void CreateDatabase(int page_size = 8192);
  // Runs one statement without parameters in a transaction of its own, committed (DDL and the like).
  void ExecuteImmediate(std::string_view sql);
  // The database file as its server names it and that server's host (see Attachment::File).
  Attachment::ServerFile File();
  // True while transaction `id` of this database is still active (neither committed nor rolled
  // back); a round trip to the server. Unknown (too many active to list) counts as active.
  bool TransactionActive(int64_t id);
  // Commits or rolls back transaction `id`, which a prepared part left in limbo in this database,
  // alone: its partners in other databases are not touched (see db/limbo_recovery.h).
  void SettleLimboPart(int64_t id, bool commit);

  Firebird::IAttachment* attachment() const;

 private:
  friend class Transaction;
  friend class Query;
  std::vector<unsigned char> BuildDpb(bool create, int page_size) const;
  // Attaches to, or creates, the database named by DatabaseName.
  void Open(bool create, int page_size);
  // The pool's name for this database and its credentials.
  std::string PoolKey() const;
  // Runs a client call on this attachment; a connection-level failure marks it lost.
  template <typename F>
  auto Run(F&& f);

  ConnectParams params_;
  std::string name_;
  AttachmentPool* pool_ = nullptr;
  std::unique_ptr<Attachment> attachment_;
  bool lost_ = false;
  std::vector<Transaction*> transactions_;
  std::vector<Query*> queries_;
};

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
  //   - the first commits: every other part commits too; one that cannot stays prepared (never
  //     rolled back) for the limbo recovery to commit, its attachment is not reused, and its error
  //     is raised;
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

 private:
  friend class Database;
  friend class Query;
  // Rolls back every part quietly (database going away); false when a rollback failed.
  bool Forget() noexcept;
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

  std::vector<Database*> dbs_;  // an entry becomes nullptr when its database is freed first
  // One part per database of dbs_, in the same order, while active.
  std::vector<Firebird::ITransaction*> handles_;
  // The parts as their descriptions name them, once Prepare has described them.
  std::vector<PartName> parts_;
  bool prepared_ = false;
  bool read_only_ = false;
  bool borrowed_ = false;  // handles_ holds the attachment's standing read transaction
  bool failed_ = false;    // a statement failed while borrowing: the standing one is not trusted
  std::vector<Query*> queries_;
  int lock_timeout_ = 0;
  int statements_run_ = 0;  // statements that ran since the start: a lost attachment after the
                            // first one may have taken some of the work with it
};

// The value of one statement parameter.
class Param {
 public:
  void Clear() { value_ = std::monostate{}; }
  void AsInteger(int64_t v) { value_ = v; }
  void AsFloat(double v) { value_ = v; }
  void AsString(std::string v) { value_ = std::move(v); }
  void AsDateTime(double day_count) { value_ = DateTime{day_count}; }
  void AsBlob(std::string bytes) { value_ = Blob{std::move(bytes)}; }
  bool IsNull() const { return std::holds_alternative<std::monostate>(value_); }

 private:
  friend class Query;
  struct DateTime { double day_count; };
  struct Blob { std::string bytes; };
  std::variant<std::monostate, int64_t, double, std::string, DateTime, Blob> value_;
};

class Query;

// One column of the current row. Valid while the query stays on that row.
class Field {
 public:
  const std::string& Name() const;
  bool IsNull() const;
  int32_t AsInteger() const;   // numbers rounded; text holding a whole number; else 0
  int64_t AsInt64() const;
  double AsFloat() const;
  std::string AsString() const;  // text (CHAR padding trimmed), numbers, blobs as their bytes
  double AsDateTime() const;     // day count; 0 when NULL
  std::string AsBytes() const { return AsString(); }

 private:
  friend class Query;
  Field(const Query* q, size_t index) : q_(q), index_(index) {}
  const Query* q_;
  size_t index_;
};

class Query {
 public:
  // `tr` must span `db`.
  Query(Database& db, Transaction& tr);
  virtual ~Query();
  Query(const Query&) = delete;
  Query& operator=(const Query&) = delete;

  // Statement text, built line by line like a list of lines.
  void Clear();
  void Add(std::string_view line);
  void SetSQL(std::string_view text);
  const std::string& SQL() const { return sql_; }

  // Parameters of the current text: by name (case-insensitive) or by position of first use.
  Param& ParamByName(std::string_view name);
  Param& Params(size_t index);
  size_t ParamCount();

  // Prepares when the text changed, starts the transaction when idle, binds and runs. A statement
  // that returns rows (a select, or RETURNING) is left on its first row. A row that another
  // transaction holds is waited for (the transaction's lock time-out); the wait ends in a conflict
  // when the holder ended meanwhile and in a lock time-out when it is still at work. The database
  // reports both alike, naming the holder; the holder's state tells them apart.
  void ExecQuery();
  void Close() noexcept;
  bool Active() const { return cursor_ != nullptr || single_row_; }
  bool Eof() const { return eof_; }
  void Next();

  size_t FieldCount() const { return columns_.size(); }
  Field Fields(size_t index) const;
  Field FieldByName(std::string_view name) const;  // raises when the column does not exist
  bool HasField(std::string_view name) const;
  size_t ColumnIndexOf(std::string_view name) const;  // for Fields(); raises when it does not exist

  Transaction& transaction() const { return *tr_; }
  Database& database() const { return *db_; }

 private:
  friend class Field;
  friend class Database;
  friend class Transaction;

  struct Column {
    std::string name;
    unsigned type, sub_type, length, offset, null_offset;
    int scale;
  };

  void Prepare();
  void Unprepare() noexcept;
  // Database::Run for a call in the query's transaction: a failure also marks the transaction.
  template <typename F>
  auto Run(F&& f) const;
  void Execute();  // binds and runs the prepared statement in the active transaction
  std::vector<unsigned char> BindInput(Firebird::IMessageMetadata*& meta);
  void Fetch();
  size_t ColumnIndex(std::string_view name) const;  // npos when missing
  std::string ReadBlob(const unsigned char* quad) const;

  Database* db_;
  Transaction* tr_;
  std::string sql_;
  bool prepared_text_stale_ = true;
  ParsedStatement parsed_;
  std::vector<Param> params_;
  Firebird::IStatement* statement_ = nullptr;
  Firebird::IMessageMetadata* in_meta_ = nullptr;
  Firebird::IMessageMetadata* out_meta_ = nullptr;
  Firebird::IResultSet* cursor_ = nullptr;
  std::vector<Column> columns_;
  std::vector<unsigned char> row_;
  bool single_row_ = false;
  bool eof_ = true;
};

// Display formats of a data set; the server's texts do not use them, the framework's views do.
struct DisplayFormats {
  std::string date_time = "yyyy-mm-dd  hh:mm:ss";
  std::string date = "yyyy-mm-dd";
  std::string time = "hh:mm:ss";
  std::string numeric = "#,##0.00";
};

class DataSet : public Query {
 public:
  using Query::Query;
  // Runs the select text; the set stays on its first row.
  void Open() { ExecQuery(); }
  DisplayFormats formats;
};

}  // namespace zentavo::db
