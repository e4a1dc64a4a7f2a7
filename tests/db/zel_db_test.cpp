// Start-up connections, credentials and the connection report, on real databases: embedded, and
// through a Firebird server when the test run started one (ZEN_FB_SERVER, ZEN_FB_PASSWORD).
#include "db/zel_db.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "common/base64.h"
#include "support/db_temp.h"

namespace zentavo {
namespace {

using test::TempDir;
using test::WriteFile;

// A holder and tool of their own, so that tests never share the process-wide ones.
struct Installation {
  TZEL_DBDB holder;
  // tool is built on holder, so holder must stay declared first, because members are initialised
  // in declaration order.
  TZEL_DBTool tool{holder};
  // Each ConnectionReport passed to the tool's report_handler, in the order they come; the tests
  // check that there are none, or exactly one.
  std::vector<ConnectionReport> reports;

  // CreateBaseDataBase runs last, once the photo settings, use_utf8 and the tool's paths are set;
  // the server tests call it again after they change the holder's credentials.
  explicit Installation(const std::string& baza) {
    holder.Use_DataBase_Foto = true;
    holder.SetNewFotoBase();
    holder.use_utf8 = true;
    tool.config.path_SerwerDataBase = baza;
    tool.config.SerwerIniFileName = "/opt/zentavo/serwer.ini";
    // The lambda captures this, so an Installation has to stay where it was made; a copy would
    // leave the handler filling the reports of the original.
    tool.report_handler = [this](const ConnectionReport& r) { reports.push_back(r); };
    holder.CreateBaseDataBase(tool);
  }
};

TEST(Credentials, SqlKeyFileReplacesTheSettings) {
  struct Case {
    const char* name;
    const char* file;  // nullptr: no sql_key.ini
    const char* user;
    const char* password;
    bool changed;
  };
  // Spaces around and inside both parts are expected to give SYSDBA and password, so create
  // removes every space before splitting at the first dollar.
  const std::string spaced = Base64Encode(" SYS DBA $ pass word ");
  const std::string no_dollar = Base64Encode("onlyuser");
  const std::string plain = Base64Encode("APP$s3cret$x");
  const std::string f1 = "[sql_key]\nuse_key=1\nkey=" + spaced + "\n";
  const std::string f2 = "[sql_key]\nuse_key=1\nkey=" + no_dollar + "\n";
  // The section and keys are in upper case, yet the key is still read, so the ini lookup ignores
  // case.
  const std::string f3 = "[SQL_KEY]\nUSE_KEY=1\nKEY=" + plain + "\n";
  // With use_key=0 an otherwise valid key is ignored, and the arguments given to create stay in
  // place.
  const std::string f4 = "[sql_key]\nuse_key=0\nkey=" + plain + "\n";
  const Case cases[] = {
      {"no file", nullptr, "SYSDBA", "setting", false},
      {"use_key off", f4.c_str(), "SYSDBA", "setting", false},
      {"spaces removed everywhere", f1.c_str(), "SYSDBA", "password", true},
      {"no dollar: password empty", f2.c_str(), "onlyuser", "", true},
      {"only the first dollar splits", f3.c_str(), "APP", "s3cret$x", true},
  };
  // Each case gets a fresh directory and holder, so no sql_key.ini or credentials carry over from
  // one case to the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    if (c.file) WriteFile(dir.path() / "sql_key.ini", c.file);
    TZEL_DBDB holder;
    // create stores the given login and password in db_key_login and db_key_pass. If the
    // directory, which needs its trailing '/', holds a used key, the key's values replace them and
    // use_change_login becomes true.
    holder.create("SYSDBA", "setting", dir.path().string() + "/");
    EXPECT_EQ(holder.db_key_login, c.user);
    EXPECT_EQ(holder.db_key_pass, c.password);
    EXPECT_EQ(holder.use_change_login, c.changed);
  }
}

TEST(Credentials, KeyOfWrongLengthStopsTheStart) {
  TempDir dir;
  // The key's five characters are not valid Base64.
  WriteFile(dir.path() / "sql_key.ini", "[sql_key]\nuse_key=1\nkey=abcde\n");
  TZEL_DBDB holder;
  try {
    holder.create("SYSDBA", "x", dir.path().string() + "/");
    // Reached only if create returns normally.
    FAIL();
  } catch (const std::exception& e) {
    // The decoder's exception reaches the caller with its message unchanged.
    EXPECT_STREQ(e.what(), "Base64: Incorrect string format");
  }
}

TEST(ConnectionReport, LinesKeepEveryLineOfTheMessage) {
  const ConnectionReport r{"srv:/data/ZENTAVO.FDB", "first\nsecond\nthird\n", "/opt/z/serwer.ini"};
  // Separator line of 43 hyphens, put before and after the error heading and after the message.
  const std::string hyphens(43, '-');
  const std::vector<std::string> expected = {
      "Raport o błędnym połączeniu wygenerowany 2026-12-13",
      "Aplikacja: /opt/z/zentavo-server",
      "Aplikacja usiłowała podłączyć się do bazy srv:/data/ZENTAVO.FDB",
      hyphens,
      "Kod błędu:",
      hyphens,
      "first",
      "second",
      "third",
      hyphens,
      "plik ini: /opt/z/serwer.ini",
  };
  // The message is split at each '\n', and its trailing newline adds no empty line. The
  // application path and the stamp are arguments, so the expected lines are fixed.
  EXPECT_EQ(ConnectionReportLines(r, "/opt/z/zentavo-server", "2026-12-13"), expected);
}

TEST(ConnectionReport, DescriptionSetsHostRestAndNameApart) {
  struct Case {
    const char* db;
    const char* host;
    const char* rest;
    const char* name;
  };
  // host is the text before ':' and name the text after the last '/'; rest lies between them.
  // Without ':' the whole directory goes into host and rest stays empty. Without any '/'
  // everything is name.
  const Case cases[] = {
      {"srv:/data/plant/ZENTAVO.FDB", "srv", "/data/plant/", "ZENTAVO.FDB"},
      {"srv:/data/plantZENTAVO.FDB", "srv", "/data/", "plantZENTAVO.FDB"},  // baza without "/"
      {"/data/plant/ZENTAVO.FDB", "/data/plant/", "", "ZENTAVO.FDB"},       // no ":"
      {"ZENTAVO.FDB", "", "", "ZENTAVO.FDB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.db);
    const DatabaseNameParts p = SplitDatabaseName(c.db);
    EXPECT_EQ(p.host, c.host);
    EXPECT_EQ(p.rest, c.rest);
    EXPECT_EQ(p.name, c.name);
  }
  const ConnectionReport r{"srv:/data/ZENTAVO.FDB", "e", "/z/serwer.ini"};
  // false selects the Polish text. The host, directory and file name are coloured maroon, blue and
  // red, followed by the ini file path.
  EXPECT_EQ(ConnectionReportDescription(r, false),
            "<font size=\"9\" >Program próbował połaczyć się z bazą danych o naseującej ścieżce:</font><br>"
            "<font color=\"clMaroon\">srv:</font><font color=\"clBlue\">/data/</font>"
            "<font color=\"clRed\">ZENTAVO.FDB</font><br><font size=\"9\" ><br>"
            "w pliku ini [ <font color=\"clMaroon\">/z/serwer.ini</font><font size=\"9\" > ] <br>"
            "podana ścieżka do katalogu z bazami danych, nazwę pliku dodaje aplikacja");
  // true selects the English text; only its opening and its closing sentence are checked.
  const std::string en = ConnectionReportDescription(r, true);
  EXPECT_EQ(en.find("<font size=\"9\" >The program tried to connect to a database with a matching path:"), 0u);
  EXPECT_NE(en.find("the given path to the database directory, the file name is added by the application"),
            std::string::npos);
}

TEST(StartupConnections, BothDatabasesOpenWithTheGluedNames) {
  TempDir dir;
  // With a trailing '/' the file names are appended as they are, so both full paths are valid.
  const std::string baza = dir.path().string() + "/";
  test::CreateEmptyDatabase(baza + "ZENTAVO.FDB");
  test::CreateEmptyDatabase(baza + "foto_base.fdb");
  Installation inst(baza);
  // Only the main file name is passed here; the photo file name is expected to be foto_base.fdb,
  // taken from the holder's settings.
  ASSERT_TRUE(inst.tool.Simple_Connect_Databases("ZENTAVO.FDB", ""));
  EXPECT_TRUE(inst.reports.empty());
  EXPECT_EQ(inst.holder.BaseDataBase->DatabaseName(), baza + "ZENTAVO.FDB");
  EXPECT_EQ(inst.holder.FOTODataBase->DatabaseName(), baza + "foto_base.fdb");
  EXPECT_TRUE(inst.holder.FOTODataBase->Connected());
  EXPECT_TRUE(inst.tool.Is_Table("rdb$database") == false);  // system tables are not listed
}

TEST(StartupConnections, MissingMainDatabaseIsReportedAndPhotoNotTried) {
  TempDir dir;
  const std::string baza = dir.path().string();  // no trailing "/": the name is glued on
  test::CreateEmptyDatabase(baza + "/foto_base.fdb");
  Installation inst(baza);
  // The main database is missing, so it is the one reported, and the photo database is left
  // unconnected.
  EXPECT_FALSE(inst.tool.Simple_Connect_Databases("ZENTAVO.FDB", ""));
  ASSERT_EQ(inst.reports.size(), 1u);
  // baza has no trailing '/', so the reported name is plain concatenation: a directory /tmp/d
  // gives /tmp/dZENTAVO.FDB.
  EXPECT_EQ(inst.reports[0].db_filename, baza + "ZENTAVO.FDB");
  EXPECT_EQ(inst.reports[0].ini_filename, "/opt/zentavo/serwer.ini");
  // The driver's error text must contain the path it tried; on failure the text is printed.
  EXPECT_NE(inst.reports[0].error.find(baza + "ZENTAVO.FDB"), std::string::npos) << inst.reports[0].error;
  EXPECT_FALSE(inst.holder.FOTODataBase->Connected());
}

TEST(StartupConnections, MissingPhotoDatabaseIsReported) {
  TempDir dir;
  const std::string baza = dir.path().string() + "/";
  test::CreateEmptyDatabase(baza + "ZENTAVO.FDB");
  Installation inst(baza);
  // The main database exists but the photo file does not, so the single report names the photo
  // file.
  EXPECT_FALSE(inst.tool.Simple_Connect_Databases("ZENTAVO.FDB", ""));
  ASSERT_EQ(inst.reports.size(), 1u);
  EXPECT_EQ(inst.reports[0].db_filename, baza + "foto_base.fdb");
}

TEST(StartupConnections, TablesAndColumnsAreFoundWithoutRegardToCase) {
  TempDir dir;
  const std::string baza = dir.path().string() + "/";
  test::CreateEmptyDatabase(baza + "ZENTAVO.FDB");
  test::CreateEmptyDatabase(baza + "foto_base.fdb");
  {
    // The table is made over a separate connection that closes when the block ends, before the
    // Installation connects.
    db::Database db(test::EmbeddedParams());
    db.SetDatabaseName(baza + "ZENTAVO.FDB");
    db.Connect();
    db.ExecuteImmediate("create table maszyny (id integer, nazwa varchar(10))");
  }
  Installation inst(baza);
  ASSERT_TRUE(inst.tool.Simple_Connect_Databases("ZENTAVO.FDB", ""));
  // A mixed-case name still matches, because unquoted Firebird identifiers are stored in upper
  // case.
  EXPECT_TRUE(inst.tool.Is_Table("Maszyny"));
  // The quote and comment marker are taken as part of the name, so no table matches.
  EXPECT_FALSE(inst.tool.Is_Table("maszyny'--"));
  EXPECT_TRUE(inst.tool.Is_Field("MASZYNY", "Nazwa"));
  EXPECT_FALSE(inst.tool.Is_Field("MASZYNY", "opis"));
}

TEST(Tool, SplfTurnsAMaskIntoAnSqlExpression) {
  // One mask that uses each of the marks >, < and ^, with the exact expression it yields.
  EXPECT_EQ(TZEL_DBTool::splf("a>b<c^"), "a||'b'||c'");
}

// The product's usual deployment: a Firebird server named in `baza`, credentials from sql_key.ini.
class FirebirdServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* host = std::getenv("ZEN_FB_SERVER");
    const char* password = std::getenv("ZEN_FB_PASSWORD");
    // GTEST_SKIP leaves SetUp at once, so host_ and password_ are filled only when both variables
    // are set and the tests go on.
    if (!host || !password) GTEST_SKIP() << "no Firebird server in this run";
    host_ = host;
    password_ = password;
  }
  std::string host_, password_;
};

