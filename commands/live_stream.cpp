// The live changes of the web front end: a stream of server-sent events (front/change_watch.h),
// opened with a single-use ticket (server/stream_tickets.h) of this listener.
//
//   "/stream_ticket"  a ticket for one stream, for the session of the request's token, or for the
//                     display token in its arguments ({"display":"..."}) when it carries no token;
//                     401 for neither, 503 when too many tickets are outstanding
//   "/events_stream"  opens the stream for the ticket its arguments carry ({"ticket":"..."}); 401
//                     without a valid one
#include <boost/json/object.hpp>

#include <optional>
#include <string>
#include <utility>

#include "commands/command.h"
#include "server/json_writer.h"
#include "server/live_sessions.h"
#include "server/request_args.h"
#include "server/stream_holders.h"
#include "server/stream_tickets.h"
#include "server/web_session.h"

namespace zentavo {
namespace {

HttpResponse EventsStream(const CommandCall& call) {
  HttpResponse response = CommandAnswer();
  // A stream holds a connection for as long as its page is open: only for a session (or a
  // display) that asked for it a moment ago. The ticket travels in the address, which the access
  // log never writes (it leaves the query out). Arguments that are not JSON carry no ticket.
  std::optional<std::string> holder = call.server.tickets.Take(ArgText(call.args, "ticket"));
  if (!holder) {
    RefuseWithoutSession(response);
    return response;
  }
  // It ends with the session or display link it was opened for.
  response.stream_holder = std::move(*holder);
  response.content_type = "text/event-stream; charset=utf-8";
  response.headers.emplace_back("Cache-Control", "no-store");
  // A proxy in front (nginx) passes each event on at once instead of buffering the answer.
  response.headers.emplace_back("X-Accel-Buffering", "no");
  response.event_stream = true;
  // A browser that lost the stream asks again after two seconds.
  response.body = "retry: 2000\n\n";
  call.server.wake_watch();
  return response;
}

HttpResponse StreamTicket(const CommandCall& call) {
  HttpResponse response = CommandAnswer();
  std::string holder;
  const std::string_view token = BearerToken(call.request.authorization);
  if (const auto session = Sessions().Verify(token)) {
    holder = StreamHolders::HolderOf(token);
    call.server.stream_holders.Remember(holder, *session, token);
  } else if (call.request.authorization.empty()) {
    // A display has no session to send as a header: its token comes in the arguments, which the
    // front end sends in the body.
    // It ends with its maker's sessions: read as one of his.
    const std::string display = ArgText(call.args, "display");
    const std::optional<WebSession> shown = Sessions().VerifyDisplay(display);
    if (shown && call.server.live_sessions.Live(*shown, display)) {
      holder = StreamHolders::HolderOf(display);
      call.server.stream_holders.Remember(holder, *shown, display);
    }
  }
  if (holder.empty()) {
    RefuseWithoutSession(response);
    return response;
  }
  const std::optional<std::string> ticket = call.server.tickets.Issue(holder);
  if (!ticket) {
    response.status = 503;
    response.headers.emplace_back("Retry-After", "10");
    return response;
  }
  boost::json::object answer;
  answer["ticket"] = *ticket;
  response.body = WriteJson(answer);
  response.headers.emplace_back("Cache-Control", "no-store");
  response.status = 200;
  return response;
}

}  // namespace

std::vector<Command> LiveStreamCommands() {
  return {
      {.path = "/events_stream", .writes = kRead, .counter = nullptr, .handler = EventsStream,
       .databases = kNoDatabase},
      {.path = "/stream_ticket", .writes = kRead, .counter = nullptr, .handler = StreamTicket,
       .databases = kNoDatabase},
  };
}

}  // namespace zentavo
