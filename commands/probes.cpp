// Commands that touch no database: the probes the mobile application and monitors send, and the
// server information.
//
//   "/test"       "teeeest": the server answers (on the connection's own thread)
//   "/test_blow"  "blow ok", counted apart
//   "/cmd"        "{}"
//   "/zel_si"     the server information (server/server_identity.h) as JSON
#include "commands/command.h"
#include "server/server_identity.h"

namespace zentavo {
namespace {

HttpResponse Text(const char* text) {
  HttpResponse response = CommandAnswer();
  response.body = text;
  return response;
}

HttpResponse Test(const CommandCall&) { return Text("teeeest"); }
HttpResponse TestBlow(const CommandCall&) { return Text("blow ok"); }
HttpResponse Cmd(const CommandCall&) { return Text("{}"); }

// Reads only what was set before the start.
HttpResponse ServerInformation(const CommandCall&) {
  HttpResponse response = CommandAnswer();
  response.body = ThisServer().info.Json();
  return response;
}

}  // namespace

std::vector<Command> ProbeCommands() {
  return {
      {.path = "/test", .writes = kRead, .counter = nullptr, .handler = Test, .databases = kNoDatabase,
       .answered_inline = true},
      {.path = "/test_blow", .writes = kRead, .counter = &TSHCount::blow, .handler = TestBlow,
       .databases = kNoDatabase},
      {.path = "/cmd", .writes = kRead, .counter = nullptr, .handler = Cmd, .databases = kNoDatabase},
      {.path = "/zel_si", .writes = kRead, .counter = nullptr, .handler = ServerInformation,
       .databases = kNoDatabase},
  };
}

}  // namespace zentavo
