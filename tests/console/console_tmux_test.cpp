// The console window of the real program in a terminal (tmux): the countdown, the banner, the
// live counters, the hidden crash-test key, a resize, the close key; and the connection report
// window for a database that cannot be opened.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <regex>

#include "console_support.h"
#include "support/http_client.h"

namespace zentavo::test {
namespace {

std::string Escaped(const std::string& text) {
  return std::regex_replace(text, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
}

TEST(ConsoleWindow, CountdownBannerCountersAndClose) {
  ProgramHome home;
  const uint16_t port = FreePort();
  const uint16_t metrics_port = FreePort();
  home.WriteSettings(port, home.plant().prefix(), 4, "\n[metrics]\nport=" + std::to_string(metrics_port) + "\n");
  TmuxProgram tmux(home);

  // The countdown comes first: 3 at creation, then 3, 2, 1, 0 at the ticks.
  ASSERT_TRUE(tmux.WaitForScreen("Opóźniony start serwera za [0-3] sec\\.")) << tmux.Screen();
  EXPECT_TRUE(tmux.WaitForScreen("LOG\\s*\\n\\s*\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d > Uruchomienie serwera"))
      << tmux.Screen();
  EXPECT_TRUE(tmux.WaitForScreen("Local IP: ")) << tmux.Screen();
  EXPECT_TRUE(tmux.WaitForScreen("q / F10")) << tmux.Screen();  // the close key is shown
  EXPECT_TRUE(WaitUntil([&] { return tmux.Title().starts_with("Zentavo AppServer PID:10.0.0"); }))
      << tmux.Title();

  // The banner.
  ASSERT_TRUE(tmux.WaitForScreen("LANG:\\s+wyłączone")) << tmux.Screen();
  const std::string screen = tmux.Screen();
  EXPECT_TRUE(std::regex_search(screen, std::regex("Zentavo Mobile APP Server")));
  EXPECT_TRUE(std::regex_search(screen, std::regex("SQL:\\s+" + Escaped(home.plant().main_file()))));
  EXPECT_TRUE(std::regex_search(screen, std::regex("katalog ROOT:\\s+" + Escaped(home / "root/"))));
  EXPECT_TRUE(std::regex_search(screen, std::regex("PORT:\\s+" + std::to_string(port))));
  EXPECT_TRUE(std::regex_search(screen, std::regex("start:\\s+\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d")));
  EXPECT_TRUE(std::regex_search(screen, std::regex("nr API\\s+23")));
  EXPECT_TRUE(std::regex_search(screen, std::regex("> Start serwera")));
  EXPECT_FALSE(std::regex_search(screen, std::regex("Tajne-Haslo-42")));
  // Where the metrics are served, below the addresses.
  EXPECT_TRUE(tmux.WaitForScreen("Metrics:")) << tmux.Screen();
  EXPECT_TRUE(tmux.WaitForScreen("http://127\\.0\\.0\\.1:" + std::to_string(metrics_port) + "/metrics"))
      << tmux.Screen();

  // The counters follow the requests.
  ASSERT_TRUE(tmux.WaitForScreen("zapytań:\\s+0\\b")) << tmux.Screen();
  for (int i = 0; i < 12; ++i) EXPECT_EQ(Get(port, "/x/test").body, "teeeest");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Get(port, "/x/test_blow").body, "blow ok");
  EXPECT_TRUE(tmux.WaitForScreen("zapytań:\\s+15\\b")) << tmux.Screen();
  EXPECT_TRUE(tmux.WaitForScreen("zapytań BL:\\s+3\\b")) << tmux.Screen();
  EXPECT_TRUE(tmux.WaitForScreen("poleceń:\\s+0\\b")) << tmux.Screen();

  // The hidden key refuses every request until pressed again; a warning stays on the screen
  // while it does.
  EXPECT_FALSE(std::regex_search(tmux.Screen(), std::regex("crash", std::regex::icase)));
  tmux.Keys({"C-t"});
  EXPECT_TRUE(WaitUntil([&] { return Get(port, "/x/test").status == 404; }));
  EXPECT_TRUE(tmux.WaitForScreen("CRASH TEST ON:")) << tmux.Screen();
  EXPECT_TRUE(tmux.WaitForScreen("every request 404")) << tmux.Screen();
  tmux.Keys({"C-t"});
  EXPECT_TRUE(WaitUntil([&] { return Get(port, "/x/test").body == "teeeest"; }));
  EXPECT_TRUE(WaitUntil([&] { return !std::regex_search(tmux.Screen(), std::regex("crash", std::regex::icase)); }))
      << tmux.Screen();

  // A resize redraws everything.
  tmux.Resize(90, 28);
  EXPECT_TRUE(tmux.WaitForScreen("nr API\\s+23[^]*LOG[^]*zapytań")) << tmux.Screen();

  tmux.Keys({"q"});
  EXPECT_EQ(tmux.WaitForExit(), 0);
  EXPECT_FALSE(Get(port, "/x/test").ok);
  const std::string log = ReadText(home / "log_servera.txt");
  EXPECT_TRUE(std::regex_search(log, std::regex("^.* > Zamknięcie serwera\\n.* > Start serwera \\n")));
}

TEST(ConsoleWindow, StopSignalClosesTheWindowDuringTheCountdown) {
  ProgramHome home;
  home.WriteSettings(FreePort(), home.plant().prefix(), 60);
  TmuxProgram tmux(home);
  ASSERT_TRUE(tmux.WaitForScreen("Opóźniony start serwera za")) << tmux.Screen();
  tmux.Keys({"C-c"});  // SIGINT from the terminal
  EXPECT_EQ(tmux.WaitForExit(), 0);
  const std::string log = ReadText(home / "log_servera.txt");
  EXPECT_TRUE(std::regex_search(log, std::regex("^.* > Zamknięcie serwera\\n.* > Uruchomienie serwera \\n$"))) << log;
}

TEST(ConsoleWindow, ReportWindowForADatabaseThatCannotBeOpened) {
  ProgramHome home;
  std::string glued = home.plant().prefix();
  glued.pop_back();
  home.WriteSettings(FreePort(), glued, 0);
  ::chmod((home / "serwer.ini").c_str(), 0640);  // kept from other users; stays so when saved
  TmuxProgram tmux(home, 110, 36);

  ASSERT_TRUE(tmux.WaitForScreen("Brak połączenia z bazą danych")) << tmux.Screen();
  ASSERT_TRUE(tmux.WaitForScreen("start_delay=0")) << tmux.Screen();
  EXPECT_TRUE(tmux.WaitForScreen("password=\\*{8}")) << tmux.Screen();
  EXPECT_EQ(tmux.Screen().find("Tajne-Haslo"), std::string::npos) << "the database password is never shown";
  std::string screen = tmux.Screen();
  EXPECT_TRUE(std::regex_search(screen, std::regex("naseującej ścieżce:")));
  EXPECT_TRUE(std::regex_search(screen, std::regex(Escaped(glued + "ZENTAVO.FDB"))));
  EXPECT_TRUE(std::regex_search(screen, std::regex("Zwrócono następujący opis błędu")));
  EXPECT_TRUE(std::regex_search(screen, std::regex("plik ini\\s+\\[ \\] Odblokuj edycje")));
  EXPECT_TRUE(std::regex_search(screen, std::regex("start_delay=0")));  // the INI text
  EXPECT_TRUE(std::regex_search(screen, std::regex("\\[ OK \\]\\s+\\[ Opis do schowka \\]\\s+\\[ Opis do pliku txt \\]\\s+Lang PL EN")));

  // Focus starts on OK; the order is OK, clipboard, file, PL, EN, X, error box, check box, INI.
  tmux.Keys({"Tab", "Tab", "Tab", "Tab", "Enter"});  // EN
  ASSERT_TRUE(tmux.WaitForScreen("No database connection")) << tmux.Screen();
  screen = tmux.Screen();
  EXPECT_TRUE(std::regex_search(screen, std::regex("matching path:")));
  EXPECT_TRUE(std::regex_search(screen, std::regex("The following error was returned")));
  EXPECT_TRUE(std::regex_search(screen, std::regex("ini file\\s+\\[ \\] Edit enable")));
  EXPECT_TRUE(std::regex_search(screen, std::regex("Descript to clipboard")));
  tmux.Keys({"BTab", "Enter"});  // PL
  ASSERT_TRUE(tmux.WaitForScreen("Plik ini\\s+\\[ \\] Odblokuj edycję")) << tmux.Screen();
  EXPECT_TRUE(tmux.WaitForScreen("Opis do pliku TXT")) << tmux.Screen();

  // Unlock the INI text and add a line at its end.
  tmux.Keys({"Tab", "Tab", "Tab", "Tab", "Space"});
  ASSERT_TRUE(tmux.WaitForScreen("\\[x\\] Odblokuj edycję")) << tmux.Screen();
  tmux.Keys({"Tab", "C-End"});
  for (int i = 0; i < 12; ++i) tmux.Keys({"Down"});
  tmux.Keys({"End", "Enter"});
  tmux.Type("; poprawione");
  ASSERT_TRUE(tmux.WaitForScreen("; poprawione")) << tmux.Screen();

  // The report to the terminal clipboard, then to a file named without an extension.
  tmux.Keys({"Tab", "Tab", "Enter"});
  ASSERT_TRUE(tmux.WaitForScreen("Raport skopiowano do schowka")) << tmux.Screen();
  EXPECT_TRUE(WaitUntil([&] { return tmux.Buffer().find("Raport o błędnym połączeniu") != std::string::npos; }))
      << tmux.Buffer();
  tmux.Keys({"Tab", "Enter"});
  ASSERT_TRUE(tmux.WaitForScreen("Plik tekstowy \\(\\*\\.txt\\)")) << tmux.Screen();
  tmux.Type(home / "raport");
  tmux.Keys({"Enter"});
  ASSERT_TRUE(tmux.WaitForScreen("Zapisano: " + Escaped(home / "raport.txt"))) << tmux.Screen();
  const std::string report = ReadText(home / "raport.txt");
  EXPECT_TRUE(report.starts_with("Raport o błędnym połączeniu wygenerowany ")) << report;
  EXPECT_NE(report.find("Aplikacja usiłowała podłączyć się do bazy " + glued + "ZENTAVO.FDB\n"), std::string::npos);
  EXPECT_NE(report.find("plik ini: " + home / "serwer.ini" + "\n"), std::string::npos);

  // OK asks about the edited INI text and saves it on yes; the program then ends with a failure.
  tmux.Keys({"BTab", "BTab", "Enter"});
  ASSERT_TRUE(tmux.WaitForScreen("Zmieniono plik ini\\. Zapisać zmiany \\?")) << tmux.Screen();
  tmux.Keys({"t"});
  EXPECT_EQ(tmux.WaitForExit(), 1);
  const std::string ini = ReadText(home / "serwer.ini");
  EXPECT_NE(ini.find("start_delay=0\n"), std::string::npos) << ini;
  EXPECT_TRUE(ini.ends_with("; poprawione\n")) << ini;
  EXPECT_NE(ini.find("password=Tajne-Haslo-42\n"), std::string::npos) << "the masked value keeps its original";
  struct stat st {};
  ASSERT_EQ(::stat((home / "serwer.ini").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(ReadText(home / "log_servera.txt").find("Zamknięcie serwera"), std::string::npos);
}

}  // namespace
}  // namespace zentavo::test
