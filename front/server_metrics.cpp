/*
 * Builds the Prometheus text exposition on demand. Text takes the registry's build-info gauge and
 * adds the families that the private Collector builds fresh at each call. The Collector reads
 * request, queue, stream and listener counters through the HttpFront reference, pool and limbo
 * figures from the database side, reachability from the optional watch, login totals from injected
 * callbacks, and process figures from /proc. Nothing is kept between scrapes, so each scrape shows
 * the counters as they are loaded at that moment. SetLoginCounters and SetLimboRecovery write
 * collector fields that Collect reads without a lock, so they are set before scrapes start.
 */
#include "front/server_metrics.h"

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>
#include <utility>
#include <vector>

#include <prometheus/collectable.h>
#include <prometheus/family.h>
#include <prometheus/gauge.h>
#include <prometheus/metric_family.h>
#include <prometheus/registry.h>
#include <prometheus/text_serializer.h>

#include "common/my_str.h"
#include "db/attachment_pool.h"
#include "db/limbo_recovery.h"
#include "front/database_watch.h"
#include "front/http_front.h"
#include "events/plant_schema.h"

namespace zentavo {
namespace {

using prometheus::ClientMetric;
using prometheus::MetricFamily;
using prometheus::MetricType;

// Only the family header is set here; callers push samples into its metric list before moving the
// family into the output.
MetricFamily Family(std::string name, std::string help, MetricType type) {
  MetricFamily f;
  f.name = std::move(name);
  f.help = std::move(help);
  f.type = type;
  return f;
}

// The value goes in the counter slot for Counter and in the gauge slot for any other type,
// histograms included, so histogram samples are built by hand further down.
ClientMetric Sample(double value, std::vector<ClientMetric::Label> labels = {}, MetricType type = MetricType::Gauge) {
  ClientMetric m;
  m.label = std::move(labels);
  if (type == MetricType::Counter) {
    m.counter.value = value;
  } else {
    m.gauge.value = value;
  }
  return m;
}

ClientMetric Count(double value, std::vector<ClientMetric::Label> labels = {}) {
  return Sample(value, std::move(labels), MetricType::Counter);
}

// "main" or "photo" for the two plant databases, "" for any other name.
std::string DatabaseLabel(const std::string& name) {
  // The file name is matched at the end of the full name with SameText, so any directory before
  // the plant file name is ignored; a name shorter than the file name never matches.
  auto ends_with = [&](std::string_view file) {
    return name.size() >= file.size() && SameText(std::string_view(name).substr(name.size() - file.size()), file);
  };
  if (ends_with(kMainDatabaseFile)) return "main";
  if (ends_with(kFotoDatabaseFile)) return "photo";
  return "";
}

// The process figures, from /proc/self, as the client libraries name them.
void AddProcessMetrics(std::vector<MetricFamily>& out) {
  // statm counts pages and stat counts clock ticks, so both are converted with these system
  // values.
  const long page = ::sysconf(_SC_PAGESIZE);
  const long ticks = ::sysconf(_SC_CLK_TCK);
  {
    std::ifstream statm("/proc/self/statm");
    double size = 0, resident = 0;
    // The first two statm fields are total and resident size in pages; if they cannot be read,
    // both memory families are left out rather than shown as zero.
    if (statm >> size >> resident) {
      auto rss = Family("process_resident_memory_bytes", "Resident memory size in bytes.", MetricType::Gauge);
      rss.metric.push_back(Sample(resident * page));
      out.push_back(std::move(rss));
      auto vsz = Family("process_virtual_memory_bytes", "Virtual memory size in bytes.", MetricType::Gauge);
      vsz.metric.push_back(Sample(size * page));
      out.push_back(std::move(vsz));
    }
  }
  {
    // Fields after the command (which may hold spaces) in /proc/self/stat: state is field 3.
    std::ifstream stat_file("/proc/self/stat");
    // The whole line is read so that the parenthesised command, which may hold spaces or
    // parentheses, can be skipped by its last ')'.
    std::string text((std::istreambuf_iterator<char>(stat_file)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close != std::string::npos) {
      // close + 2 passes the ')' and the space after it, so the first token is the state.
      std::istringstream rest(text.substr(close + 2));
      std::vector<std::string> f{std::istream_iterator<std::string>(rest), std::istream_iterator<std::string>()};
      // f[0] is field 3; utime 14, stime 15, num_threads 20, starttime 22.
      if (f.size() > 19) {
        // With f[0] as field 3, field N is f[N-3]: utime is f[11], stime f[12], num_threads f[17]
        // and starttime f[19]; the size test above makes sure f[19] exists.
        const double utime = std::stod(f[11]), stime = std::stod(f[12]);
        auto cpu = Family("process_cpu_seconds_total", "Total user and system CPU time spent in seconds.",
                          MetricType::Counter);
        // utime and stime are in ticks: 250 + 50 ticks at 100 ticks a second give 3 CPU seconds.
        cpu.metric.push_back(Count((utime + stime) / ticks));
        out.push_back(std::move(cpu));
        auto threads = Family("process_threads", "Number of OS threads in the process.", MetricType::Gauge);
        threads.metric.push_back(Sample(std::stod(f[17])));
        out.push_back(std::move(threads));
        // starttime counts ticks since boot, so the boot time in epoch seconds (btime in
        // /proc/stat) is needed to make it absolute.
        std::ifstream proc_stat("/proc/stat");
        std::string key;
        double boot = 0;
        while (proc_stat >> key) {
          if (key == "btime") {
            proc_stat >> boot;
            break;
          }
        }
        // When btime is not found, the start time is left out rather than shown relative to boot.
        if (boot > 0) {
          auto start = Family("process_start_time_seconds", "Start time of the process since unix epoch in seconds.",
                              MetricType::Gauge);
          // For example, btime 1000000 and starttime 50000 ticks at 100 a second give 1000500.
          start.metric.push_back(Sample(boot + std::stod(f[19]) / ticks));
          out.push_back(std::move(start));
        }
      }
    }
  }
  {
    double open = 0;
    // Each entry of /proc/self/fd is one descriptor; the first-character test skips "." and "..".
    // If the directory cannot be opened, the family is left out.
    if (DIR* dir = ::opendir("/proc/self/fd")) {
      while (dirent* entry = ::readdir(dir))
        if (entry->d_name[0] != '.') ++open;
      ::closedir(dir);
      open -= 1;  // the directory's own descriptor
      auto fds = Family("process_open_fds", "Number of open file descriptors.", MetricType::Gauge);
      fds.metric.push_back(Sample(open));
      out.push_back(std::move(fds));
    }
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) {
      auto max = Family("process_max_fds", "Maximum number of open file descriptors.", MetricType::Gauge);
      // An unlimited soft limit is shown as +Inf instead of the raw RLIM_INFINITY value.
      max.metric.push_back(Sample(limit.rlim_cur == RLIM_INFINITY ? std::numeric_limits<double>::infinity()
                                                                  : static_cast<double>(limit.rlim_cur)));
      out.push_back(std::move(max));
    }
  }
}

}  // namespace

// Builds every dynamic family at each scrape. It only reads the server, watch and recovery it
// points to and owns none of them.
class ServerMetrics::Collector : public prometheus::Collectable {
 public:
  Collector(const HttpFront& server, DatabaseWatch* watch) : server_(server), watch_(watch) {}

