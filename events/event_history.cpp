/*
 * Turns failure and job state numbers into their display names and appends one row per call to
 * EV_LOG. WriteEventLog rebuilds its statement on the query it is given, so that query is closed
 * and cleared first, and the texts are cut to the column lengths before binding.
 */
#include "events/event_history.h"

#include <array>

#include "common/my_str.h"

namespace zentavo {

namespace {

constexpr std::array<const char*, 9> kFailureStates = {
    "Zgłoszono",          "Oczekiwanie na dostęp",  "Diagnostyka / Naprawa",
    "Zawieszone",         "Oczekiwanie na części",  "Oczekiwanie na serwis",
    "Oczekiwanie na testy", "Testy",                "Zakończono"};

constexpr std::array<const char*, 4> kJobStates = {"Zgłoszono", "Przygotowanie", "W realizacji",
                                                   "Zakończono"};

template <size_t N>
std::string StateName(const std::array<const char*, N>& names, int state) {
  // Only the low byte of the state counts. State 264 (0x108) reads as 8, the last failure name,
  // while -1 becomes 255 and gives an empty string, as does any index past the table.
  const unsigned index = static_cast<unsigned>(state) & 0xFFu;
  return index < N ? names[index] : "";
}

}  // namespace

std::string FailureStateName(int state) { return StateName(kFailureStates, state); }
std::string JobStateName(int state) { return StateName(kJobStates, state); }

void WriteEventLog(db::Query& q, const EventLogEntry& entry) {
  q.Close();
  q.Clear();
  q.Add("Insert into EV_LOG ( id_ev,czas,id_user,typ, name,prx ) Values ( :id_ev,:czas,:id_user,:typ, :name,:prx)");
  q.ParamByName("id_ev").AsInteger(entry.id_ev);
  q.ParamByName("czas").AsDateTime(entry.czas);
  q.ParamByName("id_user").AsInteger(entry.id_user);
  q.ParamByName("typ").AsInteger(entry.typ);
  q.ParamByName("name").AsString(TmyStr::StrLeft(entry.name, kEventLogNameLength));
  q.ParamByName("prx").AsString(TmyStr::StrLeft(entry.prx, kEventLogMarkerLength));
  q.ExecQuery();
}

}  // namespace zentavo
