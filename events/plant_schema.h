// The plant's two databases: the main database "ZENTAVO.FDB" and the photo database
// "foto_base.fdb". Their table definitions are SQL scripts compiled into the program
// (zentavo_schema.sql, foto_base_schema.sql); CreatePlantDatabases makes both files through the
// Firebird API, with the embedded engine for a local folder or on a Firebird server for
// "host:/path", and lets a filler of the caller's write their rows (the demo plant's from
// demo_plant/, or a benchmark's).
#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "db/firebird.h"
#include "db/plant_files.h"

namespace zentavo {

// The schema scripts as compiled in.
std::string_view MainSchemaSql();
std::string_view FotoSchemaSql();

// The statements of a script, in order: split at ";" outside quotes and comments, comments
// removed, blank statements dropped.
std::vector<std::string> SplitSqlScript(std::string_view script);

// Runs every statement of `script` on the connected database, each committed on its own.
void ApplySchema(db::Database& db, std::string_view script);

// True for a connection string that names a Firebird server ("host:/path", "host/port:/path").
bool IsServerPath(std::string_view name);

// A database name in `dir`: the folder or "host:/folder" joined with the file name by one "/".
std::string PlantDatabaseName(std::string_view dir, std::string_view file);

// Raised when the databases cannot be created; the message says which file and why.
class PlantSetupError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Computes the statistics of every index of the database, as a restore does. Indexes made on empty
// tables have none, and the optimizer chooses its indexes by them: a database filled after its
// indexes were made needs this once.
void ComputeIndexStatistics(db::Database& db);

// Writes the rows of a new plant into its two databases, freshly made with every table.
using PlantFiller = std::function<void(db::Database& main_db, db::Database& foto_db)>;

// Creates DIR/ZENTAVO.FDB and DIR/foto_base.fdb with every table; `fill`, when given, then writes
// their rows and the statistics of the main database's indexes are computed. `dir_or_host_path` is
// a local folder (created when missing; embedded engine) or "host:/path" (a Firebird server). An
// existing file is never overwritten: for a local folder both files are checked before anything is
// created, on a server an existing database makes the attempt fail. Any failure raises
// PlantSetupError; files made by a failed local attempt are removed again.
void CreatePlantDatabases(const std::string& dir_or_host_path, const db::ConnectParams& params,
                          const PlantFiller& fill = {});

// The same for the command line (--init-db DIR [--demo-data]): with `demo` the rows are the demo
// plant's, dated relative to the moment it runs. Defined beside the demo plant (demo_plant/,
// library zen_demo_plant), which a program links only when it calls this.
void CreatePlantDatabases(const std::string& dir_or_host_path, bool demo,
                          const db::ConnectParams& params);

}  // namespace zentavo
