// The history of events (table EV_LOG) and the workflow state names that its entries quote.
//
// Failure events (modes 0 and 4) run through nine states, jobs (modes 1 and 5) through four. The
// names are stored in history entries, so they never change. A name is looked up by the low 8 bits
// of the state; states past the last one have the empty name.
//
// WriteEventLog writes one history entry, cutting the description to 2000 characters and the
// marker to 20 (characters, not bytes: a cut never splits a letter), so that an entry is never
// refused for its length.
#pragma once

#include <string>
#include <string_view>

#include "db/firebird.h"

namespace zentavo {

inline constexpr int kEventLogNameLength = 2000;
inline constexpr int kEventLogMarkerLength = 20;

std::string FailureStateName(int state);
std::string JobStateName(int state);

struct EventLogEntry {
  int id_ev = 0;        // the event
  double czas = 0;      // when the entry was written
  int id_user = 0;      // the user the change is booked to
  int typ = 0;          // kind of entry
  std::string_view name;  // description of the change
  std::string_view prx;   // short marker ("M[+]", "M[E]", "M[+FN]")
};

// Runs the history insert on `q` inside q's transaction (started when idle, not committed).
// Raises db::Error on failure; the caller decides whether a lost entry matters.
void WriteEventLog(db::Query& q, const EventLogEntry& entry);

}  // namespace zentavo