  // Each Add* step pushes finished families, so every family appears once per scrape even when
  // many kinds add samples to it.
  std::vector<MetricFamily> Collect() const override {
    std::vector<MetricFamily> out;
    AddRequests(out);
    AddListener(out);
    AddDatabases(out);
    AddLogins(out);
    AddProcessMetrics(out);
    return out;
  }

  // Set through SetLoginCounters; while a function is empty, its family is left out. While
  // recovery is null, the limbo families are left out.
  std::function<uint64_t()> failed_logins, throttled_logins;
  const db::LimboRecovery* recovery = nullptr;

 private:
  // Every kind of request with its label and its figures.
  std::vector<std::pair<std::string, const RequestStats*>> Kinds() const {
    std::vector<std::pair<std::string, const RequestStats*>> kinds;
    const auto& rows = server_.Commands();
    // Rows keep the dispatcher's table index, so row i's figures come from StatsOf(i). substr(1)
    // drops the path's first character, so a path "/x" gives the label "x".
    for (size_t i = 0; i < rows.size(); ++i) kinds.emplace_back(rows[i].path.substr(1), &server_.StatsOf(i));
    kinds.emplace_back("static", &server_.StaticStats());
    kinds.emplace_back("other", &server_.OtherStats());
    return kinds;
  }

