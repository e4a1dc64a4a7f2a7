// The limbo transactions of a database through the services API: how they are listed (each with
// the parts its description names, the state each part's database gives it, and the engine's
// advice), and how one is settled as the engine advises. The service manager of the embedded
// engine is "service_mgr", of a server "host:service_mgr". The user must be allowed to repair the
// database: SYSDBA, or its owner.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "db/database.h"

namespace zentavo::db {

// One limbo transaction of a database, as the services API lists it.
struct LimboTransaction {
  enum class State { limbo, committed, rolled_back, unknown, not_found };
  enum class Advice { commit, rollback, unknown };
  struct Part {
    std::string host;  // the description's host site: where `path` is the database's file
    std::string path;  // the database file, as the description names it
    int64_t id = 0;
    // As the part's database gives it: unknown when the database could not be read; not_found
    // when it keeps no record of the part (it never prepared, or, for the first part, committed:
    // the engine drops the record of a prepared part that commits).
    State state = State::not_found;
  };
  int64_t id = 0;           // the transaction's number in the listed database
  std::vector<Part> parts;  // from its description, in the order written; empty without one
  Advice advice = Advice::unknown;
};

// The service manager that serves `database`: "service_mgr" for a local path, "host:service_mgr"
// for "host:/path" (a port stays with its host).
std::string ServiceManagerName(std::string_view database);
// `database` as its service manager names it: the path without the host.
std::string ServicePath(std::string_view database);

// The limbo transactions of `database`, through the services API as `params`' user.
std::vector<LimboTransaction> ListLimboTransactions(std::string_view database, const ConnectParams& params);
// Commits or rolls back limbo transaction `id` of `database`, and every other part of it still in
// limbo, through the services API. Only as the transaction's advice says (see above).
void SettleAsAdvised(std::string_view database, const ConnectParams& params, int64_t id, bool commit);

}  // namespace zentavo::db
