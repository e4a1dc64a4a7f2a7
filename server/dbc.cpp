#include "server/dbc.h"

#include "db/attachment_pool.h"
#include "db/zel_db.h"
#include "server/zell_server_std.h"

#include <utility>

namespace zentavo {
namespace {
thread_local bool reads_only = false;
}  // namespace

TZELServer_dbc::ReadsOnly::ReadsOnly(bool on) : previous_(std::exchange(reads_only, on)) {}

TZELServer_dbc::ReadsOnly::~ReadsOnly() { reads_only = previous_; }

TZELServer_dbc::TZELServer_dbc(const std::string& db_filename, bool fulldb) {
  const TZEL_DBTool& tool = ZelDbTool();
  db = tool.createDB();
  db->SetPool(&db::SharedAttachmentPool());
  db->SetDatabaseName(fulldb ? db_filename : tool.DatabasePath(db_filename));
  tool.createQT(*db, dbtr, q);
  dbtr->SetReadOnly(reads_only);
  ds = std::make_unique<db::DataSet>(*db, *dbtr);
  db->Connect();  // on failure the members free themselves as the exception leaves
}

TZELServer_dbc::~TZELServer_dbc() {
  db->Disconnect();
  ds.reset();
  q.reset();
  dbtr.reset();
  db.reset();
}

TZELServer_dbc TZELServer_dbc::Main() { return TZELServer_dbc(ZELL_Server_STD().db_filename, false); }

TZELServer_dbc TZELServer_dbc::Photos() { return TZELServer_dbc(ZelDb().FotoBaseFile, false); }

void TZELServer_dbc::Commit() {
  if (dbtr->Active()) dbtr->Commit();
}

}  // namespace zentavo
