/*
 * Creates the plant's two Firebird databases and loads their schemas. CreatePlantDatabases first
 * checks that neither database exists, then creates both through NewDatabase and runs each
 * compiled-in script through ApplySchema, which splits it with SplitSqlScript. It adds the
 * idempotency and live-session tables to the main database, then runs the caller's filler and
 * ComputeIndexStatistics. Cleanup lives in NewDatabase: its destructor removes a local file it
 * created unless Keep was called, and Keep is called only after every step has succeeded.
 */
#include "events/plant_schema.h"

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "server/idempotency.h"
#include "server/live_sessions.h"

namespace zentavo {

namespace {

// The script text is a string literal from the included file, so the views returned below stay
// valid for the whole run.
const char* kMainSql =
#include "zentavo_schema_sql.inc"
    ;

const char* kFotoSql =
#include "foto_base_schema_sql.inc"
    ;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string Trimmed(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && IsBlank(s[b])) ++b;
  while (e > b && IsBlank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// A database created by this run; removed again (local files only) unless kept.
class NewDatabase {
 public:
  NewDatabase(std::string name, const db::ConnectParams& params, bool local)
      : db_(params), local_(local) {
    db_.SetDatabaseName(std::move(name));
  }
  // Disconnects first, then deletes the file only if this object created it, Keep was not called
  // and it is local; a failed removal is ignored through the error code.
  ~NewDatabase() {
    db_.Disconnect();
    if (created_ && !kept_ && local_) {
      std::error_code ec;
      std::filesystem::remove(db_.DatabaseName(), ec);
    }
  }
  void Create() {
    try {
      db_.CreateDatabase();
    } catch (const db::Error& e) {
      throw PlantSetupError("Cannot create " + db_.DatabaseName() + ": " + e.what());
    }
    created_ = true;
  }
  void Keep() { kept_ = true; }
  db::Database& db() { return db_; }
  const std::string& name() const { return db_.DatabaseName(); }

 private:
  db::Database db_;
  bool local_;
  bool created_ = false;
  bool kept_ = false;
};

void RefuseExisting(const std::string& name, bool local, const db::ConnectParams& params) {
  bool exists = false;
  if (local) {
    std::error_code ec;
    exists = std::filesystem::exists(name, ec);
  } else {
    // A server reports an existing file only when asked to open it.
    db::Database probe(params);
    probe.SetDatabaseName(name);
    // Any connection error counts as the database not existing, so a probe that fails for some
    // other reason lets creation go ahead and fail there.
    try {
      probe.Connect();
      exists = true;
    } catch (const db::Error&) {
    }
  }
  if (exists)
    throw PlantSetupError(name + " already exists; it is not overwritten (remove it or choose another folder)");
}

}  // namespace

std::string_view MainSchemaSql() { return kMainSql; }
std::string_view FotoSchemaSql() { return kFotoSql; }

// Example: "a; -- x\n b;" gives "a" and "b". A semicolon inside a comment or a quote never splits.
// An unclosed quote or block comment runs to the end. A statement made only of comments is
// dropped, because comments never set has_text.
std::vector<std::string> SplitSqlScript(std::string_view script) {
  std::vector<std::string> out;
  std::string current;
  bool has_text = false;
  auto finish = [&] {
    if (has_text) out.push_back(Trimmed(current));
    current.clear();
    has_text = false;
  };
  size_t i = 0;
  const size_t n = script.size();
  while (i < n) {
    const char c = script[i];
    if (c == '-' && i + 1 < n && script[i + 1] == '-') {
      while (i < n && script[i] != '\n') ++i;
      // The comment's text is dropped, but a line break stands in for it so the tokens on either
      // side stay apart.
      current += '\n';
      continue;
    }
    if (c == '/' && i + 1 < n && script[i + 1] == '*') {
      const size_t end = script.find("*/", i + 2);
      i = end == std::string_view::npos ? n : end + 2;
      current += ' ';
      continue;
    }
    if (c == '\'' || c == '"') {
      // A quoted text or identifier runs to its closing quote; a doubled quote stays inside.
      size_t j = i + 1;
      while (j < n) {
        if (script[j] == c) {
          if (j + 1 < n && script[j + 1] == c) {
            j += 2;
            continue;
          }
          break;
        }
        ++j;
      }
      const size_t end = j < n ? j + 1 : n;
      current.append(script.substr(i, end - i));
      has_text = true;
      i = end;
      continue;
    }
    if (c == ';') {
      finish();
      ++i;
      continue;
    }
    if (!IsBlank(c)) has_text = true;
    current += c;
    ++i;
  }
  finish();
  return out;
}

void ApplySchema(db::Database& db, std::string_view script) {
  // One transaction for the whole script: a commit per statement costs a disk flush each.
  db::Transaction tr(db);
  tr.StartTransaction();
  // A failing statement throws out of the loop before Commit, so the script's work is left
  // uncommitted.
  for (const std::string& statement : SplitSqlScript(script)) {
    db::Query q(db, tr);
    q.SetSQL(statement);
    q.ExecQuery();
  }
  tr.Commit();
}

bool IsServerPath(std::string_view name) {
  // "host:/data" is a server path; "/data", "./data" and "data" are not, since they start with /
  // or . or have no colon.
  if (name.empty() || name[0] == '/' || name[0] == '.') return false;
  return name.find(':') != std::string_view::npos;
}

std::string PlantDatabaseName(std::string_view dir, std::string_view file) {
  std::string name(dir);
  if (!name.empty() && name.back() != '/') name += '/';
  return name + std::string(file);
}

void ComputeIndexStatistics(db::Database& db) {
  std::vector<std::string> names;
  {
    db::Transaction read(db);
    db::Query list(db, read);
    // trim removes the padding of the catalogue's fixed-length names, which would otherwise end up
    // inside the quoted identifier.
    list.SetSQL("select trim(rdb$index_name) from rdb$indices where coalesce(rdb$system_flag, 0) = 0");
    for (list.ExecQuery(); !list.Eof(); list.Next()) names.push_back(list.Fields(0).AsString());
  }
  // The names come from the database's own catalogue, quoted as identifiers.
  for (const std::string& name : names) db.ExecuteImmediate("set statistics index \"" + name + "\"");
}

void CreatePlantDatabases(const std::string& dir_or_host_path, const db::ConnectParams& params,
                          const PlantFiller& fill) {
  if (dir_or_host_path.empty()) throw PlantSetupError("No folder given for the databases");
  const bool local = !IsServerPath(dir_or_host_path);
  if (local) {
    std::error_code ec;
    std::filesystem::create_directories(dir_or_host_path, ec);
    if (ec) throw PlantSetupError("Cannot create the folder " + dir_or_host_path + ": " + ec.message());
  }
  const std::string main_name = PlantDatabaseName(dir_or_host_path, kMainDatabaseFile);
  const std::string foto_name = PlantDatabaseName(dir_or_host_path, kFotoDatabaseFile);
  // Both names are checked before either database is created, so an existing second database
  // cannot leave a newly made first one behind.
  RefuseExisting(main_name, local, params);
  RefuseExisting(foto_name, local, params);

  NewDatabase main_db(main_name, params, local);
  NewDatabase foto_db(foto_name, params, local);
  // The main database is created outside the try, so its own PlantSetupError passes through
  // unchanged. Any later failure is rethrown as PlantSetupError, and the NewDatabase destructors
  // then remove the local files that were not kept.
  main_db.Create();
  try {
    foto_db.Create();
    ApplySchema(main_db.db(), MainSchemaSql());
    main_db.db().ExecuteImmediate(std::string(IdempotencyKeys::TableDefinition()));
    main_db.db().ExecuteImmediate(std::string(LiveSessions::TableDefinition()));
    ApplySchema(foto_db.db(), FotoSchemaSql());
    if (fill) {
      fill(main_db.db(), foto_db.db());
      ComputeIndexStatistics(main_db.db());
    }
  } catch (const std::exception& e) {
    std::string message = "Cannot set up the databases in " + dir_or_host_path + ": " + e.what();
    if (!local) message += " (remove " + main_name + " and " + foto_name + " on the server before trying again)";
    throw PlantSetupError(message);
  }
  main_db.Keep();
  foto_db.Keep();
}

}  // namespace zentavo
