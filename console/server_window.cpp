#include "console/server_window.h"

#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <thread>

#include "common/app_folder.h"
#include "common/date_time.h"
#include "common/my_str.h"
#include "console/markup.h"
#include "db/attachment_pool.h"
#include "db/limbo_recovery.h"
#include "db/plant_files.h"
#include "server/idempotency.h"
#include "server/live_sessions.h"
#include "server/login_guard.h"
#include "server/login_store.h"
#include "server/request_gate.h"
#include "server/server_identity.h"
#include "server/server_lang.h"
#include "server/server_tools.h"

namespace zentavo {

namespace {

constexpr const char* kUserFolder = "quillbrook/zentavo_msv/";
constexpr const char* kHostVersion = "Zentavo AppServer PID:";
constexpr auto kCountdownTick = std::chrono::milliseconds(1000);
constexpr auto kStatisticsTick = std::chrono::milliseconds(100);
// Refused connections are logged once a burst is over (a tick without new ones), and once a
// minute while it goes on.
constexpr auto kRefusalTick = std::chrono::milliseconds(1000);
constexpr auto kRefusalLineEvery = std::chrono::minutes(1);

std::string HostVersion() { return std::string(kHostVersion) + "10" + "." + "0"; }

}  // namespace

TForm1::TForm1(TZELCore& core, const ServerConfig& config, TConsoleView& view, int stop_fd,
               std::vector<std::string> warnings)
    : core_(core),
      view_(view),
      stop_fd_(stop_fd),
      log_(AppFolder() + TServerLog::kFileName),
      config_(config),
      warnings_(std::move(warnings)) {}

std::string TForm1::Caption() { return HostVersion() + "." + "0"; }

std::string TForm1::CountdownLabel(int op_time) {
  return kCountdownText + std::to_string(op_time - 1) + " sec.";
}

std::string TForm1::Statistics(long long get, long long blow, long long cmd) {
  return "zapytań:<ind=\"100\">" + FormatCounter(get) + "<br>" +
         "zapytań BL:<ind=\"100\">" + FormatCounter(blow) + "<br>" +
         "poleceń:<ind=\"100\">" + FormatCounter(cmd) + "<br>";
}

std::string TForm1::Banner(const std::string& database, const std::string& start_time,
                           const std::string& lang_info) const {
  return std::string("<b>Zentavo Mobile APP Server<br></b><br>") +
         "SQL:<ind=\"100\">" + database + "<br><br>" +
         "katalog ROOT:<ind=\"100\">" + config_.server.server_http_root + "<br>" +
         "PORT:<ind=\"100\">" + std::to_string(config_.server.server_http_port) + "<br>" +
         "start:<ind=\"100\">" + start_time + "<br>" +
         "nr API<ind=\"100\">" + std::to_string(kApiNumber) + "<br>" +
         "LANG:<ind=\"100\">" + lang_info;
}

void TForm1::AddLog(const std::string& text) {
  const std::string line = log_.Add(text, Now());
  view_.SetLog(log_.Lines(), line);
}

void TForm1::FormCreate() {
  // The log first, so that the operator sees the previous run's lines during the countdown.
  log_.Load();
  view_.SetLog(log_.Lines(), "");
  // The per-user folder, the database options and the version record, which the core's start
  // works from.
  core_.CFG.S.path_user_folder = kUserFolder;
  core_.DB.Use_DataBase_Foto = true;
  core_.DB.SetNewFotoBase();
  core_.DB.use_utf8 = true;
  core_.CFG.V.SetVer("Zentavo", 8, 2, 12);
  core_.CFG.V.SetAppEnv(kUserFolder, true);
  // What /zel_si tells the application about this server; the settings' part of it (the mobile
  // constants) was applied with the rest of the configuration.
  ServerIdentity& identity = ThisServer();
  identity.info.host_version = HostVersion();
  view_.SetCaption(Caption());
  identity.info.lib_base_id_srv = kApiNumber;
  for (const std::string& warning : warnings_) view_.Warn(warning);
  // The paths the settings choose, and the start-up database objects, unconnected.
  core_.Start(true);
  // The databases are opened only when the countdown ends, which gives a database server started
  // with the same machine time to come up.
  op_time_ = config_.server.start_delay;
  timer_op_ = true;
  next_op_ = Clock::now() + kCountdownTick;
  view_.SetLabel1(CountdownLabel(op_time_), false);
  view_.Pump();
  // The addresses the devices reach the server on, and the start in the log.
  view_.SetLocalIp("Local IP: " + ZELServer_Tools().GetLocalIP());
  AddLog("Uruchomienie serwera ");
  view_.Pump();
}

void TForm1::Timer_opTimer() {
  view_.SetLabel1(CountdownLabel(op_time_), false);
  --op_time_;
  view_.Pump();
  if (op_time_ <= 0) {
    timer_op_ = false;
    if (!StartServer()) {
      // The report has been shown; the program ends without the close line.
      exit_status_ = 1;
      closed_ = true;
    }
  }
}

bool TForm1::StartServer() {
  AddLog("Start serwera ");
  view_.SetLabel1("Database conecting.....", false);
  view_.Pump();
  // No host in the name: the embedded engine, which must not open the files from two servers.
  if (const std::string main = core_.DBTool.DatabasePath(kMainDatabaseFile); db::ServicePath(main) == main) {
    const InstanceLock::Result lock = instance_lock_.Take(main);
    if (lock.outcome == InstanceLock::Outcome::held) {
      // The report a database that cannot be opened gets: in the window, or on standard error.
      core_.DBTool.ErrorForm(main, lock.message, core_.DBTool.config.SerwerIniFileName);
      return false;
    }
    if (lock.outcome == InstanceLock::Outcome::unchecked) view_.Warn(lock.message);
  }
  if (!core_.DBTool.Simple_Connect_Databases(kMainDatabaseFile, "")) return false;
  // Both databases are proven; requests attach on their own, so the start-up attachments go, and
  // a quiet server holds no attachment past the pool's idle time.
  core_.DB.CloseStartupConnections();

  const int port = config_.server.server_http_port;
  db::SharedAttachmentPool().Configure(config_.server.sql_pool, std::chrono::seconds(config_.server.sql_pool_idle));
  if (config_.gate.require_login) {
    // Logins kept in the database hold on every instance and across restarts.
    try {
      LoginStore::EnsureTable();
      Gatekeeper().ShareLogins(true);
    } catch (const std::exception& e) {
      view_.Warn(std::string("Logins are remembered by this instance only: ") + e.what());
    }
  }
  try {
    IdempotencyKeys::EnsureTable();
  } catch (const std::exception& e) {
    view_.Warn(std::string("Idempotency keys cannot be kept (a write sent with one is answered 500): ") + e.what());
  }
  try {
    LiveSessions::EnsureTable();
  } catch (const std::exception& e) {
    if (server_) server_->LiveWebSessions().UseEndedTable(false);
    view_.Warn(std::string("Web sessions cannot be ended before they expire (a logout is answered 500): ") + e.what());
  }
  if (server_) {
    server_->SetLimits(config_.http);
    server_->SetIdempotencyDays(config_.server.idempotency_days);
    StartOperations();
    // Once the start-up connections have proven both databases: what a crash or a lost connection
    // left in limbo is settled at once, on a thread of its own, and every minute after.
    if (ops_) ops_->StartLimboRecovery();
    // A port outside 1..65535 is never bound: cutting it to 16 bits would open another port.
    if (port >= 1 && port <= 65535) server_->ServerStart(port, config_.server.server_http_root, config_.server.http_bind);
    if (ops_ && config_.server.metrics_port != 0) {
      try {
        if (config_.server.metrics_port < 1 || config_.server.metrics_port > 65535) throw std::out_of_range("no TCP port");
        ops_->StartMetrics(config_.server.metrics_bind, static_cast<uint16_t>(config_.server.metrics_port));
      } catch (const std::exception& e) {
        view_.Warn("Metrics port " + std::to_string(config_.server.metrics_port) + " on " + config_.server.metrics_bind +
                   " could not be bound: " + e.what());
      }
    }
    ShowOperations();
  }
  const std::string lang_info = ServerLangSummary();
  const std::string database = core_.DB.BaseDataBase ? core_.DB.BaseDataBase->DatabaseName() : "";
  view_.SetLabel1(Banner(database, DateTimeToStr(Now()), lang_info), true);
  timer1_ = true;
  next_stat_ = Clock::now();
  timer_refusals_ = true;
  next_refusals_ = Clock::now() + kRefusalTick;
  if (!server_ || !server_->Active()) {
    const std::string reason = server_ ? server_->StartError() : "";
    view_.Warn("Port " + std::to_string(port) + " could not be bound" + (reason.empty() ? "" : " (" + reason + ")") +
               ": the server answers no requests");
    if (!view_.Interactive()) {
      // Nobody watches a headless server: end it, so that its supervisor sees the failure.
      FormClose();
      exit_status_ = 3;
    }
  }
  view_.Pump();
  return true;
}

void TForm1::Timer1Timer() {
  if (!server_) return;
  view_.SetStatistics(Statistics(server_->CT.get, server_->CT.blow, server_->CT.cmd));
  view_.Pump();
}

void TForm1::RefusalTimer() {
  if (!server_) return;
  const uint64_t total = server_->RefusedConnections();
  if (total == refused_logged_) return;
  if (refused_seen_ == refused_logged_) refusal_burst_ = Clock::now();  // a burst begins
  const bool quiet = total == refused_seen_;
  refused_seen_ = total;
  if (quiet || Clock::now() - refusal_burst_ >= kRefusalLineEvery) LogRefusals();
}

void TForm1::LogRefusals() {
  const uint64_t total = server_->RefusedConnections();
  if (total == refused_logged_) return;
  AddLog("Odrzucone połączenia (limit " + std::to_string(server_->ConnectionCap()) +
         "): " + std::to_string(total - refused_logged_));
  if (ops_) {
    ops_->Note("connections refused at the cap of " + std::to_string(server_->ConnectionCap()) + ": " +
               std::to_string(total - refused_logged_));
  }
  refused_logged_ = refused_seen_ = total;
  refusal_burst_ = Clock::now();
}

void TForm1::CheckBox2Click() {
  if (!server_) return;
  server_->CT.test_crash = !server_->CT.test_crash;
  if (ops_) ops_->CrashTestSwitched(server_->CT.test_crash);
  ShowOperations();
}

void TForm1::StartOperations() {
  // The window owns the terminal: lines written to it would tear the screen.
  ErrorLines::Sink sink;
  if (view_.Interactive() && isatty(STDERR_FILENO)) {
    sink = [](std::string_view) {};
    Logins().SetErrorSink([](const std::string&) {});
    Gatekeeper().SetErrorSink([](const std::string&) {});
  }
  std::string access_log = config_.server.http_access_log;
  if (access_log == "-" && view_.Interactive()) {
    view_.Warn("The access log goes to standard output only without the window (--headless)");
    access_log.clear();
  }
  try {
    ops_ = std::make_unique<Operations>(*server_, core_.CFG.V.ProgramIDShort, access_log, sink);
  } catch (const std::exception& e) {
    view_.Warn("The access log " + access_log + " could not be opened: " + e.what());
    ops_ = std::make_unique<Operations>(*server_, core_.CFG.V.ProgramIDShort, "", sink);
  }
}

void TForm1::ShowOperations() {
  std::vector<std::string> warnings, lines;
  if (server_ && server_->CT.test_crash) warnings.assign(std::begin(kCrashTestWarning), std::end(kCrashTestWarning));
  if (ops_ && !ops_->MetricsAddress().empty()) lines = {"Metrics:", ops_->MetricsAddress()};
  view_.SetOperations(warnings, lines);
  view_.Pump();
}

void TForm1::FormClose() {
  if (closed_) return;
  timer1_ = false;
  timer_op_ = false;
  timer_refusals_ = false;
  if (server_) {
    server_->ServerStop();
    LogRefusals();
  }
  if (ops_) {
    ops_->StopMetrics();
    // A handler that outlived the stop may still report to it: the program ends without it.
    if (server_ && server_->HandlersLeftRunning()) {
      [[maybe_unused]] Operations* left = ops_.release();
    } else {
      ops_.reset();  // after the listener: nothing reports to it any more
    }
  }
  db::SharedAttachmentPool().Configure(0, std::chrono::seconds(1));  // the warm attachments go now
  AddLog("Zamknięcie serwera");
  view_.Pump();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  closed_ = true;
}

int TForm1::Run() {
  while (!closed_) {
    const Clock::time_point now = Clock::now();
    int timeout = -1;
    auto consider = [&](bool on, Clock::time_point at) {
      if (!on) return;
      // Rounded up: rounded down, the last fraction of a millisecond would be waited for by
      // polling again and again with no time-out.
      const auto ms = std::chrono::ceil<std::chrono::milliseconds>(at - now).count();
      const int wait = ms < 0 ? 0 : static_cast<int>(ms);
      if (timeout < 0 || wait < timeout) timeout = wait;
    };
    consider(timer_op_, next_op_);
    consider(timer1_, next_stat_);
    consider(timer_refusals_, next_refusals_);

    pollfd fds[2] = {{stop_fd_, POLLIN, 0}, {view_.InputFd(), POLLIN, 0}};
    const int n = poll(fds, view_.InputFd() >= 0 ? 2 : 1, timeout);
    if (n > 0 && (fds[0].revents & POLLIN)) {
      signalfd_siginfo info;
      [[maybe_unused]] const ssize_t got = read(stop_fd_, &info, sizeof info);
      FormClose();
      break;
    }
    // Keys, and after an interrupted wait (a terminal resize) the resize itself.
    if ((n > 0 && (fds[1].revents & POLLIN)) || (n < 0 && errno == EINTR)) {
      for (TConsoleInput input : view_.ReadInput()) {
        if (input == TConsoleInput::Close) FormClose();
        if (input == TConsoleInput::CrashTest) CheckBox2Click();
        if (input == TConsoleInput::Redraw) view_.Pump();
      }
      if (closed_) break;
    }
    const Clock::time_point after = Clock::now();
    if (timer_op_ && after >= next_op_) {
      next_op_ += kCountdownTick;
      Timer_opTimer();
    }
    if (timer1_ && after >= next_stat_) {
      next_stat_ = after + kStatisticsTick;
      Timer1Timer();
    }
    if (timer_refusals_ && after >= next_refusals_) {
      next_refusals_ = after + kRefusalTick;
      RefusalTimer();
      if (ops_) ops_->Tick();
    }
  }
  return exit_status_;
}

}  // namespace zentavo
