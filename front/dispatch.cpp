// The dispatcher: from a request's path to its command's row (or the static root), through the
// gate, to the answer, with the counts that the operators see.
#include <boost/json/value.hpp>

#include <chrono>
#include <exception>
#include <optional>
#include <string>

#include "common/my_str.h"
#include "db/firebird.h"
#include "front/http_front.h"
#include "front/security_headers.h"
#include "server/request_args.h"
#include "server/request_gate.h"

namespace zentavo {
namespace {

// What follows the second "/" of the document ("" when there is none), behind a "/".
std::string CommandName(std::string_view document) {
  for (int i = 0; i < 2; ++i) {
    size_t slash = document.find('/');
    document = slash == std::string_view::npos ? std::string_view() : document.substr(slash + 1);
  }
  std::string name = "/";
  name += document;
  return name;
}

}  // namespace

bool HttpFront::IsCommand(std::string_view document, std::string_view command) {
  return SameText(CommandName(document), command);
}

const Command* HttpFront::Find(std::string_view document) const {
  const std::string name = CommandName(document);
  for (const auto& command : commands_) {
    if (SameText(name, command.path)) return &command;
  }
  return nullptr;
}

HttpRoute HttpFront::Route(std::string_view document) const {
  HttpRoute route;
  const Command* command = Find(document);
  // A static file is read from the local disk (mostly the page cache, or a 304 with no read at
  // all): answered on the connection's own thread, as are the commands marked for it.
  if (command == nullptr || command->answered_inline) route.lane = HttpRoute::Lane::kInline;
  if (command) {
    if (command->writes) route.lane = HttpRoute::Lane::kWrite;
    if (command->max_body > 0) {
      route.max_body = command->max_body;
      route.cut_larger_body = true;
    }
  }
  return route;
}

void HttpFront::HTTPServerCommandGet(HttpResponse& response, const HttpRequest& request) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point started = Clock::now();
  if (CT.test_crash) {
    response.body.clear();
    response.status = 404;
    other_stats_.Record(response.status, Clock::now() - started);
    return;
  }
  if (!request.Connected()) return;
  response.content_type = "text/html; charset=utf-8";
  response.content_disposition = "inline";
  CT.get.fetch_add(1);
  struct InDispatcher {
    std::atomic<uint32_t>& n;
    explicit InDispatcher(std::atomic<uint32_t>& count) : n(count) { n.fetch_add(1, std::memory_order_relaxed); }
    ~InDispatcher() { n.fetch_sub(1, std::memory_order_relaxed); }
  } in_dispatcher(in_dispatcher_);

  const Command* found = Find(request.document);
  RequestStats* stats = found ? &stats_[static_cast<size_t>(found - commands_.data())] : &static_stats_;
  bool database_error = false;
  // A request from a foreign host name, a command that a browser sends for another site, or a
  // write not tied to a login (when the site asks for that) does nothing.
  const GatedCommand gated{found && found->writes, found ? std::string_view(found->acting_user) : "",
                           found ? std::string_view(found->web_action) : "", found && found->session_only};
  try {
    // A command's arguments are read here, once: the gate and the handler take the same value.
    std::optional<boost::json::value> args;
    if (found) args = ReadArgs(request);
    // A token is checked against its user's row and the ended sessions, except on the I/O thread.
    LiveSessions* live = found && !found->answered_inline ? &live_sessions_ : nullptr;
    if (const int refusal = Gatekeeper().Check(found ? &gated : nullptr, request, args ? &*args : nullptr, live)) {
      response.status = refusal;
      // The web front end then returns to its login.
      if (refusal == 401) response.headers.emplace_back("WWW-Authenticate", "Bearer error=\"invalid_token\"");
    } else if (found) {
      if (found->counter != nullptr) (CT.*found->counter).fetch_add(1);
      runner_.Run(*found, request, args, context_, response);
    } else {
      static_site_.Serve(response, request);
    }
  } catch (const std::exception& e) {
    // What the listener would answer (500 with the message), made here so that it is counted.
    response.status = 500;
    response.body = e.what();
    response.file.Close();
    database_error = dynamic_cast<const db::Error*>(&e) != nullptr;
    if (database_error) stats->CountDbError();
  }
  if (found) {
    AddCommandHeaders(response, found->styled_fragment);
  } else {
    AddStaticHeaders(response);
  }
  stats->Record(response.status, Clock::now() - started);
  if (response.status == 500 && error_observer_) {
    const std::string_view command =
        found ? std::string_view(found->path).substr(1) : std::string_view("static");
    error_observer_(ServerError{request.peer, command, response.status, response.body, database_error});
  }
}

}  // namespace zentavo
