// Every command that writes is gated as a write from its row: refused to foreign pages and, with
// require_login, to clients without a login; a row whose acting-user argument is missing or wrong
// would let a web session act as someone else.
#include <gtest/gtest.h>

#include "front/http_front.h"
#include "http/request_params.h"
#include "server/request_args.h"
#include "server/request_gate.h"
#include "server/web_rights.h"

namespace zentavo {
namespace {

TEST(CommandGate, EveryWriteOfTheTableIsGated) {
  HttpFront server;
  int writes = 0;
  for (const auto& command : server.Commands()) {
    SCOPED_TRACE(command.path);
    if (!command.writes) continue;
    const GatedCommand gated{true, command.acting_user, command.web_action, command.session_only};
    // Ending one's own session needs no right; every other write is one that rights can restrict.
    EXPECT_EQ(WebRights::ActionOf(command.web_action, nullptr).has_value(), command.path != "/web_logout")
        << "a write that [web] rights can restrict";
    ++writes;
    // Refused as a write: sent by a foreign page, and, with require_login, without a login; a
    // command of the session alone, without a token, as a session that is not valid.
    const int refused = command.session_only ? 401 : 403;
    GateSettings settings;
    settings.hosts = {"*"};
    settings.require_login = true;
    RequestGate gate;
    gate.Configure(settings);
    HttpRequest request;
    request.host = "srv";
    request.query = command.acting_user.empty() ? "{}" : "{\"" + command.acting_user + "\":7}";
    request.params = RequestParamLines("GET", "", "", request.query);
    const auto args = ReadArgs(request);
    EXPECT_EQ(gate.Check(&gated, request, &*args), refused) << "nobody logged in";
    request.referer = "http://evil.example/";
    EXPECT_EQ(gate.Check(&gated, request, &*args), refused) << "a foreign page";
  }
  EXPECT_EQ(writes, 9);
}

// A command answered on an I/O thread holds up every connection of that thread while it runs.
TEST(CommandGate, OnlyCommandsThatNeitherWriteNorOpenADatabaseAreAnsweredInline) {
  HttpFront server;
  for (const auto& command : server.Commands()) {
    SCOPED_TRACE(command.path);
    if (!command.answered_inline) continue;
    EXPECT_FALSE(command.writes);
    EXPECT_EQ(command.databases, 0u) << "opens no database";
    EXPECT_EQ(server.Route("/x" + command.path).lane, HttpRoute::Lane::kInline);
  }
  EXPECT_EQ(server.Route("/x/get_asset_list").lane, HttpRoute::Lane::kRead);
}

}  // namespace
}  // namespace zentavo