  void AddRequests(std::vector<MetricFamily>& out) const {
    auto requests = Family("zentavo_http_requests_total",
                           "Requests answered by the dispatcher, by command of the table (static: a file, other: "
                           "refused before either) and status.",
                           MetricType::Counter);
    auto latency = Family("zentavo_http_request_duration_seconds",
                          "Time from the dispatcher taking a request to its answer being made, by command.",
                          MetricType::Histogram);
    auto db_errors = Family("zentavo_database_errors_total",
                            "Requests that ended with an error of the database (status 500), by command.",
                            MetricType::Counter);
    // Every kind gets one latency series and one database-error series even with no requests.
    // Request counts appear only for statuses seen, because ByStatus leaves out zeros.
    for (const auto& [name, stats] : Kinds()) {
      for (const auto& [status, n] : stats->ByStatus())
        requests.metric.push_back(Count(static_cast<double>(n), {{"code", std::to_string(status)}, {"command", name}}));
      const RequestStats::Histogram h = stats->Latency();
      ClientMetric m;
      m.label = {{"command", name}};
      // The last cumulative slot is the +Inf bucket, so it is the total count.
      m.histogram.sample_count = h.cumulative.back();
      m.histogram.sample_sum = h.sum_seconds;
      // Buckets are cumulative, as the format expects: 3 requests of at most 0.5 ms and 2 between
      // 0.5 and 1 ms make the first two buckets read 3 and 5.
      for (size_t i = 0; i < RequestStats::kBounds.size(); ++i)
        m.histogram.bucket.push_back({h.cumulative[i], RequestStats::kBounds[i]});
      // The +Inf bucket repeats the total, so it matches sample_count.
      m.histogram.bucket.push_back({h.cumulative.back(), std::numeric_limits<double>::infinity()});
      latency.metric.push_back(std::move(m));
      db_errors.metric.push_back(Count(static_cast<double>(stats->DbErrors()), {{"command", name}}));
    }
    out.push_back(std::move(requests));
    out.push_back(std::move(latency));
    out.push_back(std::move(db_errors));

    auto in_dispatcher = Family("zentavo_dispatcher_requests", "Requests being handled by the dispatcher now.",
                                MetricType::Gauge);
    in_dispatcher.metric.push_back(Sample(server_.InDispatcher()));
    out.push_back(std::move(in_dispatcher));
    auto crash = Family("zentavo_crash_test_enabled",
                        "1 while the crash-test switch answers every request with 404.", MetricType::Gauge);
    // The switch is shown as 1 or 0.
    crash.metric.push_back(Sample(server_.CT.test_crash.load() ? 1 : 0));
    out.push_back(std::move(crash));
  }

