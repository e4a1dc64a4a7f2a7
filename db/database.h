// Database: one attachment (user, password, character set, dialect 3) to a database file, local
// through the embedded engine or on a server, optionally taken from and given back to a pool of
// warm attachments (db/attachment_pool.h).
//
// It outlives every Transaction and Query made on it (see db/db_error.h, OwnershipViolation):
// it knows those still alive, so that Disconnect can end their work, and its destructor checks
// that none is left.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "db/attachment.h"
#include "db/db_error.h"

namespace zentavo::db {

class AttachmentPool;
class Transaction;
class Query;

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

class Database {
 public:
  Database() = default;
  explicit Database(ConnectParams params) : params_(std::move(params)) {}
  // Disconnects. A Transaction or Query made on it that still lives breaks the ownership rule.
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
  // Rolls back the open transactions on it, frees the statements of its queries and detaches (or
  // gives the attachment back to its pool). The transactions and queries stay usable: after the
  // next Connect they start and prepare again. Never raises.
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
  // A call on this attachment failed with `e`: returns what the failure is. A connection-level
  // failure marks the attachment lost. An attachment taken warm from the pool is not asked before
  // use (that would cost every request a round trip), so until a round trip of this use succeeds
  // a failure has it asked then: its first call can go out behind the previous user's deferred
  // cursor close, and when it was cut while idle the failure then reads as another error
  // ("Attempt to reopen an open cursor"). Found dead, it was lost before anything of this use
  // could take effect.
  Error Failed(const Error& e);
  // Runs a client call on this attachment (see Failed).
  template <typename F>
  auto Run(F&& f);

  ConnectParams params_;
  std::string name_;
  AttachmentPool* pool_ = nullptr;
  std::unique_ptr<Attachment> attachment_;
  bool lost_ = false;
  // Taken warm from the pool, and no round trip of this use has succeeded yet (see Failed).
  bool unproven_ = false;
  // The transactions and queries made on it that are alive, registered by their constructors and
  // removed by their destructors: what Disconnect ends, and what must be gone when it is freed.
  std::vector<Transaction*> transactions_;
  std::vector<Query*> queries_;
};

}  // namespace zentavo::db
