// The event command and the inspection command: the mobile application creates events, moves
// them through their workflows and completes inspections. Each command is one unit: it locks the
// event it changes as its first statement, its statements commit together at the end, and a
// failing one leaves the command (status 500 with the database's message) with everything rolled
// back as the connection closes. Other instances of the server and the desktop product write the
// same rows: the lock makes their changes and this command's follow one another.
#include <string>

#include "commands/command.h"
#include "common/date_time.h"
#include "events/event_changes.h"
#include "events/event_store.h"
#include "server/unit_of_work.h"
#include "server/request_args.h"

namespace zentavo {
namespace {

constexpr const char* kNoEvent = "no event with this key";
// P_STATUS of an inspection recorded as done.
constexpr int kInspectionDone = 2;

HttpResponse EventCommand(const CommandCall& call) {
  HttpResponse response = CommandAnswer();
  const boost::json::value& args = call.args;
  const EvCommandArgs a = ReadEvCommandArgs(args);

  TZELServer_dbc& dbc = call.work.Main();
  const double now = Now();
  if (a.q0 == 0) {
    CreateEvent(a, *dbc.q, now);
  } else if (ChangesEvents(a.q11)) {
    // A change of an existing event: nothing is written for a key that names no event.
    TZENTAVO_EVFHRec_sv ev;
    if (!LoadEvent(ev, *dbc.ds, a.q0)) {
      AnswerNotFound(response, kNoEvent);
      return response;
    }
    ChangeEvent(ev, a, *dbc.q, now);
  }

  response.body = "{ok:200}";
  response.status = 200;
  return response;
}

HttpResponse InspectionCommand(const CommandCall& call) {
  HttpResponse response = CommandAnswer();
  const boost::json::value& args = call.args;
  const int32_t key = ArgInt(args, "q0");
  const std::string result1 = ArgText(args, "q1");
  const std::string result2 = ArgText(args, "q2");
  const int32_t user = ArgInt(args, "q3");

  TZELServer_dbc& dbc = call.work.Main();
  db::Query& q = *dbc.q;
  TZENTAVO_EVFHRec_sv ev;
  if (!LoadEvent(ev, *dbc.ds, key)) {
    AnswerNotFound(response, kNoEvent);
    return response;
  }
  // Done already (a repeated request, or two devices at once; the row lock orders them): the
  // first completion stands and its next inspection is the only one.
  if (ev.p_status == kInspectionDone) {
    response.status = 200;
    return response;
  }
  const double today = Today();

  ev.gorder = kOrderInspectionDone;
  ev.txt2 = result2;
  ev.txt3 = result1;
  ev.ok = true;
  ev.p_status = kInspectionDone;
  ev.timeE = today;
  ev.pr_odpow_id = user;
  ev.pr_dodal_id = user;
  UpdateEvent(ev, q, key, false);

  // A repeating inspection continues: the next one is due p_count days after today, not after
  // the date this one was due.
  if (ev.p_cm && ev.p_count != 0) {
    ev.gorder = kOrderNextInspection;
    ev.txt2.clear();
    ev.txt3.clear();
    ev.ok = false;
    ev.p_status = 0;
    ev.pr_odpow_id = 0;
    ev.pr_dodal_id = 0;
    ev.timeA = today + ev.p_count;
    ev.timeE = 0;
    InsertEvent(ev, q);
  }
  response.status = 200;
  return response;
}

}  // namespace

//   "/ev_command"    creates an event (q0 0) or changes event q0, by mode q11: a request (3),
//                    failure (0, 4), job (1, 5) or mode-2 event (2); answers {ok:200}; a q0 that
//                    names no event answers 404 and writes nothing
//   "/insp_command"  completes inspection q0 (texts q1, q2, user q3) and schedules the next one
//                    of a repeating inspection; answers 200 with an empty body, 404 for a q0 that
//                    names no event
std::vector<Command> EventCommands() {
  return {
      {.path = "/insp_command", .writes = kWrites, .counter = nullptr, .handler = InspectionCommand,
       .args = ArgsRule::write, .acting_user = "q3", .web_action = "inspection"},
      {.path = "/ev_command", .writes = kWrites, .counter = &TSHCount::cmd, .handler = EventCommand,
       .args = ArgsRule::write, .acting_user = "q10", .web_action = "report/change"},
  };
}

}  // namespace zentavo
