// The framework's database connections.
//
// TZEL_DBDB holds what every connection of the process shares: the credentials (from the settings,
// replaced by "sql_key.ini" when that file says so), the character set, the photo-database switches,
// and the two start-up connections that prove once, at start, that both databases can be opened.
// TZEL_DBTool builds connection, transaction, query and data-set objects with those settings, opens
// the start-up connections and reports a database that cannot be opened. Every object it returns
// belongs to the caller. Both are process-wide: ZelDb() and ZelDbTool().
//
// The holder's fields are written during start-up only, before the HTTP server starts; request
// threads then read them without a lock.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "db/connection_report.h"
#include "db/firebird.h"

namespace zentavo {

// Where the databases lie; filled by the application core from its configuration.
struct TZEL_DatabaseConfig {
  bool network = true;                // network installation: the server always is one
  std::string path_SerwerDataBase;    // [sql] baza of serwer.ini, a prefix glued to the file name
  std::string SerwerIniFileName;      // full path of serwer.ini, named in the report
  std::string local_database_path;    // single-workstation mode: user data folder + "bazy/"
  bool dbg_1stdatabase_test = false;  // single-workstation mode through a local server
};

class TZEL_DBTool;

class TZEL_DBDB {
 public:
  static constexpr const char* kDefaultUser = "SYSDBA";
  static constexpr const char* kDefaultPassword = "plumtrove";

  bool Use_DataBase_Foto = false;
  bool FotoBase_New = false;
  std::string FotoBaseFile = "fotobase.fdb";
  std::string FotoTableName = "fotografie";  // photo table of the photo-ID component
  bool use_utf8 = false;
  bool use_change_login = false;
  std::string db_key_login = kDefaultUser;
  std::string db_key_pass = kDefaultPassword;
  // The limbo recovery's own credentials; an empty login: those above.
  std::string recovery_login;
  std::string recovery_pass;
  int connect_timeout = db::ConnectParams{}.connect_timeout;  // seconds an attach to a server may take
  bool autoReconect = false;
  // Seconds a request's transaction waits for a row that another transaction holds ([sql]
  // lock_timeout); the wait ends in a lock time-out error.
  static constexpr int kDefaultLockTimeout = 10;
  int lock_timeout = kDefaultLockTimeout;

  // Start-up connections and their tool objects; built by CreateBaseDataBase, opened by the tool.
  std::unique_ptr<db::Database> BaseDataBase;
  std::unique_ptr<db::Transaction> TTQ, TTDS, TTQF;
  std::unique_ptr<db::Query> TOOLIBQ;
  std::unique_ptr<db::DataSet> TOOLDS;
  std::unique_ptr<db::Database> FOTODataBase;
  std::unique_ptr<db::Query> Foto_TOOL_IBQ;

  ~TZEL_DBDB();

  // Sets the defaults (user and password as the settings give them) and applies "sql_key.ini" in
  // `app_folder`. A key that is not valid Base64 raises "Base64: Incorrect string format".
  void create(const std::string& user, const std::string& password, const std::string& app_folder);
  void SetNewFotoBase();
  // Builds the start-up objects; opens nothing.
  void CreateBaseDataBase(const TZEL_DBTool& tool);
  void BindAutoreconnect() { autoReconect = true; }
  // Detaches the start-up connections once they have proven the databases; their objects (and the
  // names they were opened with) stay.
  void CloseStartupConnections() noexcept;
  // Closes the start-up connections and frees their objects.
  void Release() noexcept;
};

class TZEL_DBTool {
 public:
  TZEL_DBTool(TZEL_DBDB& holder) : holder_(holder) {}

  TZEL_DatabaseConfig config;
  // Shows the connection report; by default prints its lines to standard error. The console
  // replaces it with its window.
  std::function<void(const ConnectionReport&)> report_handler;

  // The name of the database file `filename` below the configured folder: the one rule that joins
  // the file names to the `baza` setting.
  std::string DatabasePath(const std::string& filename) const { return config.path_SerwerDataBase + filename; }

  // Factories: objects with the holder's settings, not connected, owned by the caller.
  // Transactions wait for locked rows as long as the holder's lock_timeout says.
  std::unique_ptr<db::Database> createDB() const;
  void createQT(db::Database& db, std::unique_ptr<db::Transaction>& tr,
                std::unique_ptr<db::Query>& q) const;
  void createDST(db::Database& db, std::unique_ptr<db::Transaction>& tr,
                 std::unique_ptr<db::DataSet>& ds) const;
  void CreateSingleDBDS(std::unique_ptr<db::Database>& db, std::unique_ptr<db::Transaction>& tr,
                        std::unique_ptr<db::DataSet>& ds, const std::string& filename) const;
  void CreateSingleQuery(std::unique_ptr<db::Database>& db, std::unique_ptr<db::Transaction>& tr,
                         std::unique_ptr<db::Query>& q, const std::string& filename) const;

  // Start-up connections; on failure the report is shown and the result is false.
  bool DB_Link(db::Database& db, const std::string& filename, const std::string& inifile) const;
  bool Connect_ZEL_Net_Databases(const std::string& filename, const std::string& inifile) const;
  bool Connect_ZEL_1s_Databases(const std::string& filename, bool test) const;
  bool Simple_Connect_Databases(const std::string& filename, const std::string& inifile) const;
  void ErrorForm(const std::string& aBaseName, const std::string& aError,
                 const std::string& aIniFile) const;

  // Schema questions answered on the main start-up connection.
  bool Is_Table(const std::string& tabela) const;
  bool Is_Field(const std::string& tabela, const std::string& pole) const;

  // A filter mask as an SQL string expression: ">" -> "||'", "<" -> "'||", "^" -> "'".
  static std::string splf(const std::string& mask);

 private:
  TZEL_DBDB& holder_;
};

// The process-wide holder and tool.
TZEL_DBDB& ZelDb();
TZEL_DBTool& ZelDbTool();

}  // namespace zentavo
