// Every command that writes is one the request gate knows as a write, with the argument that names
// its acting user where it has one: a write missing there would skip require_login, the refusal
// of foreign pages and the web session's user check without a word.
#include <gtest/gtest.h>

#include "front/zentavo_server.h"
#include "http/request_params.h"
#include "server/request_gate.h"

namespace zentavo {
namespace {

TEST(CommandGate, EveryWriteOfTheTableIsGated) {
  Tzentavo_server server;
  int writes = 0;
  for (const auto& command : server.Commands()) {
    SCOPED_TRACE(command.path);
    const WriteCommand* gated = RequestGate::FindWrite(command.path);
    EXPECT_EQ(gated != nullptr, command.lock) << "a write is gated, a read is not";
    if (!command.lock) continue;
    ++writes;
    // Refused as a write: sent by a foreign page, and, with require_login, without a login.
    GateSettings settings;
    settings.hosts = {"*"};
    settings.require_login = true;
    RequestGate gate;
    gate.Configure(settings);
    HttpRequest request;
    request.host = "srv";
    request.query = gated->acting_user[0] ? std::string("{\"") + gated->acting_user + "\":7}" : "{}";
    request.params = RequestParamLines("GET", "", "", request.query);
    EXPECT_EQ(gate.Check(command.path, request), 403) << "nobody logged in";
    request.referer = "http://evil.example/";
    EXPECT_EQ(gate.Check(command.path, request), 403) << "a foreign page";
  }
  EXPECT_EQ(writes, 5);
}

}  // namespace
}  // namespace zentavo
