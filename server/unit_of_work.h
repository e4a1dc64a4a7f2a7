// UnitOfWork: what one command does to the plant's databases, from its first statement to its
// commit, owned by the dispatcher.
//
// The dispatcher makes one for each run of a command, from the command's row: whether it writes and
// which databases it touches. The handler asks it for the connection of a database (Main, Photos)
// and runs statements there; it never begins, commits or runs anything again. A read borrows the
// attachment's standing read-only transaction (no write to the database's header page). A write
// gets one read-write transaction that waits `[sql] lock_timeout` seconds for a row that another
// transaction holds, over every database the row names: the photo database first, so that its part
// decides the outcome of a commit over both (db::Transaction::Commit, db/limbo_recovery.h).
//
// Connections are made when the handler first asks for one (a request refused for its arguments
// costs no attachment). Commit commits what ran; freeing the unit without Commit rolls it back,
// and gives the attachments back to the pool.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "db/firebird.h"
#include "server/dbc.h"

namespace zentavo {

// The plant's databases, as a command's row names those it touches.
enum class PlantDatabase : unsigned {
  main = 1,
  photos = 2,
};
using PlantDatabases = unsigned;  // a set of PlantDatabase bits
constexpr PlantDatabases operator|(PlantDatabase a, PlantDatabase b) {
  return static_cast<unsigned>(a) | static_cast<unsigned>(b);
}
constexpr PlantDatabases kMainOnly = static_cast<unsigned>(PlantDatabase::main);

class UnitOfWork {
 public:
  enum class Access { read, write };

  UnitOfWork(Access access, PlantDatabases databases);
  ~UnitOfWork();
  UnitOfWork(const UnitOfWork&) = delete;
  UnitOfWork& operator=(const UnitOfWork&) = delete;

  // The connection of the main database or the photo database; raises std::logic_error for a
  // database the unit was not made for. A connection error is raised as db::Error.
  TZELServer_dbc& Main() { return Of(PlantDatabase::main); }
  TZELServer_dbc& Photos() { return Of(PlantDatabase::photos); }

  Access access() const { return access_; }
  // Commits what ran (nothing to do when no statement ran); the unit is over afterwards.
  void Commit();

 private:
  TZELServer_dbc& Of(PlantDatabase which);
  // Attaches to every database of the unit and starts nothing yet: the first statement does.
  void Open();

  Access access_;
  PlantDatabases databases_;
  // In the order of the transaction's parts: the photo database first when there is one.
  std::vector<std::pair<PlantDatabase, std::unique_ptr<TZELServer_dbc>>> connections_;
  std::unique_ptr<db::Transaction> transaction_;
};

// Makes a table of the server's own in the main database when it is missing, from `definition`
// (a CREATE TABLE statement without quotes). Throws the database's error.
void CreateTableIfMissing(std::string_view table, std::string_view definition);

}  // namespace zentavo
