// The plant databases: the schema as the server and the desktop product use it, the history
// writer, and the creation of both databases through the Firebird API.
#include "events/plant_schema.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <set>

#include "events/event_history.h"
#include "events/insert_row.h"
#include "support/db_temp.h"
#include "support/http_plant.h"

namespace zentavo {
namespace {

using test::EmbeddedParams;
using test::TempDir;
using test::TestPlant;

// ---------------------------------------------------------------------------------------------
// Script splitting and connection strings

TEST(SplitSqlScript, SplitsAtSemicolonsOutsideQuotesAndComments) {
  // Each case pairs a script with the statements expected back: trimmed, without their terminating
  // semicolons, with comments gone and empty pieces dropped, so a script of only separators and
  // comments gives no statements at all.
  struct Case {
    const char* script;
    std::vector<std::string> statements;
  };
  const Case cases[] = {
      {"create table a (x integer);\ncreate table b (y integer);",
       {"create table a (x integer)", "create table b (y integer)"}},
      {"-- a comment; with a semicolon\ncreate table a (x integer);",
       {"create table a (x integer)"}},
      {"create table a (x varchar(5) default ';');", {"create table a (x varchar(5) default ';')"}},
      {"create table a (x varchar(5) default 'it''s;');",
       {"create table a (x varchar(5) default 'it''s;')"}},
      {"create table \"A;B\" (x integer);", {"create table \"A;B\" (x integer)"}},
      {"create /* ; */ table a (x integer);", {"create   table a (x integer)"}},
      {"create table a (x integer)", {"create table a (x integer)"}},  // no final ";"
      {";;\n  ; -- only comments\n/* and more */", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(SplitSqlScript(c.script), c.statements) << c.script;
}

TEST(SplitSqlScript, TheCompiledSchemasSplitIntoStatements) {
  const auto main = SplitSqlScript(MainSchemaSql());
  const auto foto = SplitSqlScript(FotoSchemaSql());
  // The photo schema must be exactly one statement and the main one at least ten; a semicolon left
  // in any main statement would mean a split point was missed.
  EXPECT_GE(main.size(), 10u);
  ASSERT_EQ(foto.size(), 1u);
  for (const auto& s : main) EXPECT_EQ(s.find(';'), std::string::npos) << s;
}

TEST(PlantDatabaseNames, LocalFoldersAndServers) {
  struct Case {
    const char* dir;
    bool server;
    const char* main_name;
  };
  // In these cases, a folder counts as a server path when a host, optionally with /port, stands
  // before the colon, while "./a:b" stays local despite its colon. A trailing slash is not doubled
  // when the file name is appended.
  const Case cases[] = {
      {"/srv/plant", false, "/srv/plant/ZENTAVO.FDB"},
      {"/srv/plant/", false, "/srv/plant/ZENTAVO.FDB"},
      {"demo", false, "demo/ZENTAVO.FDB"},
      {"./a:b", false, "./a:b/ZENTAVO.FDB"},
      {"localhost:/srv/plant", true, "localhost:/srv/plant/ZENTAVO.FDB"},
      {"db.example:/data/", true, "db.example:/data/ZENTAVO.FDB"},
      {"localhost/3051:/data", true, "localhost/3051:/data/ZENTAVO.FDB"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsServerPath(c.dir), c.server) << c.dir;
    EXPECT_EQ(PlantDatabaseName(c.dir, kMainDatabaseFile), c.main_name);
  }
}

// ---------------------------------------------------------------------------------------------
// The schema

class PlantSchemaTest : public ::testing::Test {
 protected:
  // One plant is shared by every test in the suite, and each test opens fresh connections to both
  // databases in SetUp, so rows written by earlier tests stay visible.
  static void SetUpTestSuite() { plant_ = new TestPlant; }
  static void TearDownTestSuite() {
    delete plant_;
    // Reset after deletion so no later code sees a dangling pointer.
    plant_ = nullptr;
  }
  void SetUp() override {
    main_ = plant_->ConnectMain();
    foto_ = plant_->ConnectFoto();
  }

  // The columns of `table` in upper case.
  static std::set<std::string> Columns(db::Database& db, const std::string& table) {
    // Reads the table's columns from the catalogue. trim drops the padding of the fixed-width name
    // column, and upper() lets callers pass the table name in any case. An unknown table gives an
    // empty set, which the caller reports as a missing table.
    db::Transaction tr(db);
    db::Query q(db, tr);
    q.Add("select trim(rdb$field_name) from rdb$relation_fields where rdb$relation_name = upper(:t)");
    q.ParamByName("t").AsString(table);
    std::set<std::string> out;
    for (q.ExecQuery(); !q.Eof(); q.Next()) out.insert(q.Fields(0).AsString());
    return out;
  }

  static int MaxId(db::Database& db, const std::string& table) {
    db::Transaction tr(db);
    db::Query q(db, tr);
    // Called only after an insert into the same table, so max(id) always has a row to read here.
    q.Add("select max(id) from " + table);
    q.ExecQuery();
    return q.Fields(0).AsInteger();
  }

  static TestPlant* plant_;
  std::unique_ptr<db::Database> main_, foto_;
};
TestPlant* PlantSchemaTest::plant_ = nullptr;

TEST_F(PlantSchemaTest, EveryTableHasTheColumnsTheServerUses) {
  std::string rights;
  // The user table carries thirty rights columns, U1 to U30, built here instead of written out.
  for (int i = 1; i <= 30; ++i) rights += " U" + std::to_string(i);
  const std::map<std::string, std::string> main_tables = {
      {"EV",
       "ID M TIMEA TIMEB TIMEE ID_M ID_PW ID_PO GORDER FILE_ID ID_T ID_OP MODE OK BW MB NAME TXT1 "
       "TXT2 TXT3 HWAIT HWORK HDOWN HSUSP KOSZT CCOUNT CCOUNTM KATEGORIA A_TYP E_TYP A_KOD A_WAGA "
       "STATE P_PODMIOT P_STATUS P_CM P_COUNT P_IDI P_IDW P_WZ P_PRIOR FZ FZ_ID FZ_NAME EX EX_TIME "
       "EX_IDP EX_NAME EX_PP EX_G EX_PW EX_PR FP FP_TIME FP_NAME FP_IDP PP PP_IDP PP_TIME PP_NAME "
       "PP_RANK BARCODE"},
      {"EV_LOG", "ID_EV CZAS ID_USER TYP NAME PRX"},
      {"MASZYNY", "ID NAZWA SYMBOL STATUS LM ID_W ID_T COUNTER ABC FID1 N_FAB N_EWID OPIS"},
      {"MASZYNY_I", "IDM IDS"},
      {"MASZYNA_TYP", "ID CMODE"},
      {"MASZYNY_LICZNIKI", "ID_M STAN OSTAN ID_P GOLEM"},
      {"KP_USERS", "ID NAZWISKO IMIE PASS PASSA UC4 STATUS PROFIL" + rights},
      {"KP_DICT", "ID TYP KOD FRAZA"},
      {"PRIK", "ID MEMO"},
      {"KP_FR", "FID CZAS FN FS"},
  };
  // Only the listed columns must exist; a table may hold more columns than the list names.
  auto check = [](db::Database& db, const std::string& table, const std::string& names) {
    const std::set<std::string> have = Columns(db, table);
    EXPECT_FALSE(have.empty()) << "no table " << table;
    std::istringstream words(names);
    for (std::string column; words >> column;)
      EXPECT_TRUE(have.count(column)) << table << "." << column << " is missing";
  };
  for (const auto& [table, names] : main_tables) check(*main_, table, names);
  check(*foto_, "FOTOG", "ID FOTO ORGFILENAME FSIZE");
}

// The desktop product names only the columns it knows; every other column must still read as a
// proper value (0, empty, the zero time), never as NULL.
TEST_F(PlantSchemaTest, ColumnsThatAnInsertLeavesOutGetDefaults) {
  // Each case sets one column, and some table names are written in lower case, as unquoted names
  // are matched regardless of case. Every column left out must still come back non-NULL.
  const struct {
    const char* table;
    SqlColumn only;
  } cases[] = {
      {"EV", {"name", "Awaria"}},          {"EV_LOG", {"id_ev", 1}},
      {"MASZYNY", {"nazwa", "Tokarka"}},   {"maszyna_typ", {"cmode", 1}},
      {"MASZYNY_LICZNIKI", {"id_m", 1}},   {"KP_USERS", {"nazwisko", "Nowak"}},
      {"kp_dict", {"fraza", "Montaż"}},    {"KP_FR", {"fid", 1}},
  };
  for (const auto& c : cases) {
    const int id = InsertRow(*main_, c.table, {c.only});
    ASSERT_GT(id, 0) << c.table;
    db::Transaction tr(*main_);
    db::Query q(*main_, tr);
    q.Add(std::string("select * from ") + c.table + " where id = :id");
    q.ParamByName("id").AsInteger(id);
    q.ExecQuery();
    ASSERT_FALSE(q.Eof());
    // Every column of the inserted row is checked, so a column that is added without a default
    // fails here.
    for (size_t i = 0; i < q.FieldCount(); ++i)
      EXPECT_FALSE(q.Fields(i).IsNull()) << c.table << "." << q.Fields(i).Name() << " is NULL";
  }
  // The photo table is only required to accept a row that gives neither its blob nor its size.
  const int photo = InsertRow(*foto_, "FOTOG", {{"orgfilename", "FRP"}});
  EXPECT_GT(photo, 0);

  db::Transaction tr(*main_);
  db::Query q(*main_, tr);
  // Finds the row that the EV case above inserted with only its name. The zero time reads as the
  // date 1899-12-30, which AsDateTime gives as 0, and text and number columns come back empty and
  // 0.
  q.SetSQL("select timea, fp_time, mb, barcode, txt1 from EV where name = 'Awaria'");
  q.ExecQuery();
  ASSERT_FALSE(q.Eof());
  EXPECT_EQ(q.FieldByName("timea").AsDateTime(), 0);
  EXPECT_EQ(q.FieldByName("timea").AsString(), "1899-12-30");
  EXPECT_EQ(q.FieldByName("fp_time").AsDateTime(), 0);
  EXPECT_EQ(q.FieldByName("mb").AsInteger(), 0);
  EXPECT_EQ(q.FieldByName("barcode").AsString(), "");
  EXPECT_EQ(q.FieldByName("txt1").AsString(), "");
}

TEST_F(PlantSchemaTest, NullTimesReadLikeTheZeroTime) {
  // One event is written with NULL in all five times and the other with the zero time; both must
  // read back as 0.
  const int null_times = InsertRow(*main_, "EV", {{"timea", nullptr}, {"timeb", nullptr}, {"timee", nullptr},
                                                  {"EX_TIME", nullptr}, {"fp_time", nullptr}});
  const int zero_times = InsertRow(*main_, "EV", {{"timea", SqlTime{0}}, {"timeb", SqlTime{0}},
                                                  {"timee", SqlTime{0}}, {"EX_TIME", SqlTime{0}},
                                                  {"fp_time", SqlTime{0}}});
  db::Transaction tr(*main_);
  db::Query q(*main_, tr);
  q.SetSQL("select * from EV where id = :id");
  // The same query runs once per key, with only the parameter bound again.
  for (int id : {null_times, zero_times}) {
    q.ParamByName("id").AsInteger(id);
    q.ExecQuery();
    ASSERT_FALSE(q.Eof());
    for (const char* column : {"timea", "timeb", "timee", "EX_TIME", "fp_time"})
      EXPECT_EQ(q.FieldByName(column).AsDateTime(), 0) << column << " of event " << id;
  }
}

// The server reads the key of a row it has just inserted as the table's largest key, so keys must
// grow with every insert, also after the row with the largest key was deleted.
TEST_F(PlantSchemaTest, KeysGrowSoThatTheLargestKeyNamesTheNewestRow) {
  struct Case {
    db::Database* db;
    const char* table;
    SqlColumn column;
  };
  const Case cases[] = {{main_.get(), "EV", {"name", "x"}}, {foto_.get(), "FOTOG", {"orgfilename", "FRP"}}};
  for (const Case& c : cases) {
    int last = 0;
    for (int i = 0; i < 3; ++i) {
      const int id = InsertRow(*c.db, c.table, {c.column});
      EXPECT_GT(id, last) << c.table;
      EXPECT_EQ(MaxId(*c.db, c.table), id) << c.table;
      last = id;
    }
    // Deleting the newest row lowers max(id), but the next key must still be above it. For
    // example, with keys 5, 6 and 7, deleting 7 must not make 7 the next key, or the server would
    // read an older row as the newest.
    c.db->ExecuteImmediate(std::string("delete from ") + c.table + " where id = " + std::to_string(last));
    const int after = InsertRow(*c.db, c.table, {c.column});
    EXPECT_GT(after, last) << c.table << ": a deleted key was given out again";
    EXPECT_EQ(MaxId(*c.db, c.table), after) << c.table;
  }
}

TEST_F(PlantSchemaTest, HistoryTextsAreCutByCharacters) {
  auto repeat = [](const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  struct Case {
    std::string name, prx;
    std::string stored_name, stored_prx;
  };
  // The name keeps 2000 characters and the prefix 20, counted in characters, not bytes: 2001
  // two-byte "ż" keep 2000 and 25 "ą" keep 20. A text within both limits, including its carriage
  // return, is stored unchanged.
  const Case cases[] = {
      {repeat("a", 2500), "M[+]", repeat("a", 2000), "M[+]"},
      {repeat("ż", 2001), repeat("ą", 25), repeat("ż", 2000), repeat("ą", 20)},
      {repeat("x", 2000), repeat("m", 20), repeat("x", 2000), repeat("m", 20)},
      {"ST: Zgłoszono\rTA:2026-01-05 08:30:00", "M[E]", "ST: Zgłoszono\rTA:2026-01-05 08:30:00", "M[E]"},
  };
  db::Transaction tr(*main_);
  db::Query q(*main_, tr);
  // Events 101 to 104; the read loop counts from 100 again to find them in the same order.
  int event = 100;
  for (const Case& c : cases) {
    // The time 46000.5 and user 3 must come back exactly as written, whatever the texts were cut
    // to.
    WriteEventLog(q, {++event, 46000.5, 3, 0, c.name, c.prx});
  }
  // The commit comes before the reads, which are bound to the same transaction object tr.
  tr.Commit();

  db::Query read(*main_, tr);
  read.SetSQL("select name, prx, czas, id_user, typ from EV_LOG where id_ev = :e");
  event = 100;
  for (const Case& c : cases) {
    read.ParamByName("e").AsInteger(++event);
    read.ExecQuery();
    ASSERT_FALSE(read.Eof());
    EXPECT_EQ(read.FieldByName("name").AsString(), c.stored_name);
    EXPECT_EQ(read.FieldByName("prx").AsString(), c.stored_prx);
    EXPECT_DOUBLE_EQ(read.FieldByName("czas").AsDateTime(), 46000.5);
    EXPECT_EQ(read.FieldByName("id_user").AsInteger(), 3);
  }
}

// Only the low eight bits count: 256 and 258 read as 0 and 2, and -1 reads as 255, which, like 9,
// has no name and gives an empty text. Job states above 3 have no name.
TEST(StateNames, TakeTheLowEightBitsOfTheState) {
  struct Case {
    int state;
    const char* failure;
    const char* job;
  };
  const Case cases[] = {
      {0, "Zgłoszono", "Zgłoszono"},
      {2, "Diagnostyka / Naprawa", "W realizacji"},
      {3, "Zawieszone", "Zakończono"},
      {4, "Oczekiwanie na części", ""},
      {8, "Zakończono", ""},
      {9, "", ""},
      {255, "", ""},
      {256, "Zgłoszono", "Zgłoszono"},
      {258, "Diagnostyka / Naprawa", "W realizacji"},
      {-1, "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FailureStateName(c.state), c.failure) << c.state;
    EXPECT_EQ(JobStateName(c.state), c.job) << c.state;
  }
}

// ---------------------------------------------------------------------------------------------
// Creating the databases

std::string ReadFile(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  // Read in binary mode so the bytes come back exactly as written; a missing file gives an empty
  // text.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(CreatePlantDatabases, CreatesBothDatabasesInANewFolder) {
  TempDir tmp;
  // Neither plant nor plant/new exists yet, so creation has to make both levels of the folder.
  const std::string dir = tmp / "plant/new";
  CreatePlantDatabases(dir, false, EmbeddedParams());
  for (const char* file : {kMainDatabaseFile, kFotoDatabaseFile}) {
    db::Database db(EmbeddedParams());
    db.SetDatabaseName(dir + "/" + file);
    ASSERT_NO_THROW(db.Connect()) << file;
  }
  db::Database db(EmbeddedParams());
  db.SetDatabaseName(dir + "/" + kMainDatabaseFile);
  db.Connect();
  db::Transaction tr(db);
  db::Query q(db, tr);
  // Created with false as the second argument, the machine table must hold no rows.
  q.SetSQL("select count(*) from MASZYNY");
  q.ExecQuery();
  EXPECT_EQ(q.Fields(0).AsInteger(), 0) << "without the demo the plant is empty";
}

TEST(CreatePlantDatabases, NeverOverwritesAnExistingFile) {
  // Each file in turn is the one already present, in a new folder each time, so the other file is
  // absent.
  for (const char* existing : {kMainDatabaseFile, kFotoDatabaseFile}) {
    TempDir tmp;
    const std::string kept = tmp / existing;
    test::WriteFile(kept, "precious");
    try {
      // Even with true as the second argument, creation must throw before it writes anything.
      CreatePlantDatabases(tmp.path().string(), true, EmbeddedParams());
      ADD_FAILURE() << "no error for an existing " << existing;
    } catch (const PlantSetupError& e) {
      // The message must name the existing file's full path and say that it already exists.
      EXPECT_NE(std::string(e.what()).find(kept), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find("already exists"), std::string::npos) << e.what();
    }
    EXPECT_EQ(ReadFile(kept), "precious");
    // Nothing else was created either.
    size_t files = 0;
    // Only the planted file may be in the folder, which shows that neither database was made
    // before the check failed.
    for (const auto& entry : std::filesystem::directory_iterator(tmp.path())) {
      (void)entry;
      ++files;
    }
    EXPECT_EQ(files, 1u) << existing;
  }
}

TEST(CreatePlantDatabases, AFolderThatCannotBeMadeIsAClearError) {
  TempDir tmp;
  test::WriteFile(tmp / "file", "x");
  // A path that runs through a regular file cannot become a folder, and an empty folder name is
  // refused too; both cases throw PlantSetupError.
  EXPECT_THROW(CreatePlantDatabases(tmp / "file/plant", false, EmbeddedParams()), PlantSetupError);
  EXPECT_THROW(CreatePlantDatabases("", false, EmbeddedParams()), PlantSetupError);
}

// Against a real Firebird server when the test run started one (scripts/test).
TEST(CreatePlantDatabases, OnAFirebirdServer) {
  const char* host = std::getenv("ZEN_FB_SERVER");
  const char* password = std::getenv("ZEN_FB_PASSWORD");
  // Skipped unless both variables are set and the host is not empty.
  if (!host || !password || !*host) GTEST_SKIP() << "no Firebird server (ZEN_FB_SERVER)";
  TempDir tmp;
  chmod(tmp.path().c_str(), 0777);  // the server process may run as another user
  const db::ConnectParams params{"SYSDBA", password, "UTF8"};
  // The host, a colon and the folder form the server path that PlantDatabaseName extends with each
  // file name.
  const std::string dir = std::string(host) + ":" + tmp.path().string();
  CreatePlantDatabases(dir, false, params);
  db::Database db(params);
  db.SetDatabaseName(PlantDatabaseName(dir, kFotoDatabaseFile));
  ASSERT_NO_THROW(db.Connect());
  db.Disconnect();
  // A second creation in the same folder meets the files of the first and must throw.
  EXPECT_THROW(CreatePlantDatabases(dir, false, params), PlantSetupError);
}

}  // namespace
}  // namespace zentavo
