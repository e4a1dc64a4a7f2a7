#include "server/dbc.h"

#include "db/attachment_pool.h"
#include "db/zel_db.h"

namespace zentavo {

TZELServer_dbc::TZELServer_dbc(const std::string& db_filename, bool fulldb) {
  const TZEL_DBTool& tool = ZelDbTool();
  db = tool.createDB();
  db->SetPool(&db::SharedAttachmentPool());
  db->SetDatabaseName(fulldb ? db_filename : tool.config.path_SerwerDataBase + db_filename);
  tool.createDST(*db, dbtr, ds);
  tool.createQT(*db, dbqtr, q);
  db->Connect();  // on failure the members free themselves as the exception leaves
}

TZELServer_dbc::~TZELServer_dbc() {
  db->Disconnect();
  ds.reset();
  q.reset();
  dbtr.reset();
  dbqtr.reset();
  db.reset();
}

}  // namespace zentavo