  void AddListener(std::vector<MetricFamily>& out) const {
    const HttpStats& s = server_.ListenerStats();
    auto queued = Family("zentavo_queue_requests",
                         "Complete requests waiting in a lane for their turn, by lane (read: the workers, write: "
                         "the write runners).",
                         MetricType::Gauge);
    queued.metric.push_back(Sample(server_.ReadQueueDepth(), {{"queue", "read"}}));
    queued.metric.push_back(Sample(server_.WriteQueueDepth(), {{"queue", "write"}}));
    out.push_back(std::move(queued));
    auto buffered = Family("zentavo_http_buffered_request_bytes",
                           "Request body bytes held now, counted against the server's budget.", MetricType::Gauge);
    buffered.metric.push_back(Sample(static_cast<double>(server_.BufferedBytes())));
    out.push_back(std::move(buffered));
    auto open = Family("zentavo_http_open_connections", "Client connections open now.", MetricType::Gauge);
    open.metric.push_back(Sample(s.open.load()));
    out.push_back(std::move(open));
    auto streams = Family("zentavo_event_streams", "Event streams (/events_stream) open now.", MetricType::Gauge);
    streams.metric.push_back(Sample(static_cast<double>(server_.OpenStreams())));
    out.push_back(std::move(streams));
    auto streams_closed = Family("zentavo_event_streams_closed_total",
                                 "Event streams the server ended, by reason: not_reading (the client took nothing "
                                 "of what waited for it for [http] timeout, or let too much wait), evicted (closed "
                                 "to make room for a new connection at max_connections), session_ended (closed "
                                 "with the session that held them).",
                                 MetricType::Counter);
    streams_closed.metric.push_back(Count(static_cast<double>(s.streams_stalled.load()), {{"reason", "not_reading"}}));
    streams_closed.metric.push_back(Count(static_cast<double>(s.streams_evicted.load()), {{"reason", "evicted"}}));
    streams_closed.metric.push_back(
        Count(static_cast<double>(s.streams_released.load()), {{"reason", "session_ended"}}));
    out.push_back(std::move(streams_closed));
    auto streams_refused = Family("zentavo_event_streams_refused_total",
                                  "Event streams answered 503 because max_streams or max_streams_per_client was "
                                  "reached.",
                                  MetricType::Counter);
    streams_refused.metric.push_back(Count(static_cast<double>(s.streams_refused.load())));
    out.push_back(std::move(streams_refused));
    auto changes = Family("zentavo_change_events_total",
                          "Change events sent to the open event streams (one per change seen, whatever the "
                          "number of streams).",
                          MetricType::Counter);
    changes.metric.push_back(Count(static_cast<double>(server_.Watch().Changes())));
    out.push_back(std::move(changes));
    auto watch_queries = Family("zentavo_change_watch_queries_total",
                                "Queries of the change watch (at most one a second, none while no stream is open), "
                                "by result.",
                                MetricType::Counter);
    // Successful queries are the total minus the failures: 60 queries with 2 failures show ok 58
    // and error 2.
    watch_queries.metric.push_back(
        Count(static_cast<double>(server_.Watch().Queries() - server_.Watch().Failures()), {{"result", "ok"}}));
    watch_queries.metric.push_back(Count(static_cast<double>(server_.Watch().Failures()), {{"result", "error"}}));
    out.push_back(std::move(watch_queries));
    auto refused = Family("zentavo_http_refused_connections_total",
                          "Connections closed at once because the connection cap was reached.", MetricType::Counter);
    refused.metric.push_back(Count(static_cast<double>(s.refused.load())));
    out.push_back(std::move(refused));
    auto client_refused = Family("zentavo_http_client_refused_connections_total",
                                 "Connections closed at once because their client had as many open as one client "
                                 "may (max_connections_per_client).",
                                 MetricType::Counter);
    client_refused.metric.push_back(Count(static_cast<double>(s.refused_per_client.load())));
    out.push_back(std::move(client_refused));
    auto rejected = Family("zentavo_http_rejected_requests_total",
                           "Requests the listener answered with an error itself, before any dispatch (408 too slow, "
                           "413 too large, 431 header too large, 400 malformed, 503 queue full), by status.",
                           MetricType::Counter);
    // One sample for each status in kRejectStatuses, zeros included, so every code series exists
    // from the first scrape.
    for (int status : HttpStats::kRejectStatuses)
      rejected.metric.push_back(Count(static_cast<double>(s.Rejected(status)), {{"code", std::to_string(status)}}));
    out.push_back(std::move(rejected));
    auto client_rejected = Family("zentavo_http_client_rejected_requests_total",
                                  "Requests answered 503 before their body was read because their client's bodies "
                                  "would pass its share of the budget (max_buffered_per_client); also counted "
                                  "with code 503 above.",
                                  MetricType::Counter);
    client_rejected.metric.push_back(Count(static_cast<double>(s.over_client_share.load())));
    out.push_back(std::move(client_rejected));
    auto evicted = Family("zentavo_http_idle_connections_closed_total",
                          "Keep-alive connections that waited for their next request, closed to make room for a "
                          "new connection at max_connections.",
                          MetricType::Counter);
    evicted.metric.push_back(Count(static_cast<double>(s.evicted_idle.load())));
    out.push_back(std::move(evicted));
  }

