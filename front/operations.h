// Operations: what the server offers the people who run it, wired to the dispatcher: the error
// lines on standard error (500 answers, a database lost and back, the crash-test switch, photo
// commits recovered from limbo), the database watch, the limbo recovery of the photo commits, an
// optional access log, and a listener of its own with the metrics (/metrics, Prometheus text
// format) and the health check (/health: 200 when both databases answer a trivial query within a
// second, the change watch works and the limbo recovery left nothing; else 503 with the reason).
//
// Life: construct with the dispatcher before its listener starts (it hooks the error observer and
// the access log), StartMetrics after the start, StartLimboRecovery once the databases have been
// proven, Tick once a second from the main thread, and destroy after the dispatcher's listener has
// stopped.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "front/error_lines.h"

namespace zentavo {

class HttpFront;
class DatabaseWatch;
class ServerMetrics;
class OpsListener;
class AccessLog;
namespace db {
class LimboRecovery;
}

class Operations {
 public:
  // `access_log`: "" none, "-" standard output, else a file (throws std::system_error when it
  // cannot be opened; nothing is hooked then). `lines`: where the error lines go (default:
  // standard error).
  Operations(HttpFront& server, const std::string& version, const std::string& access_log,
             ErrorLines::Sink lines = {});
  ~Operations();
  Operations(const Operations&) = delete;
  Operations& operator=(const Operations&) = delete;

  // Serves /metrics and /health on `bind`:`port`. Throws std::system_error with the reason when
  // it cannot listen there.
  void StartMetrics(const std::string& bind, uint16_t port);
  void StopMetrics();
  // "http://127.0.0.1:9464/metrics" while the metrics are served, else "".
  std::string MetricsAddress() const;

  // A line of its own on the error channel (connections refused at the cap, one per burst).
  void Note(const std::string& text) { lines_.Line(text); }
  // The crash-test switch was turned on or off.
  void CrashTestSwitched(bool on);
  // Settles what photo commits left in limbo (see db/limbo_recovery.h): a pass now, on the
  // calling thread and so before the listener starts, then on a thread of its own one a minute,
  // and one as soon as a database answers again after it did not.
  void StartLimboRecovery();
  // Once a second: the counts of error lines left out, and a line when the change watch of the
  // live streams starts or stops failing.
  void Tick();

  // The health check's answer: status and body.
  struct Health {
    int status = 200;
    std::string body;
  };
  Health CheckHealth();

 private:
  HttpFront& server_;
  ErrorLines lines_;
  std::unique_ptr<AccessLog> access_log_;
  std::unique_ptr<db::LimboRecovery> recovery_;  // before the watch, which pokes it
  std::unique_ptr<DatabaseWatch> watch_;
  std::unique_ptr<ServerMetrics> metrics_;
  std::unique_ptr<OpsListener> listener_;
  std::string bind_;
  std::string watch_failing_;  // what the last line said of the change watch ("" for working)
};

}  // namespace zentavo
