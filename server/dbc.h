// TZELServer_dbc: one database of a request's unit of work (server/unit_of_work.h), and the one
// way from a handler to that database.
//
// Its query `q` and data set `ds` run in the unit's transaction, so that what a write command
// reads (with the row locked) is what it changes, and all its statements, on every database of
// the unit, commit together or not at all. The unit makes, owns and frees it; no connection object
// is shared between requests.
#pragma once

#include <memory>
#include <string>

#include "db/firebird.h"

namespace zentavo {

class TZELServer_dbc {
 public:
  // A database named by the configured folder followed by `db_filename`, not yet connected.
  explicit TZELServer_dbc(const std::string& db_filename);
  ~TZELServer_dbc();
  TZELServer_dbc(const TZELServer_dbc&) = delete;
  TZELServer_dbc& operator=(const TZELServer_dbc&) = delete;

  // Connects and binds `q` and `ds` to `transaction`, which must span `db`.
  void Bind(db::Transaction& transaction);

  std::unique_ptr<db::Database> db;
  db::Transaction* dbtr = nullptr;
  std::unique_ptr<db::Query> q;
  std::unique_ptr<db::DataSet> ds;
};

}  // namespace zentavo