  void AddDatabases(std::vector<MetricFamily>& out) const {
    // The figures come from the process-wide pool, not from anything handed to the collector.
    const db::AttachmentPool& pool = db::SharedAttachmentPool();
    auto attachments = Family("zentavo_db_attachments", "Attachments of the pool now, by database and state.",
                              MetricType::Gauge);
    auto opened = Family("zentavo_db_attachments_opened_total", "Attachments opened, by database.",
                         MetricType::Counter);
    auto lost = Family("zentavo_db_attachments_lost_total",
                       "Attachments closed because they failed at the connection level, by database.",
                       MetricType::Counter);
    const std::vector<db::AttachmentPool::DatabaseStats> stats = pool.Stats();
    // The pool may report several entries for one database. Each entry maps to main or photo by
    // its file name and is added to that sum, and entries matching neither are dropped. Both
    // labels get samples, which read zero when no entry matched.
    for (const std::string label : {"main", "photo"}) {
      db::AttachmentPool::DatabaseStats sum;
      for (const auto& s : stats) {
        if (DatabaseLabel(s.name) != label) continue;
        sum.idle += s.idle;
        sum.in_use += s.in_use;
        sum.opened += s.opened;
        sum.lost += s.lost;
      }
      attachments.metric.push_back(Sample(static_cast<double>(sum.idle), {{"database", label}, {"state", "idle"}}));
      attachments.metric.push_back(Sample(static_cast<double>(sum.in_use), {{"database", label}, {"state", "in_use"}}));
      opened.metric.push_back(Count(static_cast<double>(sum.opened), {{"database", label}}));
      lost.metric.push_back(Count(static_cast<double>(sum.lost), {{"database", label}}));
    }
    out.push_back(std::move(attachments));
    out.push_back(std::move(opened));
    out.push_back(std::move(lost));
    auto hits = Family("zentavo_db_statement_cache_hits_total",
                       "Statements found prepared on a warm attachment.", MetricType::Counter);
    hits.metric.push_back(Count(static_cast<double>(pool.StatementHits())));
    out.push_back(std::move(hits));
    auto misses = Family("zentavo_db_statement_cache_misses_total",
                         "Statements that had to be prepared on a pooled attachment.", MetricType::Counter);
    misses.metric.push_back(Count(static_cast<double>(pool.StatementMisses())));
    out.push_back(std::move(misses));

    // The limbo families appear only after SetLimboRecovery was given a non-null recovery.
    if (recovery) {
      auto resolved = Family("zentavo_db_limbo_resolved_total",
                             "Parts of photo commits left in limbo that the server's recovery committed or rolled "
                             "back, by database and outcome.",
                             MetricType::Counter);
      auto left = Family("zentavo_db_limbo_left",
                         "Transactions in limbo that the last recovery pass found and left: another program's, one "
                         "whose partner database did not answer, or a part without its description that the server "
                         "had not decided.",
                         MetricType::Gauge);
      // Each entry that Resolved reports gives a commit, a rollback and a left sample, labelled
      // with that entry's database.
      for (const auto& c : recovery->Resolved()) {
        resolved.metric.push_back(
            Count(static_cast<double>(c.committed), {{"database", c.label}, {"outcome", "commit"}}));
        resolved.metric.push_back(
            Count(static_cast<double>(c.rolled_back), {{"database", c.label}, {"outcome", "rollback"}}));
        left.metric.push_back(Sample(static_cast<double>(c.left), {{"database", c.label}}));
      }
      out.push_back(std::move(resolved));
      out.push_back(std::move(left));
      auto passes = Family("zentavo_db_limbo_recovery_passes_total",
                           "Limbo recovery passes that ran to the end (one at start, then one a minute).",
                           MetricType::Counter);
      passes.metric.push_back(Count(static_cast<double>(recovery->Passes())));
      out.push_back(std::move(passes));
    }

    // Check is called at every scrape and its result is not kept; without a watch,
    // zentavo_database_up is absent.
    if (watch_) {
      auto up = Family("zentavo_database_up",
                       "1 when the database answered a trivial query on a fresh attachment within a second.",
                       MetricType::Gauge);
      for (const auto& state : watch_->Check()) up.metric.push_back(Sample(state.up ? 1 : 0, {{"database", state.label}}));
      out.push_back(std::move(up));
    }
  }

