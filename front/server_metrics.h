// ServerMetrics: the server's metrics in the Prometheus text format. Nothing is counted here: at
// each scrape the figures are read from where they are kept as plain atomics (the dispatcher's
// RequestStats, the listener's HttpStats, the attachment pool, the login guard, the limbo
// recovery), so that the
// request path never pays for the registry. Labels are few and bounded: the command names of the
// table, "static" and "other", statuses, the two databases; never a value from a request.
//
// Names follow the usual conventions: zentavo_* for the server's own, process_* as the client
// libraries write them, base units (seconds, bytes), _total for counters.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace prometheus {
class Registry;
}

namespace zentavo {

namespace db {
class LimboRecovery;
}
class HttpFront;
class DatabaseWatch;

class ServerMetrics {
 public:
  // `watch` (may be null) answers zentavo_database_up at each scrape.
  ServerMetrics(const HttpFront& server, std::string version, DatabaseWatch* watch);
  ~ServerMetrics();
  ServerMetrics(const ServerMetrics&) = delete;
  ServerMetrics& operator=(const ServerMetrics&) = delete;

  // Failed logins and throttled login answers, when the server counts them; both only grow.
  void SetLoginCounters(std::function<uint64_t()> failed, std::function<uint64_t()> throttled);
  // The limbo recovery whose counts are shown (may be null; it must outlive the metrics).
  void SetLimboRecovery(const db::LimboRecovery* recovery);

  // The text exposition of every metric now.
  std::string Text() const;

  static constexpr const char* kContentType = "text/plain; version=0.0.4; charset=utf-8";

 private:
  class Collector;
  std::shared_ptr<prometheus::Registry> registry_;
  std::unique_ptr<Collector> collector_;
};

}  // namespace zentavo
