// TZELServer_dbc: the database connection of one request.
//
// Built on the request's worker thread with the process-wide connection settings, connected at once,
// and freed when the request is done, on every path: no connection object is shared between
// requests. `ds` serves reads, `q` writes; each has its own transaction.
#pragma once

#include <memory>
#include <string>

#include "db/firebird.h"

namespace zentavo {

class TZELServer_dbc {
 public:
  // Opens `db_filename` itself when `fulldb`, else the configured database folder followed by
  // `db_filename`. A connection error is raised; nothing is left open.
  TZELServer_dbc(const std::string& db_filename, bool fulldb);
  ~TZELServer_dbc();
  TZELServer_dbc(const TZELServer_dbc&) = delete;
  TZELServer_dbc& operator=(const TZELServer_dbc&) = delete;

  std::unique_ptr<db::Database> db;
  std::unique_ptr<db::Transaction> dbtr;
  std::unique_ptr<db::Transaction> dbqtr;
  std::unique_ptr<db::Query> q;
  std::unique_ptr<db::DataSet> ds;
};

}  // namespace zentavo
