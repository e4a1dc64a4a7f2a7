// The event command and the inspection command: the mobile application creates events, moves
// them through their workflows and completes inspections. Each command is one unit: it locks the
// event it changes as its first statement, its statements commit together at the end, and a
// failing one leaves the command (status 500 with the database's message) with everything rolled
// back as the connection closes. Other instances of the server and the desktop product write the
// same rows: the lock makes their changes and this command's follow one another.
#include <string>

#include "common/date_time.h"
#include "events/event_changes.h"
#include "events/event_store.h"
#include "events/servewr_data.h"
#include "server/unit_of_work.h"
#include "server/request_args.h"

namespace zentavo {
namespace {

constexpr const char* kNoEvent = "no event with this key";
// P_STATUS of an inspection recorded as done.
constexpr int kInspectionDone = 2;

// The fields every call sets; a new event also gets its users, time A and machine.
void Fill(TZENTAVO_EVFHRec_sv& ev, const EvCommandArgs& a, bool is_new, double now) {
  ev.mb = true;
  ev.mode = a.q11;
  ev.nazwa = a.q20;
  ev.txt1 = a.q21;
  if (!is_new) return;
  ev.pr_dodal_id = a.q10;
  ev.pr_odpow_id = a.q10;
  ev.timeA = now;
  ev.maszyna_id = a.q17;
}

// Time B when the work starts, time E when the final state is reached; a set time never moves.
void Stamp(TZENTAVO_EVFHRec_sv& ev, int32_t new_state, int final_state, double now) {
  if (new_state > 0 && ev.timeB == 0) ev.timeB = now;
  if (new_state == final_state && ev.timeE == 0) ev.timeE = now;
}

// Closed flag and ordering group of the workflow modes; other modes keep theirs.
void CloseRule(TZENTAVO_EVFHRec_sv& ev) {
  if (IsFailureMode(ev.mode)) {
    ev.ok = ev.state == 8;
    ev.gorder = ev.ok ? kOrderClosedFailure : kOrderOpenFailure;
  } else if (IsJobMode(ev.mode)) {
    ev.ok = ev.state == 3;
    ev.gorder = ev.ok ? kOrderClosedJob : kOrderOpenJob;
  }
}

// Moves the record to `new_state` of a workflow whose final state is `final_state`.
void MoveTo(TZENTAVO_EVFHRec_sv& ev, int32_t new_state, int final_state, double now) {
  Stamp(ev, new_state, final_state, now);
  ev.state = new_state;
  ev.ok = new_state == final_state;
  CloseRule(ev);
}

}  // namespace

EvCommandArgs ReadEvCommandArgs(const boost::json::value& args) {
  return {ArgInt(args, "q0"),  ArgInt(args, "q1"),  ArgInt(args, "q10"), ArgInt(args, "q11"),
          ArgInt(args, "q12"), ArgInt(args, "q13"), ArgInt(args, "q14"), ArgInt(args, "q15"),
          ArgText(args, "q16"), ArgInt(args, "q17"), ArgText(args, "q20"), ArgText(args, "q21")};
}

int CreateEvent(const EvCommandArgs& a, db::Query& q, double now) {
  const bool failure = IsFailureMode(a.q11);
  const bool job = IsJobMode(a.q11);
  TZENTAVO_EVFHRec_sv ev;
  // A new request, failure, job or mode-2 event.
  if (a.q11 == 3) {
    ClearEvent(ev);
    Fill(ev, a, true, now);
    ev.EX = static_cast<uint8_t>(a.q13);
    ev.EX_Time = now;
    ev.gorder = kOrderNew;
    ev.EX_IDP = a.q10;
    ev.ex_pp = a.q16;
    ev.ex_pr = static_cast<uint8_t>(a.q15);
    ev.ex_pw = static_cast<uint8_t>(a.q14);
    ev.txt3 = a.q21;
    return InsertEvent(ev, q);
  }
  if (failure || job) {
    ClearEvent(ev);
    Fill(ev, a, true, now);
    MoveTo(ev, a.q12, failure ? 8 : 3, now);
    return InsertEvent(ev, q);
  }
  if (a.q11 == 2) {
    ClearEvent(ev);
    Fill(ev, a, true, now);
    ev.state = 0;
    ev.ok = false;
    return InsertEvent(ev, q);
  }
  return 0;
}

bool ChangesEvents(int mode) { return mode == 3 || IsFailureMode(mode) || IsJobMode(mode) || mode == 2; }

void ChangeEvent(TZENTAVO_EVFHRec_sv& ev, const EvCommandArgs& a, db::Query& q, double now) {
  Fill(ev, a, false, now);
  if (a.q11 == 3) {
    // A request, possibly turned into an event of another mode; the end of work is stamped
    // only for state 8, whatever the new mode.
    ev.pr_odpow_id = a.q10;
    ev.mode = a.q1;
    MoveTo(ev, a.q12, 8, now);
    UpdateEvent(ev, q, a.q0, true);
  } else if (IsFailureMode(a.q11) || IsJobMode(a.q11)) {
    const int final_state = IsFailureMode(a.q11) ? 8 : 3;
    MoveTo(ev, a.q12, final_state, now);
    UpdateEvent(ev, q, a.q0, a.q12 == final_state);
  } else {
    ev.state = a.q12;
    ev.ok = a.q12 == 1;
    UpdateEvent(ev, q, a.q0, false);
  }
}

bool TZENTAVO_Servewr_data::ev_command(HttpResponse& response, const HttpRequest& request, UnitOfWork& work) {
  const auto args = ReadWriteArgsOrReject(response, request);
  if (!args) return false;
  const EvCommandArgs a = ReadEvCommandArgs(*args);

  TZELServer_dbc& dbc = work.Main();
  const double now = Now();
  if (a.q0 == 0) {
    CreateEvent(a, *dbc.q, now);
  } else if (ChangesEvents(a.q11)) {
    // A change of an existing event: nothing is written for a key that names no event.
    TZENTAVO_EVFHRec_sv ev;
    if (!LoadEvent(ev, *dbc.ds, a.q0)) {
      AnswerNotFound(response, kNoEvent);
      return false;
    }
    ChangeEvent(ev, a, *dbc.q, now);
  }

  response.body = "{ok:200}";
  response.status = 200;
  return true;
}

bool TZENTAVO_Servewr_data::insp_command(HttpResponse& response, const HttpRequest& request, UnitOfWork& work) {
  const auto args = ReadWriteArgsOrReject(response, request);
  if (!args) return false;
  const int32_t key = ArgInt(*args, "q0");
  const std::string result1 = ArgText(*args, "q1");
  const std::string result2 = ArgText(*args, "q2");
  const int32_t user = ArgInt(*args, "q3");

  TZELServer_dbc& dbc = work.Main();
  db::Query& q = *dbc.q;
  TZENTAVO_EVFHRec_sv ev;
  if (!LoadEvent(ev, *dbc.ds, key)) {
    AnswerNotFound(response, kNoEvent);
    return false;
  }
  // Done already (a repeated request, or two devices at once; the row lock orders them): the
  // first completion stands and its next inspection is the only one.
  if (ev.p_status == kInspectionDone) {
    response.status = 200;
    return true;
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
  return true;
}

}  // namespace zentavo
