/*
 * Implements the test helpers: TempDir creates its folder with mkdtemp and deletes it with
 * remove_all, WriteFile writes small files, an empty embedded database can be created, and a count
 * over the monitoring tables tells whether another attachment's statement waits for a row.
 */
#include "support/db_temp.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace zentavo::test {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "zentavo-test-XXXXXX").string();
  // mkdtemp replaces the six X's in place and creates the folder, so `pattern` then holds its
  // path.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temporary folder");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code form keeps the destructor from throwing when removal fails.
  std::filesystem::remove_all(path_, ec);
}

db::ConnectParams EmbeddedParams() { return {"SYSDBA", "embedded", "UTF8"}; }

void CreateEmptyDatabase(const std::string& file) {
  db::Database db(EmbeddedParams());
  db.SetDatabaseName(file);
  db.CreateDatabase();
}

void WriteFile(const std::filesystem::path& file, std::string_view text) {
  std::ofstream out(file, std::ios::binary);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

// State 1 selects running statements, current_connection leaves out `db`'s own attachment, and a
// nonzero MON$RECORD_WAITS means the statement has met a row it had to wait for.
bool AStatementWaitsForARow(db::Database& db) {
  db::Transaction tr(db);  // a transaction of its own: the monitoring tables show its start
  db::Query q(db, tr);
  q.SetSQL("select count(*) from MON$STATEMENTS s join MON$RECORD_STATS r on r.MON$STAT_ID = s.MON$STAT_ID "
           "where s.MON$STATE = 1 and s.MON$ATTACHMENT_ID <> current_connection and r.MON$RECORD_WAITS > 0");
  q.ExecQuery();
  return q.Fields(0).AsInteger() > 0;
}

}  // namespace zentavo::test
