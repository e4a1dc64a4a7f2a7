// Plant databases for tests: a fresh copy of the two empty plant databases (every table, no rows)
// per test suite, fast because the schema is built only once. The first test process that needs
// it creates the template under a file lock, keyed by the schema text, and every later process of
// the run (ctest starts one per test) only copies the two files.
//
// Rows are added with InsertRow (events/insert_row.h): InsertRow(db, "MASZYNY", {{"nazwa",
// "Tokarka"}, {"id_w", 3}}) returns the new row's id.
//
// UsePlant points the process-wide connection settings at a plant the way the program does at
// start: a configuration (PlantConfig: the defaults, with the embedded engine's credentials and
// the folder as the `baza` prefix) applied by ApplyDatabaseConfig, and UTF8 with the photo
// database, so that handlers running in this process open its databases.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "db/firebird.h"
#include "db/plant_files.h"
#include "events/insert_row.h"
#include "server/server_config.h"
#include "support/db_temp.h"

namespace zentavo::test {

// The folder holding the template ZENTAVO.FDB and foto_base.fdb (made on first use).
std::filesystem::path PlantTemplateDir();

class TestPlant {
 public:
  TestPlant();  // copies the template into a fresh temporary folder
  TestPlant(const TestPlant&) = delete;
  TestPlant& operator=(const TestPlant&) = delete;

  const std::filesystem::path& dir() const { return dir_.path(); }
  // The folder with a trailing "/", as the `baza` setting holds it.
  std::string prefix() const { return dir().string() + "/"; }
  std::string main_file() const;
  std::string foto_file() const;

  // Connected to the main or photo database with the embedded engine's credentials.
  std::unique_ptr<db::Database> ConnectMain() const;
  std::unique_ptr<db::Database> ConnectFoto() const;

 private:
  TempDir dir_;
};

// The configuration of a server on the plant in the folder `prefix` (ending with "/"), opened with
// `params`: every other setting at its default.
ServerConfig PlantConfig(const std::string& prefix, const db::ConnectParams& params = EmbeddedParams());

// Sets the process-wide database settings to open `plant` (see above).
void UsePlant(const TestPlant& plant);
// The same for the plant in the folder `prefix` (ending with "/"), such as a demo plant, or on a
// Firebird server ("host:/folder/"), opened with `params`.
void UsePlantFolder(const std::string& prefix, const db::ConnectParams& params = EmbeddedParams());

// A fresh plant, on the Firebird server of the run (ZEN_FB_SERVER, ZEN_FB_PASSWORD) or else in a
// local folder, with the process's connection settings pointed at it.
class RunPlant {
 public:
  RunPlant();
  RunPlant(const RunPlant&) = delete;
  RunPlant& operator=(const RunPlant&) = delete;

  // Connected to `file` of the plant (the main database unless named).
  std::unique_ptr<db::Database> Connect(const char* file = kMainDatabaseFile) const;
  // The plant's folder as `baza` names it ("host:/folder/" or "/folder/"), and its credentials:
  // what a program of its own needs in serwer.ini to open the plant.
  const std::string& prefix() const { return prefix_; }
  const db::ConnectParams& params() const { return params_; }

 private:
  TempDir dir_;
  std::optional<TestPlant> local_;
  db::ConnectParams params_;
  std::string prefix_;
};

// The number of attachments to the database of `db` other than its own: 0 once the server has
// freed the connections of every request.
int OtherAttachments(db::Database& db);

}  // namespace zentavo::test
