// Tzentavo_server: the server's HTTP front end. It owns the listener, counts every request, tests
// the second path segment against the command table and runs the matching command in a unit of
// work of its own (server/unit_of_work.h): the dispatcher opens it from the command's row, the
// handler runs its statements there, and the dispatcher commits it, or runs the whole command
// again where the error allows (an exception that remains becomes status 500 with its message).
// A path that names no command is answered from the static root folder; nothing outside that
// folder is ever served.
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
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "front/change_watch.h"
#include "front/request_stats.h"
#include "http/http_request.h"
#include "http/http_server.h"
#include "server/idempotency.h"
#include "server/live_sessions.h"
#include "server/static_files.h"
#include "server/stream_tickets.h"
#include "server/unit_of_work.h"

namespace zentavo {

// Request counters, written by the workers and read by the statistics timer. They only grow.
struct TSHCount {
  std::atomic<int32_t> get{0};     // requests that reached the dispatcher on a live connection
  std::atomic<int32_t> cmd{0};     // write commands dispatched
  std::atomic<int32_t> blow{0};    // requests of /test_blow
  std::atomic<int32_t> sqlcmd{0};  // kept for the statistics line; nothing counts it
  std::atomic<int32_t> sqlerr{0};  // kept for the statistics line; nothing counts it
  std::atomic<bool> test_crash{false};  // while set every request is refused with 404
};

// A command's handler: it answers the request, running its statements in the unit of work that
// the dispatcher hands it. One that takes no unit touches no database.
class CommandHandler {
 public:
  using Function = std::function<bool(HttpResponse&, const HttpRequest&, UnitOfWork&)>;
  CommandHandler() = default;
  template <class F>
    requires std::is_invocable_r_v<bool, F&, HttpResponse&, const HttpRequest&, UnitOfWork&>
  CommandHandler(F f) : run_(std::move(f)) {}  // NOLINT(google-explicit-constructor): rows read as data
  template <class F>
    requires std::is_invocable_r_v<bool, F&, HttpResponse&, const HttpRequest&>
  CommandHandler(F f)  // NOLINT(google-explicit-constructor)
      : run_([f = std::move(f)](HttpResponse& response, const HttpRequest& request, UnitOfWork&) mutable {
          return f(response, request);
        }) {}
  bool operator()(HttpResponse& response, const HttpRequest& request, UnitOfWork& work) const {
    return run_(response, request, work);
  }

 private:
  Function run_;
};

class Tzentavo_server {
 public:
  using Counter = std::atomic<int32_t> TSHCount::*;

  // One row of the command table: everything the server knows of a command.
  struct Command {
    std::string path;  // "/name": the request's second and last path segment, letter case ignored
    bool lock;         // the command writes: it runs in the write lane, in a read-write unit of
                       // work, and is gated as a write; a command without it only reads
    Counter counter;   // raised before the handler runs, or nullptr
    CommandHandler handler;
    // The largest body the command takes as stored; 0: the listener's small default
    // (HttpLimits::max_body). A larger one is read but not kept: the handler gets its first
    // max_body + 1 bytes, and refuses it.
    uint64_t max_body = 0;
    // The databases its unit of work opens (a write over both commits in two phases).
    PlantDatabases databases = kMainOnly;
    // Of a write: the argument that names its acting user ("" for none), which a web session's
    // user and require_login are checked against.
    std::string acting_user = {};
    // Of a write: the web front end's action it is, for [web] rights (WebRights::ActionOf).
    std::string web_action = {};
    // Answered on the connection's I/O thread, without the hand-off to a worker: only for a
    // command that opens no database and never waits. Its token is checked by signature and
    // expiry only, so that the database is never asked on that thread.
    bool answered_inline = false;
    // A command of the web front end's session only: 401 without a valid token.
    bool session_only = false;
  };

  Tzentavo_server();   // DataModuleCreate
  ~Tzentavo_server();  // DataModuleDestroy
  Tzentavo_server(const Tzentavo_server&) = delete;
  Tzentavo_server& operator=(const Tzentavo_server&) = delete;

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
  void SetIdempotencyDays(int days) { idempotency_days_ = days; }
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
  // ignored and the command must be the second and last one ("/x/test" names "/test").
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

  TSHCount CT;

 private:
  void ServeStaticFile(HttpResponse& response, const HttpRequest& request);
  // "/events_stream": opens a stream of server-sent events (see change_watch.h) for the ticket
  // its arguments carry ({"ticket":"..."}); 401 without a valid one.
  bool EventsStream(HttpResponse& response, const HttpRequest& request);
  // "/web_logout": ends the session of the request's token, on every instance.
  bool WebLogout(HttpResponse& response, const HttpRequest& request, UnitOfWork& work);
  // "/stream_ticket": a ticket for one stream, for the session of the request's token, or for
  // the display token in its arguments ({"display":"..."}) when it carries no token; 401 for
  // neither.
  bool StreamTicket(HttpResponse& response, const HttpRequest& request);
  // "/display_token": a display token (web_session.h) made by the session of the request's token,
  // for a screen that nobody logs in to; 401 without a session.
  bool DisplayToken(HttpResponse& response, const HttpRequest& request);
  // Runs the command in a unit of work and commits it; a write that met a conflict runs again
  // whole, and a read, or a write of which nothing was sent, that met a lost attachment runs once
  // more on a fresh one.
  void RunHandler(const Command& command, HttpResponse& response, const HttpRequest& request);
  // The answer a keyed write gets when an earlier request with its key has committed.
  static void AnswerAsBefore(std::string_view key, std::string_view fingerprint, HttpResponse& response);

  const Command* Find(std::string_view document) const;

  std::vector<Command> commands_;
  std::deque<RequestStats> stats_;  // one per row of commands_
  RequestStats static_stats_;
  RequestStats other_stats_;
  std::atomic<uint32_t> in_dispatcher_{0};
  ErrorObserver error_observer_;
  std::string root_;
  std::string start_error_;
  StaticRoot static_root_;
  HttpServer http_;
  ChangeWatch watch_;  // after the listener it broadcasts to
  StreamTickets tickets_;
  IdempotencyKeys idempotency_keys_;
  LiveSessions live_sessions_;
  int idempotency_days_ = IdempotencyKeys::kDefaultDays;
};

// A handler that calls `method` of the process-wide service object `service`.
template <class Service>
CommandHandler Of(Service& service, bool (Service::*method)(HttpResponse&, const HttpRequest&, UnitOfWork&)) {
  return [&service, method](HttpResponse& response, const HttpRequest& request, UnitOfWork& work) {
    return (service.*method)(response, request, work);
  };
}

}  // namespace zentavo
