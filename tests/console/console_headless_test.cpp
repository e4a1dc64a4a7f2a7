// The real program without a terminal: start lines and banner on standard output, a clean close
// on SIGTERM and SIGINT (also with stalled clients connected), connections refused at the cap and
// logged, the connection report on standard error for a database that cannot be opened, a settings
// file that cannot be read, a port that cannot be bound, and --init-db.
#include <gtest/gtest.h>

#include <signal.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <regex>

#include "console_support.h"
#include "events/plant_schema.h"
#include "support/http_client.h"
#include "support/http_plant.h"
#include "support/http_stalled.h"
#include "support/metrics_text.h"

namespace zentavo::test {
namespace {

constexpr const char* kPassword = "Tajne-Haslo-42";

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(ConsoleHeadless, StartsServesAndClosesOnEachStopSignal) {
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    ProgramHome home;
    const uint16_t port = FreePort();
    home.WriteSettings(port, home.plant().prefix(), 1);
    HeadlessProgram program(home);
    ASSERT_TRUE(WaitUntil([&] { return Contains(program.Out(), "LANG:"); })) << program.Out() << program.Err();

    EXPECT_EQ(Get(port, "/x/test").body, "teeeest");
    const std::string out = program.Out();
    EXPECT_TRUE(std::regex_search(out, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d > Uruchomienie serwera \n)")));
    EXPECT_TRUE(Contains(out, " > Start serwera \n"));
    EXPECT_TRUE(Contains(out, "Zentavo Mobile APP Server\n"));
    EXPECT_TRUE(Contains(out, "SQL:          " + home.plant().main_file() + "\n"));
    EXPECT_TRUE(Contains(out, "katalog ROOT: " + home / "root/" + "\n"));
    EXPECT_TRUE(Contains(out, "PORT:         " + std::to_string(port) + "\n"));
    EXPECT_TRUE(std::regex_search(out, std::regex(R"(start:        \d{4}-\d\d-\d\d)")));
    EXPECT_TRUE(Contains(out, "nr API        23\n"));
    EXPECT_TRUE(Contains(out, "LANG:         wyłączone"));
    EXPECT_FALSE(Contains(out, "zapytań"));  // no statistics without a window

    program.Signal(sig);
    EXPECT_EQ(program.Wait(), 0);
    EXPECT_TRUE(Contains(program.Out(), " > Zamknięcie serwera\n"));
    EXPECT_EQ(Get(port, "/x/test").ok, false);  // the listener is gone

    // The log file beside the program, newest first.
    const std::string log = ReadText(home / "log_servera.txt");
    const std::regex lines(R"(^.* > Zamknięcie serwera\n.* > Start serwera \n.* > Uruchomienie serwera \n$)");
    EXPECT_TRUE(std::regex_match(log, lines)) << log;
    for (const std::string& text : {program.Out(), program.Err(), log}) EXPECT_FALSE(Contains(text, kPassword));
  }
}

TEST(ConsoleHeadless, StalledClientsStarveNothingAndAStopSignalDropsThem) {
  ProgramHome home;
  const uint16_t port = FreePort();
  home.WriteSettings(port, home.plant().prefix(), 0);  // the timeout stays the default
  HeadlessProgram program(home);
  ASSERT_TRUE(WaitUntil([&] { return Contains(program.Out(), "LANG:"); })) << program.Err();

  StalledClients stalled(port, 100, 100);
  EXPECT_EQ(Get(port, "/x/test").body, "teeeest");
  const HttpReply list = Get(port, "/x/get_asset_list?%7B%7D");
  EXPECT_EQ(list.status, 200);
  EXPECT_EQ(list.body.substr(0, 1), "[");
  EXPECT_TRUE(stalled.AllWaiting());

  program.Signal(SIGTERM);
  EXPECT_EQ(program.Wait(), 0);
  EXPECT_TRUE(Contains(program.Out(), " > Zamknięcie serwera\n"));
  EXPECT_EQ(stalled.ClosedWhenNudged(20000), stalled.size());
}

TEST(ConsoleHeadless, ConnectionsPastTheCapAreRefusedAndLogged) {
  ProgramHome home;
  const uint16_t port = FreePort();
  home.WriteSettings(port, home.plant().prefix(), 0, "", "max_connections=4\n");
  HeadlessProgram program(home);
  ASSERT_TRUE(WaitUntil([&] { return Contains(program.Out(), "LANG:"); })) << program.Err();

  const std::string line = " > Odrzucone połączenia (limit 4): 6\n";
  {
    StalledClients clients(port, 0, 10);
    ASSERT_TRUE(WaitUntil([&] { return Contains(program.Out(), line); })) << program.Out();
    EXPECT_EQ(clients.ClosedWithin(500), 6u);
    // The error channel (the journal) says it too.
    EXPECT_TRUE(WaitUntil([&] { return Contains(program.Err(), " connections refused at the cap of 4: 6\n"); }))
        << program.Err();
  }
  // Once the clients are gone the server takes connections again.
  EXPECT_TRUE(WaitUntil([&] { return Get(port, "/x/test").body == "teeeest"; }));

  program.Signal(SIGTERM);
  EXPECT_EQ(program.Wait(), 0);
  const std::string log = ReadText(home / "log_servera.txt");
  // A connection that came while the server was still taking the closed ones off its count is
  // refused too, in a burst of its own; the burst of the test's clients is the first.
  EXPECT_TRUE(std::regex_search(log, std::regex(R"(^.* > Zamknięcie serwera\n(?:.* > Odrzucone połączenia \(limit 4\): [0-9]+\n)*.* > Odrzucone połączenia \(limit 4\): 6\n.* > Start serwera \n)")))
      << log;
}

TEST(ConsoleHeadless, ReadsItsLogBackAndKeepsFiftyLines) {
  ProgramHome home;
  std::string old;
  for (int i = 0; i < 60; ++i) old += "2025-01-01 10:00:00 > old entry " + std::to_string(i) + "\n";
  WriteFile(home / "log_servera.txt", old);
  home.WriteSettings(FreePort(), home.plant().prefix(), 0);
  HeadlessProgram program(home);
  ASSERT_TRUE(WaitUntil([&] { return Contains(program.Out(), "LANG:"); })) << program.Err();
  program.Signal(SIGTERM);
  EXPECT_EQ(program.Wait(), 0);
  const std::string log = ReadText(home / "log_servera.txt");
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 50);
  EXPECT_TRUE(Contains(log, "> Uruchomienie serwera \n2025-01-01 10:00:00 > old entry 0\n"));
  EXPECT_TRUE(Contains(log, "> old entry 46\n"));
  EXPECT_FALSE(Contains(log, "> old entry 47\n"));
}

TEST(ConsoleHeadless, ADatabaseThatCannotBeOpenedPrintsTheReportAndFails) {
  ProgramHome home;
  // `baza` without its trailing separator: the file name is glued to the folder's name.
  std::string glued = home.plant().prefix();
  glued.pop_back();
  home.WriteSettings(FreePort(), glued, 0);
  HeadlessProgram program(home);
  EXPECT_EQ(program.Wait(), 1);
  const std::string err = program.Err();
  EXPECT_TRUE(Contains(err, "Raport o błędnym połączeniu wygenerowany "));
  EXPECT_TRUE(Contains(err, "Aplikacja usiłowała podłączyć się do bazy " + glued + "ZENTAVO.FDB\n"));
  EXPECT_TRUE(Contains(err, "Kod błędu:\n"));
  EXPECT_TRUE(Contains(err, "plik ini: " + home / "serwer.ini"));
  EXPECT_FALSE(Contains(err + program.Out(), kPassword));
  EXPECT_FALSE(Contains(program.Out(), "Zamknięcie serwera"));  // no close line after a failed start
  EXPECT_FALSE(Contains(program.Out(), "Zentavo Mobile APP Server"));
}

// A settings file the program cannot read is said first, naming the file and what to do; the
// database's report follows (the defaults name no database of this plant).
TEST(ConsoleHeadless, ASettingsFileItCannotReadIsSaidBeforeTheDatabaseReport) {
  const struct {
    const char* why;
    std::string text;
    const char* said;
  } cases[] = {
      {"empty", "", " is empty: every setting has its default"},
      {"UTF-16", std::string("\xFF\xFE[\0h\0t\0t\0p\0]\0", 14), " is in UTF-16, which the server does not read"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    ProgramHome home;
    WriteFile(home / "serwer.ini", c.text);
    // Started in its home: the database the defaults name, and its lock file, would be there.
    const std::filesystem::path here = std::filesystem::current_path();
    std::filesystem::current_path(home.dir());
    HeadlessProgram program(home);
    std::filesystem::current_path(here);
    EXPECT_EQ(program.Wait(), 1);
    const std::string err = program.Err();
    const size_t warning = err.find("warning: " + home / "serwer.ini" + c.said);
    EXPECT_NE(warning, std::string::npos) << err;
    EXPECT_LT(warning, err.find("Raport o błędnym połączeniu wygenerowany ")) << err;
  }
}

TEST(ConsoleHeadless, APortThatCannotBeBoundIsReportedAndEndsTheHeadlessServer) {
  ProgramHome first_home;
  const uint16_t port = FreePort();
  first_home.WriteSettings(port, first_home.plant().prefix(), 0);
  HeadlessProgram first(first_home);
  ASSERT_TRUE(WaitUntil([&] { return Contains(first.Out(), "LANG:"); })) << first.Err();

  ProgramHome second_home;
  second_home.WriteSettings(port, second_home.plant().prefix(), 0);
  HeadlessProgram second(second_home);
  EXPECT_EQ(second.Wait(), 3);
  EXPECT_TRUE(Contains(second.Out(), "PORT:         " + std::to_string(port)));  // banner all the same
  EXPECT_TRUE(Contains(second.Err(), "Port " + std::to_string(port) + " could not be bound (Address already in use)"))
      << second.Err();
  EXPECT_TRUE(Contains(second.Out(), "Zamknięcie serwera"));

  EXPECT_EQ(Get(port, "/x/test").body, "teeeest");  // the first copy still answers
  first.Signal(SIGTERM);
  EXPECT_EQ(first.Wait(), 0);
}

TEST(ConsoleHeadless, BrokenSettingsStopTheProgramWithAMessage) {
  const struct {
    const char* file;
    const char* text;
    const char* message;
  } cases[] = {
      {"sql_key.ini", "[sql_key]\nuse_key=1\nkey=abc\n", "Base64: Incorrect string format"},
      {"serwer.ini", "[local]\ncodepage=NO-SUCH-CODEPAGE\n", "NO-SUCH-CODEPAGE"},
  };
  for (const auto& c : cases) {
    ProgramHome home;
    home.WriteSettings(FreePort(), home.plant().prefix(), 0, c.file == std::string("serwer.ini") ? c.text : "");
    if (c.file != std::string("serwer.ini")) WriteFile(home / c.file, c.text);
    HeadlessProgram program(home);
    EXPECT_EQ(program.Wait(), 1) << c.file;
    EXPECT_TRUE(Contains(program.Err(), c.message)) << program.Err();
  }
}

TEST(ConsoleHeadless, InitDbCreatesTheDemoPlantOnceAndItServes) {
  ProgramHome home;
  const std::string dir = home / "plant";
  HeadlessProgram init(home, {"--init-db", dir, "--demo-data"});
  ASSERT_EQ(init.Wait(), 0) << init.Err();
  EXPECT_TRUE(std::filesystem::exists(dir + "/ZENTAVO.FDB"));
  EXPECT_TRUE(std::filesystem::exists(dir + "/foto_base.fdb"));

  HeadlessProgram again(home, {"--init-db", dir});
  EXPECT_NE(again.Wait(), 0);  // never overwrites a database

  const uint16_t port = FreePort();
  home.WriteSettings(port, dir + "/", 0);
  HeadlessProgram program(home);
  ASSERT_TRUE(WaitUntil([&] { return Contains(program.Out(), "LANG:"); })) << program.Err();
  EXPECT_TRUE(Contains(program.Out(), "SQL:          " + dir + "/ZENTAVO.FDB"));
  program.Signal(SIGTERM);
  EXPECT_EQ(program.Wait(), 0);
}

// The connections that prove the databases at start are closed once they have: a quiet server
// without a pool holds no attachment, and the database can be shut down without forcing anyone out.
TEST(ConsoleHeadless, AQuietServerHoldsNoAttachmentAfterTheStart) {
  const char* host = std::getenv("ZEN_FB_SERVER");
  const char* password = std::getenv("ZEN_FB_PASSWORD");
  if (!host || !password || !*host) GTEST_SKIP() << "no Firebird server in this run";
  ProgramHome home;
  TempDir dir;
  chmod(dir.path().c_str(), 0777);  // the server process may run as another user
  const db::ConnectParams params{"SYSDBA", password, "UTF8"};
  const std::string baza = std::string(host) + ":" + dir.path().string() + "/";
  CreatePlantDatabases(baza, false, params);
  const uint16_t port = FreePort();
  const uint16_t metrics_port = FreePort();
  std::ofstream(home / "serwer.ini") << "[http]\nport=" << port << "\n[sql]\nbaza=" << baza
                                     << "\nstart_delay=0\nuser=SYSDBA\npassword=" << password << "\npool=0\n"
                                     << "[metrics]\nport=" << metrics_port << "\n";
  HeadlessProgram program(home);
  ASSERT_TRUE(WaitUntil([&] { return Contains(program.Out(), "LANG:"); })) << program.Out() << program.Err();
  // The limbo recovery's pass at start looks at both databases; the server holds nothing after it.
  ASSERT_TRUE(WaitUntil([&] {
    return MetricsText(Get(metrics_port, "/metrics").body).Value("zentavo_db_limbo_recovery_passes_total").value_or(0) >= 1;
  })) << program.Err();

  db::Database db(params);
  db.SetDatabaseName(baza + "ZENTAVO.FDB");
  db.Connect();
  EXPECT_EQ(OtherAttachments(db), 0);
  EXPECT_EQ(Get(port, "/x/get_asset_list?%7B%7D").status, 200);
  EXPECT_EQ(OtherAttachments(db), 0);
  db.Disconnect();

  const std::string gfix = std::string("gfix -user SYSDBA -password '") + password + "' ";
  EXPECT_EQ(std::system((gfix + "-shut full -attach 0 " + baza + "ZENTAVO.FDB").c_str()), 0);
  EXPECT_EQ(std::system((gfix + "-online " + baza + "ZENTAVO.FDB").c_str()), 0);
  program.Signal(SIGTERM);
  EXPECT_EQ(program.Wait(), 0);
}

TEST(ConsoleCommandLine, VersionHelpAndErrors) {
  ProgramHome home;
  HeadlessProgram version(home, {"--version"});
  EXPECT_EQ(version.Wait(), 0);
  EXPECT_TRUE(Contains(version.Out(), "8.2.12"));
  HeadlessProgram help(home, {"--help"});
  EXPECT_EQ(help.Wait(), 0);
  for (const char* option : {"--home", "--headless", "--init-db", "--demo-data", "--end-sessions", "--version"})
    EXPECT_TRUE(Contains(help.Out(), option)) << option;
  HeadlessProgram demo_alone(home, {"--demo-data"});
  EXPECT_NE(demo_alone.Wait(), 0);
  HeadlessProgram unknown(home, {"--no-such-option"});
  EXPECT_NE(unknown.Wait(), 0);
}

}  // namespace
}  // namespace zentavo::test
