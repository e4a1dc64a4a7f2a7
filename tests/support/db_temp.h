// Temporary folders and empty embedded databases for tests.
#pragma once

#include <filesystem>
#include <string>

#include "db/firebird.h"

namespace zentavo::test {

// A fresh folder below the temporary folder, removed with everything in it at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::string operator/(std::string_view name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// Credentials for the embedded engine, which trusts the user name and checks no password.
db::ConnectParams EmbeddedParams();

// Creates an empty database file and leaves it closed.
void CreateEmptyDatabase(const std::string& file);

// Writes a text file.
void WriteFile(const std::filesystem::path& file, std::string_view text);

// True when a statement of another attachment than `db`'s waits for a row that a transaction
// holds, as the database's monitoring tables show it: the statement runs, and has met a row it
// had to wait for (the engine counts the wait as it begins).
bool AStatementWaitsForARow(db::Database& db);

}  // namespace zentavo::test
