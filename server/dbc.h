// TZELServer_dbc: the database connection of one request, and the one way from a handler to a
// database.
//
// Built on the request's worker thread with the process-wide connection settings, connected at once,
// and freed when the request is done, on every path: no connection object is shared between
// requests. Everything a request does runs in one transaction, `dbtr`: the query `q` and the data set
// `ds` both run in it, so that what a write command reads (with the row locked) is what it changes,
// and its statements commit together with Commit() or not at all. The transaction waits for rows
// that another transaction holds for the configured lock time-out. Freeing the connection without
// Commit() rolls everything back. A connection made while a ReadsOnly scope is on reads only: its
// transaction borrows the attachment's standing read transaction, which costs the database no
// write.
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

  // The plant's main database and its photo database, below the configured folder.
  static TZELServer_dbc Main();
  static TZELServer_dbc Photos();

  // Commits the request's work (when a statement ran); the transaction is over afterwards.
  void Commit();

  // The connections made on this thread while it lives, when `on`, only read. The dispatcher
  // opens one around each command that does not write.
  class ReadsOnly {
   public:
    explicit ReadsOnly(bool on);
    ~ReadsOnly();
    ReadsOnly(const ReadsOnly&) = delete;
    ReadsOnly& operator=(const ReadsOnly&) = delete;

   private:
    bool previous_;
  };

  std::unique_ptr<db::Database> db;
  std::unique_ptr<db::Transaction> dbtr;
  std::unique_ptr<db::Query> q;
  std::unique_ptr<db::DataSet> ds;
};

}  // namespace zentavo
