// A command of the HTTP interface: its row (everything the server knows of it) and its handler.
//
// Each file of commands/ holds the rows of one command or of a small family, beside their
// handlers; commands/registry.cpp gathers the families into the table that the dispatcher
// (front/) reads. The dispatcher reads a request's arguments once (server/request_args.h): the
// gate decides on them, the row's ArgsRule refuses what the command does not take (400, empty
// body), and the handler gets the same value. It runs the handler in a unit of work opened from
// the row (server/unit_of_work.h) and commits it, or runs it again after a conflict; the handler
// only runs statements and returns its answer. A database error leaves the handler as an
// exception: the client gets status 500 with the database's message, never a partial answer.
#pragma once

#include <boost/json/value.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "http/http_request.h"
#include "server/request_args.h"
#include "server/unit_of_work.h"

namespace zentavo {

class LiveSessions;
class StreamHolders;
class StreamTickets;

// Request counters, written by the workers and read by the statistics timer. They only grow.
struct TSHCount {
  std::atomic<int32_t> get{0};     // requests that reached the dispatcher on a live connection
  std::atomic<int32_t> cmd{0};     // write commands dispatched
  std::atomic<int32_t> blow{0};    // requests of /test_blow
  std::atomic<int32_t> sqlcmd{0};  // kept for the statistics line; nothing counts it
  std::atomic<int32_t> sqlerr{0};  // kept for the statistics line; nothing counts it
  std::atomic<bool> test_crash{false};  // while set every request is refused with 404
};

// The parts of the server instance that the live streams' and the sessions' commands need, from
// the listener that runs them (one per listener, not per process).
struct CommandContext {
  StreamTickets& tickets;        // single-use tickets of the live streams
  LiveSessions& live_sessions;   // whether web sessions still stand; ends them
  std::function<void()> wake_watch;  // a stream has opened: the change watch looks at once
  StreamHolders& stream_holders;     // the sessions and display links that hold streams
  std::function<void(std::string_view holder)> close_streams;  // its session ended: so do they
};

// What a handler gets.
struct CommandCall {
  const boost::json::value& args;  // as the row's ArgsRule took them (null: none or unreadable)
  UnitOfWork& work;                // opened from the row; the dispatcher commits it
  const HttpRequest& request;      // the body, the peer, the method, the token, ...
  CommandContext& server;
};

// The answer a handler starts from: status 200, an inline HTML text (as the mobile application
// has always been answered), no body.
HttpResponse CommandAnswer();

// A command's handler: it answers from its arguments, running its statements in its unit of work.
using CommandHandler = std::function<HttpResponse(const CommandCall&)>;

// One row of the command table: everything the server knows of a command.
struct Command {
  using Counter = std::atomic<int32_t> TSHCount::*;

  std::string path;  // "/name": the request's second and last path segment, letter case ignored
  bool writes;       // the command writes: it runs in the write lane, in a read-write unit of
                     // work, and is gated as a write; a command without it only reads
  Counter counter;   // raised before the handler runs, or nullptr
  CommandHandler handler;
  // The largest body the command takes as stored; 0: the listener's small default
  // (HttpLimits::max_body). A larger one is read but not kept: the handler gets its first
  // max_body + 1 bytes, and refuses it.
  uint64_t max_body = 0;
  // The databases its unit of work opens (a write over both commits in two phases).
  PlantDatabases databases = kMainOnly;
  // The arguments it takes; others are answered 400 with an empty body, before the handler.
  ArgsRule args = ArgsRule::none;
  // Taken by POST only (405 with "Allow: POST" otherwise): what changes a session, or carries a
  // secret that must not stand in an address.
  bool post_only = false;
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
  // Its answer is an HTML fragment that may take the front end's styles, fonts and pictures when
  // it is opened on its own (its Content-Security-Policy allows them); other answers take none.
  bool styled_fragment = false;
};

// Commands that write (kWrites, in the listener's write lane) and commands that only read (kRead)
// run side by side, each in its own unit of work on its own attachment: the database arbitrates
// between writes, of this instance and of every other program, by locking the rows they change.
constexpr bool kWrites = true;
constexpr bool kRead = false;
// The databases a command's unit of work opens, besides kMainOnly.
constexpr PlantDatabases kNoDatabase = 0;
constexpr PlantDatabases kPhotosAndMain = PlantDatabase::photos | PlantDatabase::main;
constexpr PlantDatabases kPhotosOnly = static_cast<unsigned>(PlantDatabase::photos);

// Status 404 with `message` as a plain-text body: a write command named a row that does not
// exist, and nothing was written.
void AnswerNotFound(HttpResponse& response, std::string_view message);
// Status 401 asking for a session token: the command is a session's (or a display's) only.
void RefuseWithoutSession(HttpResponse& response);

}  // namespace zentavo
