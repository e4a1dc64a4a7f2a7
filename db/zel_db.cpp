/*
 * Builds, opens and frees the process-wide database connections. TZEL_DBDB::create sets the
 * credentials, which a key file can replace. CreateBaseDataBase then asks the tool for the main
 * database and its two transaction pairs, plus the photo pair when enabled. The Connect_* methods
 * attach these through DB_Link, which turns any exception into a connection report and a false
 * result. TZEL_DBTool reads every setting from the holder it references, so the holder must be
 * filled before any factory or connect call. Is_Table and Is_Field reuse the start-up query and
 * need the main connection open.
 */
#include "db/zel_db.h"


#include <cctype>
#include <iostream>

#include "common/base64.h"
#include "common/codepage.h"
#include "common/ini_file.h"
#include "common/my_str.h"
#include "db/plant_files.h"
#include "db/attachment_pool.h"

namespace zentavo {

// ---------------------------------------------------------------------------------------------
// TZEL_DBDB

TZEL_DBDB::~TZEL_DBDB() { Release(); }

// Resets the login, password and photo file before reading the key file, so a repeat call without
// a key undoes an earlier key. When the file is absent or use_key is false, the arguments remain
// the credentials and use_change_login stays false.
void TZEL_DBDB::create(const std::string& user, const std::string& password,
                       const std::string& app_folder) {
  use_change_login = false;
  db_key_login = user;
  db_key_pass = password;
  FotoBase_New = false;
  FotoBaseFile = "fotobase.fdb";

  const IniFile keys(app_folder + "sql_key.ini");
  if (!keys.Exists() || !keys.ReadBool("sql_key", "use_key", false)) return;
  // The key is the Base64 form of "user$password" in the machine's 8-bit code page.
  const std::string key = keys.ReadString("sql_key", "key", "");
  // The key goes through the system code page, then Base64 decoding, then back from the code page.
  const std::string decoded = FromSystemCodePage(Base64Decode(ToSystemCodePage(key)));
  // Text before the first '$' becomes the login and the rest becomes the password. For example,
  // "ab$c$d" gives login "ab" and password "c$d". With no '$', substr(0, npos) takes the whole
  // text as the login and the password is empty.
  const size_t dollar = decoded.find('$');
  db_key_login = TmyStr::BezSpacji(decoded.substr(0, dollar));
  db_key_pass = dollar == std::string::npos ? std::string() : TmyStr::BezSpacji(decoded.substr(dollar + 1));
  use_change_login = true;
}

// FotoBaseFile and the table name are read when the photo database is linked, so this must run
// before the connect calls.
void TZEL_DBDB::SetNewFotoBase() {
  FotoBase_New = true;
  FotoTableName = "FOTOG";
  FotoBaseFile = kFotoDatabaseFile;
}

void TZEL_DBDB::CreateBaseDataBase(const TZEL_DBTool& tool) {
  // Release runs first, so a rebuild never keeps objects from an earlier build. The main database
  // gets two independent transactions: TTQ for TOOLIBQ and TTDS for TOOLDS. The photo objects stay
  // null unless Use_DataBase_Foto is set.
  Release();
  BaseDataBase = tool.createDB();
  tool.createQT(*BaseDataBase, TTQ, TOOLIBQ);
  tool.createDST(*BaseDataBase, TTDS, TOOLDS);
  if (Use_DataBase_Foto) {
    FOTODataBase = tool.createDB();
    tool.createQT(*FOTODataBase, TTQF, Foto_TOOL_IBQ);
  }
  // A lost connection needs no hook here: the layer raises it as an error and the attachment is
  // unusable afterwards, and autoReconect is never set by the server.
}

void TZEL_DBDB::CloseStartupConnections() noexcept {
  // Either pointer may be null, for example when the photo database is off or after Release. The
  // objects survive, so AnyRow later sees Connected() as false and answers false.
  if (BaseDataBase) BaseDataBase->Disconnect();
  if (FOTODataBase) FOTODataBase->Disconnect();
}

void TZEL_DBDB::Release() noexcept {
  // Each query or data set is freed before the transaction it was built on, and each transaction
  // before its database. Nothing is destroyed while a dependent object still refers to it.
  Foto_TOOL_IBQ.reset();
  TTQF.reset();
  FOTODataBase.reset();
  TOOLDS.reset();
  TOOLIBQ.reset();
  TTDS.reset();
  TTQ.reset();
  BaseDataBase.reset();
}

// ---------------------------------------------------------------------------------------------
// TZEL_DBTool

std::unique_ptr<db::Database> TZEL_DBTool::createDB() const {
  // The character set is "UTF8" when use_utf8 is set, otherwise "WIN1250". No database name is set
  // here; callers name it before connecting.
  return std::make_unique<db::Database>(db::ConnectParams{holder_.db_key_login, holder_.db_key_pass,
                                                          holder_.use_utf8 ? "UTF8" : "WIN1250",
                                                          holder_.connect_timeout});
}

void TZEL_DBTool::createQT(db::Database& db, std::unique_ptr<db::Transaction>& tr,
                           std::unique_ptr<db::Query>& q) const {
  q.reset();  // a query never outlives its transaction
  // Assigning tr destroys the previous transaction, which is why q had to be released one line
  // earlier.
  tr = std::make_unique<db::Transaction>(db);
  tr->SetLockTimeout(holder_.lock_timeout);
  q = std::make_unique<db::Query>(db, *tr);
}

void TZEL_DBTool::createDST(db::Database& db, std::unique_ptr<db::Transaction>& tr,
                            std::unique_ptr<db::DataSet>& ds) const {
  ds.reset();  // a data set never outlives its transaction
  tr = std::make_unique<db::Transaction>(db);
  tr->SetLockTimeout(holder_.lock_timeout);
  ds = std::make_unique<db::DataSet>(db, *tr);  // display formats are the data set's defaults
}

void TZEL_DBTool::CreateSingleDBDS(std::unique_ptr<db::Database>& db,
                                   std::unique_ptr<db::Transaction>& tr,
                                   std::unique_ptr<db::DataSet>& ds,
                                   const std::string& filename) const {
  ds.reset();  // neither outlives the database
  tr.reset();
  db = createDB();
  // The database joins the shared attachment pool and gets its file name, but stays unconnected.
  db->SetPool(&db::SharedAttachmentPool());
  db->SetDatabaseName(filename);
  createDST(*db, tr, ds);
}

void TZEL_DBTool::CreateSingleQuery(std::unique_ptr<db::Database>& db,
                                    std::unique_ptr<db::Transaction>& tr,
                                    std::unique_ptr<db::Query>& q,
                                    const std::string& filename) const {
  q.reset();  // neither outlives the database
  tr.reset();
  db = createDB();
  db->SetPool(&db::SharedAttachmentPool());
  db->SetDatabaseName(filename);
  createQT(*db, tr, q);
}

bool TZEL_DBTool::DB_Link(db::Database& db, const std::string& filename,
                          const std::string& inifile) const {
  try {
    // Disconnecting first lets an open database be pointed at another file. Any std::exception
    // from disconnect, rename or connect is reported with the name the database holds at that
    // moment.
    db.Disconnect();
    db.SetDatabaseName(filename);
    db.Connect();
    return true;
  } catch (const std::exception& e) {
    ErrorForm(db.DatabaseName(), e.what(), inifile);
    return false;
  }
}

bool TZEL_DBTool::Connect_ZEL_Net_Databases(const std::string& filename,
                                            const std::string& inifile) const {
  // An empty inifile falls back to the configured serwer.ini path, which only names the file in
  // the report.
  const std::string ini = inifile.empty() ? config.SerwerIniFileName : inifile;
  if (!holder_.BaseDataBase) throw std::logic_error("start-up connections were not built");
  // The main database is linked first, and its failure skips the photo database. Names pass
  // through DatabasePath: prefix "X/" and file "a.fdb" give "X/a.fdb".
  if (!DB_Link(*holder_.BaseDataBase, DatabasePath(filename), ini)) return false;
  if (!holder_.Use_DataBase_Foto) return true;
  return DB_Link(*holder_.FOTODataBase, DatabasePath(holder_.FotoBaseFile), ini);
}

bool TZEL_DBTool::Connect_ZEL_1s_Databases(const std::string& filename, bool test) const {
  if (!holder_.BaseDataBase) throw std::logic_error("start-up connections were not built");
  // In test mode the local folder is reached through a "localhost:" server prefix instead of a
  // plain file path.
  const std::string base = (test ? "localhost:" : "") + config.local_database_path;
  if (!DB_Link(*holder_.BaseDataBase, base + filename, "")) return false;
  // The photo link's result does not change the return value; a failure there is only reported.
  if (holder_.Use_DataBase_Foto) DB_Link(*holder_.FOTODataBase, base + holder_.FotoBaseFile, "");
  return true;
}

bool TZEL_DBTool::Simple_Connect_Databases(const std::string& filename,
                                           const std::string& inifile) const {
  // Network mode passes an empty ini name, so Connect_ZEL_Net_Databases falls back to
  // config.SerwerIniFileName.
  if (config.network) return Connect_ZEL_Net_Databases(filename, "");
  return Connect_ZEL_1s_Databases(filename, config.dbg_1stdatabase_test);
}

void TZEL_DBTool::ErrorForm(const std::string& aBaseName, const std::string& aError,
                            const std::string& aIniFile) const {
  const ConnectionReport report{aBaseName, aError, aIniFile};
  // An installed handler takes the report in place of standard error.
  if (report_handler) {
    report_handler(report);
    return;
  }
  for (const std::string& line : ConnectionReportLines(report, ProgramPath(), ReportToday()))
    std::cerr << line << '\n';
  std::cerr.flush();
}

namespace {

std::string Upper(std::string s) {
  // The cast to unsigned char keeps bytes above 127 from reaching toupper as negative values.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// True when the main start-up connection answers the select with a row; false on any error.
bool AnyRow(TZEL_DBDB& holder, const char* sql, const std::string& a, const std::string* b) {
  // Answers false without querying when the start-up query is not built or the main connection is
  // closed.
  if (!holder.TOOLIBQ || !holder.BaseDataBase->Connected()) return false;
  db::Query& q = *holder.TOOLIBQ;
  try {
    // Rolling back before and after runs the select in a fresh transaction and leaves the shared
    // start-up transaction idle. The catch also rolls back, and only db::Error is swallowed.
    holder.TTQ->Rollback();
    q.SetSQL(sql);
    // The argument is upper-cased here and compared against upper(trim(...)) on the server, so
    // "maszyny" matches a blank-padded "MASZYNY".
    q.ParamByName("t").AsString(Upper(a));
    if (b) q.ParamByName("f").AsString(Upper(*b));
    q.ExecQuery();
    const bool found = !q.Eof();
    holder.TTQ->Rollback();
    return found;
  } catch (const db::Error&) {
    holder.TTQ->Rollback();
    return false;
  }
}

}  // namespace

bool TZEL_DBTool::Is_Table(const std::string& tabela) const {
  // Relations with a nonzero rdb$system_flag are excluded, so a system table name answers false.
  return AnyRow(holder_,
                "select 1 from rdb$relations where coalesce(rdb$system_flag, 0) = 0"
                " and upper(trim(rdb$relation_name)) = :t",
                tabela, nullptr);
}

bool TZEL_DBTool::Is_Field(const std::string& tabela, const std::string& pole) const {
  // Unlike Is_Table, this select does not filter on the system flag.
  return AnyRow(holder_,
                "select 1 from rdb$relation_fields where upper(trim(rdb$relation_name)) = :t"
                " and upper(trim(rdb$field_name)) = :f",
                tabela, &pole);
}

std::string TZEL_DBTool::splf(const std::string& mask) {
  // For example, "a>b<c" becomes "a||'b'||c". The inserted text contains none of the three mask
  // characters, so later replacements never touch it.
  std::string s = TmyStr::MyStringReplace(mask, ">", "||'");
  s = TmyStr::MyStringReplace(s, "<", "'||");
  return TmyStr::MyStringReplace(s, "^", "'");
}

TZEL_DBDB& ZelDb() {
  // Function-local statics are built on first call. ZelDbTool constructs the holder before the
  // tool that references it, so the tool is destroyed first.
  static TZEL_DBDB holder;
  return holder;
}

TZEL_DBTool& ZelDbTool() {
  static TZEL_DBTool tool(ZelDb());
  return tool;
}

}  // namespace zentavo
