#include "front/operations.h"

#include "db/limbo_recovery.h"
#include "db/plant_files.h"
#include "db/zel_db.h"
#include "events/plant_schema.h"
#include "front/access_log.h"
#include "front/database_watch.h"
#include "front/server_metrics.h"
#include "front/http_front.h"
#include "http/ops_listener.h"
#include "server/login_guard.h"

namespace zentavo {
namespace {

// The recovery of the photo upload's commits: the photo database's part decides (the upload's
// transaction spans it first), the main database's follows; both named as the requests name them,
// and opened with the recovery's own credentials where the settings give it some, so that the
// account that serves requests need not be allowed to repair the databases.
std::unique_ptr<db::LimboRecovery> PhotoCommitRecovery() {
  const TZEL_DBTool& tool = ZelDbTool();
  const TZEL_DBDB& holder = ZelDb();
  db::ConnectParams params = tool.createDB()->Params();
  const std::string requests_user = params.user;
  if (!holder.recovery_login.empty()) {
    params.user = holder.recovery_login;
    params.password = holder.recovery_pass;
  }
  auto recovery = std::make_unique<db::LimboRecovery>(
      db::LimboRecovery::Target{"photo", tool.DatabasePath(kFotoDatabaseFile)},
      db::LimboRecovery::Target{"main", tool.DatabasePath(kMainDatabaseFile)}, params, "photo commit");
  recovery->SetRecordWriter(requests_user);
  return recovery;
}

}  // namespace

Operations::Operations(HttpFront& server, const std::string& version, const std::string& access_log,
                       ErrorLines::Sink lines)
    : server_(server), lines_(std::move(lines)) {
  if (!access_log.empty()) access_log_ = std::make_unique<AccessLog>(access_log);
  recovery_ = PhotoCommitRecovery();
  recovery_->SetErrorSink([this](const std::string& line) { lines_.Line(line); });
  watch_ = std::make_unique<DatabaseWatch>(DatabaseWatch::PlantDatabases(), [this](const DatabaseWatch::State& s) {
    lines_.Line(s.up ? "database " + s.label + " answers again"
                     : "database " + s.label + " does not answer: " + s.reason);
    // A database that was away may have taken a photo commit's decisive answer with it.
    if (s.up) recovery_->Poke();
  });
  metrics_ = std::make_unique<ServerMetrics>(server_, version, watch_.get());
  metrics_->SetLimboRecovery(recovery_.get());
  metrics_->SetLoginCounters([] { return Logins().FailedLogins(); }, [] { return Logins().ThrottledAnswers(); });
  server_.SetErrorObserver([this](const HttpFront::ServerError& e) {
    lines_.Answer(e.peer, e.command, e.status, e.message);
    if (e.database) watch_->Suspect();
  });
  if (access_log_) server_.SetAnswerLog([log = access_log_.get()](const AnswerRecord& r) { log->Write(r); });
  // A photo whose own part committed is stored and answered so; the register row's part, left
  // prepared, is the recovery's to commit, as soon as its database answers.
  db::Transaction::SetLeftPartObserver([this](const db::Error& e) {
    lines_.Line("photo commit: the photo is stored, its register row waits for the recovery: " + std::string(e.what()));
    watch_->Suspect();
    recovery_->Poke();
  });
}

Operations::~Operations() {
  db::Transaction::SetLeftPartObserver({});
  StopMetrics();
  server_.SetErrorObserver({});
  server_.SetAnswerLog({});
}

void Operations::StartMetrics(const std::string& bind, uint16_t port) {
  listener_ = std::make_unique<OpsListener>([this](std::string_view path) {
    OpsListener::Answer answer;
    if (path == "/metrics") {
      answer.content_type = ServerMetrics::kContentType;
      answer.body = metrics_->Text();
    } else if (path == "/health") {
      Health health = CheckHealth();
      answer.status = health.status;
      answer.body = std::move(health.body);
    } else {
      answer.status = 404;
      answer.body = "/metrics or /health\n";
    }
    return answer;
  });
  listener_->Start(bind, port);
  bind_ = bind;
}

void Operations::StopMetrics() {
  if (listener_) listener_->Stop();
}

std::string Operations::MetricsAddress() const {
  if (!listener_ || !listener_->Active()) return "";
  const bool v6 = bind_.find(':') != std::string::npos;
  return "http://" + (v6 ? "[" + bind_ + "]" : bind_) + ":" + std::to_string(listener_->Port()) + "/metrics";
}


void Operations::CrashTestSwitched(bool on) {
  lines_.Line(on ? "crash test on: every request is answered 404" : "crash test off");
}

void Operations::StartLimboRecovery() {
  // The first pass before the first request: a part left in limbo holds rows that requests read.
  recovery_->RunPass();
  recovery_->Start();
}

void Operations::Tick() {
  // A watch that fails stops live updates for everyone: said once when it starts, once when it ends.
  const std::string failing = server_.Watch().Failing();
  if (failing != watch_failing_) {
    const bool was_failing = !watch_failing_.empty();
    watch_failing_ = failing;
    if (!failing.empty()) {
      lines_.Line("change watch fails, live updates stop: " + failing);
    } else if (was_failing) {
      lines_.Line("change watch answers again, live updates go on");
    }
  }
  lines_.Flush();
}

Operations::Health Operations::CheckHealth() {
  Health health;
  for (const auto& state : watch_->Check()) {
    if (!state.up) health.status = 503;
    health.body += state.label + ": " + (state.up ? "ok" : state.reason) + "\n";
  }
  if (const std::string failing = server_.Watch().Failing(); !failing.empty()) {
    health.status = 503;
    health.body += "change watch: " + failing + "\n";
  }
  // Rows of a part left in limbo cannot be read until someone settles it.
  for (const auto& counts : recovery_->Resolved()) {
    if (counts.left == 0) continue;
    health.status = 503;
    health.body += counts.label + ": " + std::to_string(counts.left) + " in limbo, left for the operator\n";
  }
  return health;
}

}  // namespace zentavo