  void AddLogins(std::vector<MetricFamily>& out) const {
    // Each login family appears only when its callback was set, and the callback is called at
    // scrape time.
    if (failed_logins) {
      auto failed = Family("zentavo_login_failures_total", "Logins refused for a wrong PIN or password.",
                           MetricType::Counter);
      failed.metric.push_back(Count(static_cast<double>(failed_logins())));
      out.push_back(std::move(failed));
    }
    if (throttled_logins) {
      auto throttled = Family("zentavo_login_throttled_total",
                              "Login requests answered 429 because their client, or all clients, failed too often.",
                              MetricType::Counter);
      throttled.metric.push_back(Count(static_cast<double>(throttled_logins())));
      out.push_back(std::move(throttled));
    }
  }

  const HttpFront& server_;
  DatabaseWatch* watch_;
};

// The registry holds only the build-info gauge, labelled with the version and set once to 1; every
// other family comes from the collector at scrape time.
ServerMetrics::ServerMetrics(const HttpFront& server, std::string version, DatabaseWatch* watch)
    : registry_(std::make_shared<prometheus::Registry>()), collector_(std::make_unique<Collector>(server, watch)) {
  prometheus::BuildGauge()
      .Name("zentavo_build_info")
      .Help("The server's version; always 1.")
      .Register(*registry_)
      .Add({{"version", std::move(version)}})
      .Set(1);
}

ServerMetrics::~ServerMetrics() = default;

// Either function may be empty, and an empty one leaves its family out.
void ServerMetrics::SetLoginCounters(std::function<uint64_t()> failed, std::function<uint64_t()> throttled) {
  collector_->failed_logins = std::move(failed);
  collector_->throttled_logins = std::move(throttled);
}

// Only the pointer is stored; a null pointer leaves the limbo families out, and the recovery is
// read at each later scrape.
void ServerMetrics::SetLimboRecovery(const db::LimboRecovery* recovery) { collector_->recovery = recovery; }

std::string ServerMetrics::Text() const {
  // The registry's families come first, then the collector's, and all are serialized in one pass.
  std::vector<MetricFamily> families = registry_->Collect();
  for (auto& f : collector_->Collect()) families.push_back(std::move(f));
  std::ostringstream out;
  prometheus::TextSerializer().Serialize(out, families);
  return out.str();
}

}  // namespace zentavo
