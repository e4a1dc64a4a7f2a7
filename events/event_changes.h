// What the event command does to events, shared by the mobile application's command
// (commands/event_commands.cpp) and the web front end's commands that name what they change
// (commands/web_event_commands.cpp), so that both move events through the same rules.
#pragma once

#include <boost/json/value.hpp>
#include <cstdint>
#include <string>

#include "events/event_store.h"

namespace zentavo {

namespace db {
class Query;
}

// The event command's arguments.
struct EvCommandArgs {
  int32_t q0;   // event key; 0 = a new event
  int32_t q1;   // new mode of a request
  int32_t q10;  // acting user
  int32_t q11;  // event mode: chooses the case
  int32_t q12;  // new state
  int32_t q13, q14, q15;  // request values
  std::string q16;        // request text
  int32_t q17;            // machine of a new event
  std::string q20, q21;   // title and description
};
EvCommandArgs ReadEvCommandArgs(const boost::json::value& args);

// Inserts the new event that `a` describes (a request, failure, job or mode-2 event, by q11);
// its key, or 0 when q11 is a mode the command creates nothing of.
int CreateEvent(const EvCommandArgs& a, db::Query& q, double now);
// Whether the command changes existing events of `mode`.
bool ChangesEvents(int mode);
// Writes `a` over event `ev` (loaded, and so locked, by LoadEvent): its texts, its state (and a
// request's new mode), the times the move stamps, and a history entry for a new state or title.
void ChangeEvent(TZENTAVO_EVFHRec_sv& ev, const EvCommandArgs& a, db::Query& q, double now);

}  // namespace zentavo
