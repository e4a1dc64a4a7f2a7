// zentavo-server: the command line, then the program in its start order: the settings (read once
// here and handed down), the process-wide objects, the server window (a terminal window, or headless), the HTTP data module, and the
// window's loop until it closes.
#include <langinfo.h>
#include <malloc.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <chrono>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <CLI/CLI.hpp>

#include "common/app_folder.h"
#include "console/app_core.h"
#include "console/curses_view.h"
#include "console/headless_view.h"
#include "console/server_window.h"
#include "db/zel_db.h"
#include "events/plant_schema.h"
#include "front/http_front.h"
#include "http/http_server.h"
#include "server/live_sessions.h"
#include "server/server_config.h"
#include "server/server_identity.h"
#include "server/server_lang.h"
#include "server/server_tools.h"

using namespace zentavo;

namespace {

// The terminal shows UTF-8 text: keep the environment's character type when it is UTF-8, else
// take the C library's UTF-8 one. Numbers and dates keep the "C" forms.
void SetUtf8CharacterType() {
  std::setlocale(LC_CTYPE, "");
  if (std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0) std::setlocale(LC_CTYPE, "C.UTF-8");
}

// SIGINT and SIGTERM are taken through a descriptor, before any thread exists, so that only the
// main loop sees them and closes the server the way the close key does.
int BlockStopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  return signalfd(-1, &set, SFD_CLOEXEC);
}

// glibc gives a thread that meets contention an arena of its own (up to eight per core) and keeps
// what is freed in each, up to twice an mmap threshold that rises with the largest block freed: one
// answer of a megabyte lifts it to a megabyte, and the workers and I/O threads then sit on tens of
// megabytes they no longer use. Two arenas and a fixed threshold (larger blocks, such as photos and
// long answers, are mapped and given back at once) keep the process near what it uses. The same
// limits set in the environment (MALLOC_ARENA_MAX, MALLOC_MMAP_THRESHOLD_, GLIBC_TUNABLES) win.
void BoundAllocatorCaches() {
  const char* tunables = std::getenv("GLIBC_TUNABLES");
  if (tunables && std::strstr(tunables, "glibc.malloc.")) return;
  if (!std::getenv("MALLOC_ARENA_MAX")) mallopt(M_ARENA_MAX, 2);
  if (!std::getenv("MALLOC_MMAP_THRESHOLD_")) mallopt(M_MMAP_THRESHOLD, 128 * 1024);
}

int RunServer(bool headless) {
  BoundAllocatorCaches();
  const int stop_fd = BlockStopSignals();
  RaiseOpenFileLimit();  // every client connection is an open file
  const bool window = !headless && isatty(STDIN_FILENO) && isatty(STDOUT_FILENO);

  // The settings files are read here and nowhere else; what follows gets the one configuration.
  const ServerConfig config = ServerConfig::Load(AppFolder());
  // The process-wide services take their settings before anything converts text or connects.
  std::vector<std::string> warnings = ApplyConfig(config);
  // Process initialisation: the core (phrase tables), the server tools, the server identity and
  // the language settings, which read their files now.
  TZELCore core(config);
  ZELServer_Tools();
  ThisServer();
  CServerHTTP_lang();

  std::unique_ptr<TConsoleView> view;
  if (window) {
    view = std::make_unique<TCursesView>(stop_fd);
  } else {
    view = std::make_unique<THeadlessView>(std::cout, std::cerr);
  }
  TForm1 form(core, config, *view, stop_fd, std::move(warnings));
  form.FormCreate();
  HttpFront server;  // the HTTP data module comes after the window
  form.SetServer(&server);
  const int status = form.Run();
  server.ServerStop();
  if (server.HandlersLeftRunning()) {
    // A request outlived the shutdown grace: end now rather than wait for it, and without the
    // destructors that would close the databases under it.
    view.reset();
    std::cout.flush();
    std::cerr.flush();
    std::_Exit(status);
  }
  return status;
}

int InitDatabases(const std::string& dir, bool demo) {
  // The same credentials as the server: [sql] user/password, replaced by "sql_key.ini".
  const ServerConfig config = ServerConfig::Load(AppFolder());
  CreatePlantDatabases(dir, demo, db::ConnectParams{config.server.sql_user, config.server.sql_password, "UTF8",
                                                    config.server.sql_connect_timeout});
  std::cout << "created " << PlantDatabaseName(dir, kMainDatabaseFile) << " and "
            << PlantDatabaseName(dir, kFotoDatabaseFile) << (demo ? " with the demo plant" : "")
            << std::endl;
  return 0;
}

// Ends every session of one user, on every instance within a minute, and nobody else's: for the
// plant's IT staff when a device or a PIN was lost, without a new key that would end everyone's.
int EndSessions(int64_t user) {
  // The same settings as the server: the database, its credentials, the hours a session lasts.
  const ServerConfig config = ServerConfig::Load(AppFolder());
  ApplyDatabaseConfig(config);
  ZelDb().use_utf8 = true;
  LiveSessions::EnsureTable();
  // Every token he holds now expires by then; a token of a later login, after it. The same for the
  // display links he made for wall screens, which live for days.
  const auto now = std::chrono::system_clock::now();
  const auto unix = [](std::chrono::system_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
  };
  if (!LiveSessions::EndAllOf(user, unix(now + config.web.session_hours), unix(now + config.web.display_hours))) {
    std::cerr << "zentavo-server: no user " << user << " in the plant database; nothing was ended" << std::endl;
    return 1;
  }
  std::cout << "the web sessions and display links of user " << user
            << " are ended: every server refuses his tokens within a minute; he may log in again" << std::endl;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  SetUtf8CharacterType();
  CLI::App app{"Zentavo application server: the mobile application's HTTP server over the plant database"};
  std::string home;
  bool headless = false;
  std::string init_db;
  bool demo_data = false;
  // The names of the values as the manual page and the README give them.
  app.add_option("--home", home, "program folder: settings, language folders, root, log file")
      ->check(CLI::ExistingDirectory)
      ->option_text("DIR");
  app.add_flag("--headless", headless, "run without the console window (also without a terminal)");
  auto* init = app.add_option("--init-db", init_db,
                              "create the plant and photo databases in DIR (or host:/DIR) and exit")
                   ->option_text("DIR");
  app.add_flag("--demo-data", demo_data, "with --init-db: fill the databases with the demo plant")
      ->needs(init);
  int64_t end_user = 0;
  auto* end_sessions = app.add_option("--end-sessions", end_user,
                                      "end every web session and display link of the user with this id (on every instance) and exit")
                           ->check(CLI::Range(int64_t{1}, int64_t{2147483647}))
                           ->excludes(init)
                           ->option_text("USER");
  app.set_version_flag("--version", "zentavo-server 8.2.12 (" + TForm1::Caption() + ")");
  CLI11_PARSE(app, argc, argv);

  if (!home.empty()) SetAppFolder(home);
  int status = 1;
  try {
    if (*end_sessions) {
      status = EndSessions(end_user);
    } else {
      status = init_db.empty() ? RunServer(headless) : InitDatabases(init_db, demo_data);
    }
  } catch (const std::exception& e) {
    std::cerr << "zentavo-server: " << e.what() << std::endl;
    status = 1;
  }
  ZelDb().Release();  // no database work may be left to static destruction
  return status;
}
