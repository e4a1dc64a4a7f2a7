// zentavo-server: the command line, then the server run headless until SIGINT or SIGTERM.
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>

#include <CLI/CLI.hpp>

#include "common/app_folder.h"
#include "common/codepage.h"
#include "common/date_time.h"
#include "common/ini_file.h"
#include "console/server_settings.h"
#include "db/zel_db.h"
#include "server/zentavo_server.h"

using namespace zentavo;

namespace {

// SIGINT and SIGTERM are taken through a descriptor, so that the main thread closes the server
// from its own loop and no worker thread ever sees them.
int BlockStopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  return signalfd(-1, &set, SFD_CLOEXEC);
}

// Waits up to `ms` milliseconds for a stop signal; true when one came.
bool WaitForStop(int sfd, int ms) {
  pollfd p{sfd, POLLIN, 0};
  if (poll(&p, 1, ms) <= 0) return false;
  signalfd_siginfo info;
  return read(sfd, &info, sizeof info) == sizeof info;
}

int Run() {
  const int sfd = BlockStopSignals();
  const IniFile sini(ServerIniPath());
  const TServerSettings settings = ReadServerSettings(sini, AppFolder());
  SetSystemCodePage(settings.codepage);

  TZEL_DBDB& holder = ZelDb();
  holder.create(settings.sql_user, settings.sql_password, AppFolder());
  holder.Use_DataBase_Foto = true;
  holder.SetNewFotoBase();
  holder.use_utf8 = true;
  TZEL_DBTool& tool = ZelDbTool();
  tool.config.network = true;
  tool.config.path_SerwerDataBase = sini.ReadString("sql", "baza", "");
  tool.config.SerwerIniFileName = ServerIniPath();
  holder.CreateBaseDataBase(tool);

  std::cout << DateTimeToStr(Now()) << " > Uruchomienie serwera " << std::endl;
  if (settings.start_delay > 0 && WaitForStop(sfd, settings.start_delay * 1000)) {
    std::cout << DateTimeToStr(Now()) << " > Zamknięcie serwera" << std::endl;
    return 0;
  }
  std::cout << DateTimeToStr(Now()) << " > Start serwera " << std::endl;
  if (!tool.Simple_Connect_Databases("ZENTAVO.FDB", "")) return 1;

  Tzentavo_server server;
  server.SetLimits({settings.http_timeout, settings.http_max_request});
  server.ServerStart(settings.server_http_port, settings.server_http_root);
  std::cout << "Zentavo Mobile APP Server\n"
            << "SQL:          " << holder.BaseDataBase->DatabaseName() << "\n"
            << "katalog ROOT: " << settings.server_http_root << "\n"
            << "PORT:         " << settings.server_http_port << "\n"
            << "start:        " << DateTimeToStr(Now()) << "\n"
            << "nr API        23" << std::endl;
  if (!server.Active())
    std::cerr << "warning: port " << settings.server_http_port
              << " could not be bound; the server answers no requests" << std::endl;

  while (!WaitForStop(sfd, -1)) {
  }
  server.ServerStop();
  std::cout << DateTimeToStr(Now()) << " > Zamknięcie serwera" << std::endl;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Zentavo application server: the mobile application's HTTP server over the plant database"};
  std::string home;
  bool headless = false;
  std::string init_db;
  bool demo_data = false;
  app.add_option("--home", home, "program folder: settings, language folders, root, log file")
      ->check(CLI::ExistingDirectory);
  app.add_flag("--headless", headless, "run without the console window");
  auto* init = app.add_option("--init-db", init_db, "create the plant and photo databases in DIR");
  app.add_flag("--demo-data", demo_data, "with --init-db: fill the databases with the demo plant")
      ->needs(init);
  app.set_version_flag("--version", "zentavo-server 8.2.12 (Zentavo AppServer PID:10.0.0)");
  CLI11_PARSE(app, argc, argv);

  if (!home.empty()) SetAppFolder(home);
  int status = 1;
  try {
    if (!init_db.empty()) {
      std::cerr << "--init-db is not available in this build yet" << std::endl;
      status = 2;
    } else {
      status = Run();
    }
  } catch (const std::exception& e) {
    std::cerr << "zentavo-server: " << e.what() << std::endl;
    status = 1;
  }
  ZelDb().Release();  // no database work may be left to static destruction
  return status;
}