TEST_F(FirebirdServerTest, ConnectsThroughTheServerWithCredentialsFromSqlKey) {
  TempDir dir;
  // The directory is opened to everyone so that the server process can create the database files
  // in it.
  std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
  WriteFile(dir.path() / "sql_key.ini",
            "[sql_key]\nuse_key=1\nkey=" + Base64Encode("SYSDBA$" + password_) + "\n");
  // baza takes the form host:directory/, so every file name is opened through the server.
  const std::string baza = host_ + ":" + dir.path().string() + "/";
  for (const char* name : {"ZENTAVO.FDB", "foto_base.fdb"}) {
    db::Database db({"SYSDBA", password_, "UTF8"});
    db.SetDatabaseName(baza + name);
    // Both files are created through the server as SYSDBA with the real password.
    db.CreateDatabase();
  }
  Installation inst(baza);
  // create reads the sql_key.ini written above, so the key's password replaces wrong, and
  // use_change_login becomes true.
  inst.holder.create("SYSDBA", "wrong", dir.path().string() + "/");
  inst.holder.SetNewFotoBase();  // create() brings the old photo file name back
  // Called again so that the databases pick up the credentials from the key.
  inst.holder.CreateBaseDataBase(inst.tool);
  ASSERT_TRUE(inst.holder.use_change_login);
  ASSERT_TRUE(inst.tool.Simple_Connect_Databases("ZENTAVO.FDB", "")) << inst.reports.front().error;
  EXPECT_TRUE(inst.holder.FOTODataBase->Connected());
}

TEST_F(FirebirdServerTest, WrongPasswordIsReported) {
  TempDir dir;
  Installation inst(host_ + ":" + dir.path().string() + "/");
  // A wrong password is set directly on the holder and then applied by a second
  // CreateBaseDataBase.
  inst.holder.db_key_pass = "not-the-password";
  inst.holder.CreateBaseDataBase(inst.tool);
  EXPECT_FALSE(inst.tool.Simple_Connect_Databases("ZENTAVO.FDB", ""));
  ASSERT_EQ(inst.reports.size(), 1u);
  EXPECT_EQ(inst.reports[0].db_filename, host_ + ":" + dir.path().string() + "/ZENTAVO.FDB");
  // The password must not appear anywhere in the reported error text.
  EXPECT_EQ(inst.reports[0].error.find("not-the-password"), std::string::npos);
}

}  // namespace
}  // namespace zentavo
