// Attachment: one attachment to a database and what it keeps between uses: its prepared
// statements, its standing read transaction, and the prepared parts a commit left in limbo.
// A Database holds it while connected; the pool (db/attachment_pool.h) holds it while idle.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "db/db_error.h"

namespace Firebird {
class IAttachment;
class IStatement;
class ITransaction;
}  // namespace Firebird

namespace zentavo::db {

// One attachment and the statements prepared on it, kept by their text so that a warm attachment
// never prepares the same statement twice. Freeing it frees the statements and detaches, quietly.
class Attachment {
 public:
  explicit Attachment(Firebird::IAttachment* handle) : handle_(handle) {}
  ~Attachment();
  Attachment(const Attachment&) = delete;
  Attachment& operator=(const Attachment&) = delete;

  Firebird::IAttachment* handle() const { return handle_; }
  // Asks the database whether the attachment still works (a round trip to a server): the failure
  // that says it does not, or nothing.
  std::optional<Error> Ping();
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

  // Whether the database keeps commit records (kCommitRecordTable, db/transaction.h): what was
  // found, and when, so that a table made later is seen within a minute.
  struct CommitRecordsSeen {
    bool kept = false;
    std::chrono::steady_clock::time_point at;
  };
  std::optional<CommitRecordsSeen> commit_records;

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

}  // namespace zentavo::db
