// What the event command does to events (events/event_changes.h): the rules that move an event
// through its workflow, shared by the mobile application's command and the web front end's.
#include "events/event_changes.h"

#include "events/event_store.h"
#include "server/request_args.h"

namespace zentavo {
namespace {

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

}  // namespace zentavo
