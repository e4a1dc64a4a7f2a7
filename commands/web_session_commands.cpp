// The web front end's session: what it may do, its logout, and the display links it makes.
//
//   "/web_rights"     what the session of the request's token may do ([web] rights); 401 without
//                     a valid token
//   "/web_logout"     (POST only) ends the session of the request's token, on every instance
//   "/display_token"  a display token (server/web_session.h) made by the session of the request's
//                     token, for a screen that nobody logs in to; 401 without a session
#include <boost/json/object.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "commands/command.h"
#include "server/json_writer.h"
#include "server/live_sessions.h"
#include "server/request_gate.h"
#include "server/stream_holders.h"
#include "server/web_session.h"

namespace zentavo {
namespace {

HttpResponse WebRightsCommand(const CommandCall& call) {
  HttpResponse response = CommandAnswer();
  // The gate has refused a token that is not valid; one that is missing is refused here.
  const auto session = Sessions().Verify(BearerToken(call.request.authorization));
  if (!session) {
    RefuseWithoutSession(response);
    return response;
  }
  response.body = Gatekeeper().Rights().Answer(session->rights);
  response.status = 200;
  return response;
}

HttpResponse WebLogout(const CommandCall& call) {
  HttpResponse response = CommandAnswer();
  // The gate has taken only a token that stands.
  const std::string_view token = BearerToken(call.request.authorization);
  const std::optional<WebSession> session = Sessions().Verify(token);
  if (!session) {
    response.status = 401;
    return response;
  }
  call.server.live_sessions.End(call.work.Main(), *session, token);
  // Its live streams end with it, here at once (other instances' at their next review).
  const std::string holder = StreamHolders::HolderOf(token);
  call.server.stream_holders.Forget(holder);
  call.server.close_streams(holder);
  boost::json::object answer;
  answer["ended"] = true;
  response.body = WriteJson(answer);
  response.status = 200;
  return response;
}

HttpResponse DisplayToken(const CommandCall& call) {
  HttpResponse response = CommandAnswer();
  const auto session = Sessions().Verify(BearerToken(call.request.authorization));
  if (!session) {
    RefuseWithoutSession(response);
    return response;
  }
  boost::json::object answer;
  answer["display"] = Sessions().IssueDisplay(session->user, session->rights);
  response.body = WriteJson(answer);
  response.headers.emplace_back("Cache-Control", "no-store");
  response.status = 200;
  return response;
}

}  // namespace

std::vector<Command> WebSessionCommands() {
  return {
      // Reads only the session's token.
      {.path = "/web_rights", .writes = kRead, .counter = nullptr, .handler = WebRightsCommand,
       .databases = kNoDatabase},
      // Writes the ended token's row and tells this listener's sessions at once. A logout changes
      // what a token may do: never by a GET that a link or a prefetch could send.
      {.path = "/web_logout", .writes = kWrites, .counter = nullptr, .handler = WebLogout, .post_only = true,
       .session_only = true},
      {.path = "/display_token", .writes = kRead, .counter = nullptr, .handler = DisplayToken,
       .databases = kNoDatabase},
  };
}

}  // namespace zentavo
