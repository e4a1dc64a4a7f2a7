// TForm1: the server window, both console and start-up driver. Its creation takes the settings
// that main read (ServerConfig), configures and starts the application core and begins the start countdown; at the end of the
// countdown it connects the databases (a failure shows the connection report and ends the
// program), starts the HTTP server and shows the start banner; afterwards it shows the request
// counters every 100 ms. Connections refused at the connection cap are logged, one line per burst.
// Closing (the close key, SIGINT or SIGTERM) stops the HTTP server and logs the close. Everything here runs on the main thread; request threads never touch the window.
//
// What the window shows goes through a TConsoleView: a full-screen terminal window, or plain
// lines on standard output when there is no terminal (headless).
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "console/app_core.h"
#include "console/instance_lock.h"
#include "console/server_log.h"
#include "front/operations.h"
#include "front/http_front.h"
#include "server/server_config.h"

namespace zentavo {

// What the user asked for at the keyboard.
enum class TConsoleInput { None, Close, CrashTest, Redraw };

class TConsoleView {
 public:
  virtual ~TConsoleView() = default;
  virtual void SetCaption(const std::string& caption) = 0;
  // HTMLabel1: the countdown and connecting texts, then (banner = true) the start banner.
  virtual void SetLabel1(const std::string& markup, bool banner) = 0;
  // HTMLabel2: the request statistics.
  virtual void SetStatistics(const std::string& markup) = 0;
  virtual void SetLocalIp(const std::string& text) = 0;
  // Memo_log after a new line (`newest`) was added, or after the log was loaded (`newest` empty).
  virtual void SetLog(const std::vector<std::string>& lines, const std::string& newest) = 0;
  // A problem the operator must see (a port that could not be bound).
  virtual void Warn(const std::string& text) = 0;
  // Lines for the people who run the server, below the addresses: `warnings` (the crash-test
  // switch is on) in the warning colour, then `lines` (the metrics address). Headless: not shown.
  virtual void SetOperations(const std::vector<std::string>& warnings, const std::vector<std::string>& lines) {}
  // Lets pending screen work run: draws what was set.
  virtual void Pump() = 0;
  // True for the terminal window, false when headless.
  virtual bool Interactive() const = 0;
  // The descriptor to wait on for keys (-1: none), and the keys that arrived.
  virtual int InputFd() const = 0;
  virtual std::vector<TConsoleInput> ReadInput() = 0;
};

class TForm1 {
 public:
  static constexpr const char* kCountdownText = "Opóźniony start serwera za ";
  static constexpr int kApiNumber = 23;

  // `stop_fd` becomes readable when SIGINT or SIGTERM arrived (signalfd). `config` (which must
  // outlive the window) is what the window shows and starts with; `warnings` are what applying it
  // left for the operator (ApplyConfig), shown at creation.
  TForm1(TZELCore& core, const ServerConfig& config, TConsoleView& view, int stop_fd,
         std::vector<std::string> warnings = {});

  // Steps of creation; opens the log.
  void FormCreate();
  // The data module of the HTTP server, created after the window.
  void SetServer(HttpFront* server) { server_ = server; }
  // Runs timers, keys and signals until the window closes. Returns the exit status: 0 after a
  // close, 1 when a database could not be opened, 3 when headless and the port could not be bound.
  int Run();

  // The start banner and the statistics text, for the view and for tests.
  std::string Banner(const std::string& database, const std::string& start_time,
                     const std::string& lang_info) const;
  static std::string Statistics(long long get, long long blow, long long cmd);
  static std::string CountdownLabel(int op_time);
  // Shown while the crash-test switch is on, in lines short enough for the right-hand column.
  static constexpr const char* kCrashTestWarning[] = {"CRASH TEST ON:", "every request 404", "(Ctrl-T: off)"};
  // Window caption: host_version + ".0".
  static std::string Caption();

  // Read-only views of the configuration: the root, port and start delay among them.
  const TServerSettings& Settings() const { return config_.server; }
  const ServerConfig& Config() const { return config_; }
  const TServerLog& Log() const { return log_; }

 private:
  using Clock = std::chrono::steady_clock;

  void AddLog(const std::string& text);
  void Timer_opTimer();
  // False when the databases could not be opened.
  bool StartServer();
  void Timer1Timer();
  void FormClose();
  void CheckBox2Click();
  // Connections refused at the cap are counted by the I/O threads and logged from here.
  void RefusalTimer();
  void LogRefusals();
  // The error lines, the access log, the metrics and the health check; after the databases.
  void StartOperations();
  void ShowOperations();

  TZELCore& core_;
  TConsoleView& view_;
  int stop_fd_;
  HttpFront* server_ = nullptr;
  std::unique_ptr<Operations> ops_;
  InstanceLock instance_lock_;  // on embedded databases: held for the process's life
  TServerLog log_;
  const ServerConfig& config_;
  std::vector<std::string> warnings_;
  int op_time_ = 0;
  bool timer_op_ = false;
  bool timer1_ = false;
  Clock::time_point next_op_, next_stat_;
  bool timer_refusals_ = false;
  Clock::time_point next_refusals_, refusal_burst_;
  uint64_t refused_logged_ = 0;  // refusals that a log line has reported
  uint64_t refused_seen_ = 0;    // refusals counted at the previous tick
  bool closed_ = false;
  int exit_status_ = 0;
};

}  // namespace zentavo
