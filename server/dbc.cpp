/*
 * Builds one pooled database handle from the configured path; Bind connects it and makes q and ds
 * in the given transaction, and the destructor frees both before disconnecting.
 */
#include "server/dbc.h"

#include "db/attachment_pool.h"
#include "db/zel_db.h"

namespace zentavo {

TZELServer_dbc::TZELServer_dbc(const std::string& db_filename) {
  const TZEL_DBTool& tool = ZelDbTool();
  db = tool.createDB();
  db->SetPool(&db::SharedAttachmentPool());
  db->SetDatabaseName(tool.DatabasePath(db_filename));
}

TZELServer_dbc::~TZELServer_dbc() {
  // q and ds were built on db, so they go first.
  ds.reset();
  q.reset();
  db->Disconnect();
}

void TZELServer_dbc::Bind(db::Transaction& transaction) {
  db->Connect();
  dbtr = &transaction;
  q = std::make_unique<db::Query>(*db, transaction);
  ds = std::make_unique<db::DataSet>(*db, transaction);
}

}  // namespace zentavo
