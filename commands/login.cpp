// The logins: the mobile application's ("/zel_login_a") and the web front end's ("/web_login").
//
//   "/zel_login_a"  logs a user in by PIN or password and answers identity, profile and rights;
//                   keeps no state and writes nothing
//   "/web_login"    (POST only) the same login for the web front end, whose answer also carries a
//                   session token ("token", "expires"); the login is not remembered for the
//                   writes of the mobile protocol
#include <boost/json/object.hpp>

#include <chrono>
#include <string>

#include "commands/command.h"
#include "common/base64.h"
#include "common/codepage.h"
#include "common/my_str.h"
#include "server/json_writer.h"
#include "server/login_guard.h"
#include "server/request_args.h"
#include "server/request_gate.h"
#include "server/server_identity.h"
#include "server/user_rights.h"
#include "server/web_session.h"

namespace zentavo {
namespace {

const std::string kNoRights(30, '0');  // u1..u30

// The application cannot tell a short numeric password from a PIN, so one to five digits are
// always a PIN.
bool IsPin(const std::string& text) { return TmyStr::StrIsAlpha(text) && text.size() < 6; }

void Answer(HttpResponse& response, const boost::json::object& answer) {
  response.body = WriteJson(answer);
  response.status = 200;
}

HttpResponse Login(const CommandCall& call, bool web) {
  HttpResponse response = CommandAnswer();
  // An address that keeps guessing is turned away before anything is opened; an attempt counts
  // from here, so that parallel guesses cannot all pass this test.
  const std::string client = Gatekeeper().ClientAddress(call.request);
  LoginAttempt attempt(Logins(), client);
  if (const int64_t wait = attempt.Admit(); wait > 0) {
    response.status = 429;
    response.headers.emplace_back("Retry-After", std::to_string(wait));
    return response;
  }
  // The application Base64-encodes the bytes of the PIN or password in the machine's code page.
  const std::string secret =
      FromSystemCodePage(Base64Decode(ToSystemCodePage(ArgText(call.args, "token"))));

  boost::json::object answer;
  answer["key"] = ThisServer().LoginKey();
  // The database ignores trailing blanks when it compares texts: a blank secret would match every
  // empty password, so it logs nobody in.
  if (secret.find_first_not_of(' ') == std::string::npos) {
    if (!secret.empty()) attempt.Failed();
    answer["id"] = 0;
    answer["user"] = "";
    answer["uprs"] = kNoRights;
    Answer(response, answer);
    return response;
  }

  TZELServer_dbc& dbc = call.work.Main();
  db::Query& q = *dbc.q;
  if (IsPin(secret)) {
    q.SetSQL("select * from KP_USERS where ( (uc4<>0) and ( uc4=:pin ) )  and  status=0");
    q.ParamByName("pin").AsInteger(StrToIntDef(secret, 0));
  } else {
    // A mark after both sides makes trailing blanks count: "abc " must not match "abc". Letter
    // case is still the database's rule; an empty password matches nothing.
    q.SetSQL(
        "select * from KP_USERS where ( (pass<>'' and upper(pass||'|') = upper(:haslo)) or "
        "(passa<>'' and upper(passa||'|')=upper(:haslo)) )  and  status=0");
    q.ParamByName("haslo").AsString(secret + "|");
  }
  q.ExecQuery();

  // Only the first user found counts; no user reads as all columns NULL.
  if (q.Eof()) {
    attempt.Failed();
    answer["id"] = 0;
    answer["user"] = " ";
    answer["prof"] = 1;
    answer["uprs"] = kNoRights;
  } else {
    const int32_t id = q.FieldByName("id").AsInteger();
    const std::string rights = UserRightsFlags(q);
    // A web login leaves the address unmarked: a browser's login must never let the mobile
    // protocol's writes of that address pass.
    attempt.Succeeded(id, false);
    if (!web) Gatekeeper().LoginSucceeded(client, id);
    answer["id"] = id;
    answer["user"] = q.FieldByName("nazwisko").AsString() + " " + q.FieldByName("imie").AsString();
    answer["prof"] = int64_t{q.FieldByName("profil").AsInteger()} + 1;
    answer["uprs"] = rights;
    if (web) {
      const auto now = WebSessions::SystemClock::now();
      answer["token"] = Sessions().Issue(id, rights, now);
      answer["expires"] = std::chrono::duration_cast<std::chrono::seconds>(
                              (now + Sessions().Settings().session_hours).time_since_epoch())
                              .count();
    }
  }
  Answer(response, answer);
  return response;
}

HttpResponse MobileLogin(const CommandCall& call) { return Login(call, false); }

HttpResponse WebLogin(const CommandCall& call) {
  // A POST whose address carries arguments too would take them, and its address is logged.
  if (!call.request.query.empty()) {
    HttpResponse response = CommandAnswer();
    response.status = 400;
    return response;
  }
  return Login(call, true);
}

}  // namespace

std::vector<Command> LoginCommands() {
  return {
      {.path = "/zel_login_a", .writes = kRead, .counter = nullptr, .handler = MobileLogin, .args = ArgsRule::json},
      // The PIN travels in the body, never in an address that proxies log and browsers keep.
      {.path = "/web_login", .writes = kRead, .counter = nullptr, .handler = WebLogin, .args = ArgsRule::json,
       .post_only = true},
  };
}

}  // namespace zentavo
