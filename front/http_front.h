// HttpFront: the server's HTTP front end. It owns the listener, counts every request, tests the
// second path segment against the command table (commands/registry.h) and runs the matching
// command (front/command_runner.h) in a unit of work of its own (server/unit_of_work.h): the
// dispatcher opens it from the command's row, the handler runs its statements there, and the
// dispatcher commits it, or runs the whole command again where the error allows (an exception
// that remains becomes status 500 with its message). A path that names no command is answered
// from the static root folder (front/static_site.h); nothing outside that folder is ever served.
//
// A command's row is all that is known about it: the listener asks it, as soon as a request's head
// has arrived, for the request's route (the commands that write go to the listener's write lane,
// so that a write waiting for a row lock never holds a worker that reads need; the row also bounds
// the body); the request gate asks it whether the command writes and which argument names its
// acting user; the unit of work, which databases it opens and how.
//
// Life: construct (DataModuleCreate), ServerStart after the start delay, ServerStop on close,
// destroy (DataModuleDestroy). Rows and limits are set only while the listener is inactive.
//
// For the people who run the server the dispatcher also keeps, per row of the table (and for the
// static files, and for requests refused before either), answers by status, a latency histogram
// and database errors (RequestStats), and tells an observer of every answer with status 500.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commands/command.h"
#include "front/change_watch.h"
#include "front/command_runner.h"
#include "front/request_stats.h"
#include "front/static_site.h"
#include "http/http_request.h"
#include "http/http_server.h"
#include "server/live_sessions.h"
#include "server/stream_holders.h"
#include "server/stream_tickets.h"

namespace zentavo {

class HttpFront {
 public:
  HttpFront();   // DataModuleCreate
  ~HttpFront();  // DataModuleDestroy
  HttpFront(const HttpFront&) = delete;
  HttpFront& operator=(const HttpFront&) = delete;

  // Serves static files from `aRoot` and listens on `port` (0: the system picks a free one) of
  // the local address `bind`. A port or address that cannot be bound leaves the listener
  // inactive without an error; see Active() and StartError().
  void ServerStart(int port, const std::string& aRoot, const std::string& bind = "0.0.0.0");
  // Why the last ServerStart left the listener inactive ("Address already in use"); "" after a
  // start that succeeded.
  const std::string& StartError() const { return start_error_; }
  // Stops accepting at once, lets the requests already in the dispatcher finish (for a few
  // seconds at most) and drops every other connection.
  void ServerStop();
  bool Active() const { return http_.Active(); }
  uint16_t Port() const { return http_.Port(); }
  void SetLimits(const HttpLimits& limits) { http_.SetLimits(limits); }
  // `[http] idempotency_days`: how long a write's idempotency key is kept (set before the start).
  void SetIdempotencyDays(int days) { runner_.SetIdempotencyDays(days); }
  // Whether the web sessions' tokens still stand (logouts, users deactivated or with other rights).
  LiveSessions& LiveWebSessions() { return live_sessions_; }
  // After ServerStop: true when a handler outlived the shutdown grace and still runs.
  bool HandlersLeftRunning() const { return http_.Abandoned(); }
  // Connections closed at once because the connection cap was reached; only grows.
  uint64_t RefusedConnections() const { return http_.Refused(); }
  uint32_t ConnectionCap() const { return http_.ConnectionCap(); }
  // Request body bytes held now, and requests waiting for a worker (reads) or their turn (writes).
  uint64_t BufferedBytes() const { return http_.BufferedBytes(); }
  uint32_t ReadQueueDepth() const { return http_.ReadQueueDepth(); }
  uint32_t WriteQueueDepth() const { return http_.WriteQueueDepth(); }
  // Clients that the listener counts connections or body bytes of now (HttpServer::ClientsHolding).
  size_t ClientsHolding() const { return http_.ClientsHolding(); }

  // Adds a row after the built-in ones.
  void AddCommand(Command command);
  const std::vector<Command>& Commands() const { return commands_; }

  // An answer with status 500, as the observer is told of it (on the worker that made it).
  struct ServerError {
    std::string_view peer;
    std::string_view command;  // the row's name without "/", "static" or "other"
    int status = 500;
    std::string_view message;  // the error's text (the answer's body)
    bool database = false;     // the error came from the database layer
  };
  using ErrorObserver = std::function<void(const ServerError&)>;
  // Set before the start; must be thread-safe.
  void SetErrorObserver(ErrorObserver observer) { error_observer_ = std::move(observer); }
  // Handed to the listener: one call per answer, for an access log. Set before the start.
  void SetAnswerLog(HttpServer::AnswerLog log) { http_.SetAnswerLog(std::move(log)); }

  // What was counted: per row of Commands() (same index), static files, and requests answered
  // before either (the crash-test switch).
  const RequestStats& StatsOf(size_t row) const { return stats_[row]; }
  const RequestStats& StaticStats() const { return static_stats_; }
  const RequestStats& OtherStats() const { return other_stats_; }
  // Requests in the dispatcher now.
  uint32_t InDispatcher() const { return in_dispatcher_.load(std::memory_order_relaxed); }
  const HttpStats& ListenerStats() const { return http_.Stats(); }

  // True when `document` (a decoded URL path) names `command`: the first path segment is
  // ignored and the command must be the second and last one ("/x/test" names /test).
  static bool IsCommand(std::string_view document, std::string_view command);

  // The dispatcher; runs on a worker thread, for a write on the write lane's runner, and for an
  // inline route (a static file, a command answered inline) on the connection's I/O thread.
  void HTTPServerCommandGet(HttpResponse& response, const HttpRequest& request);
  // The route of a request for `document` (a decoded URL path): its lane and body limit.
  HttpRoute Route(std::string_view document) const;

  const std::string& Root() const { return root_; }

  // The live changes (/events_stream): streams open now, and the instance's one change watch.
  size_t OpenStreams() const { return http_.OpenStreams(); }
  const ChangeWatch& Watch() const { return watch_; }
  const StreamTickets& Tickets() const { return tickets_; }
  // Closes the streams whose session or display link no longer stands; the change watch runs it
  // every SetStreamReviewEvery (a minute, as sessions are checked) while streams are open.
  void ReviewStreamHolders();
  // Set before the start (tests shorten it).
  void SetStreamReviewEvery(std::chrono::milliseconds every);

  TSHCount CT;

 private:
  const Command* Find(std::string_view document) const;

  std::vector<Command> commands_;
  std::deque<RequestStats> stats_;  // one per row of commands_
  RequestStats static_stats_;
  RequestStats other_stats_;
  std::atomic<uint32_t> in_dispatcher_{0};
  ErrorObserver error_observer_;
  std::string root_;
  std::string start_error_;
  StaticSite static_site_;
  HttpServer http_;
  ChangeWatch watch_;  // after the listener it broadcasts to
  StreamTickets tickets_;
  LiveSessions live_sessions_;
  StreamHolders stream_holders_;
  CommandContext context_;  // after the parts it names
  CommandRunner runner_;
};

}  // namespace zentavo
