// The event record and the five store operations through which every change of the mobile
// application reaches table EV: clear the record, load an event into it, insert it as a new
// event, write it back over an existing one, add a history entry.
//
// Event modes: 0 and 4 run the failure workflow (states 0..8, closed at 8), 1 and 5 the job
// workflow (states 0..3, closed at 3), 2 is open (0) or done (1), 3 is a request, 6 an
// inspection, 7 and 8 planned work. Only the workflow modes 0, 1, 4 and 5 keep a history.
//
// The operations never commit: every statement runs in the transaction of the query they are
// given (started when idle), so that all statements of one command stand or fall together and
// the command commits once. A failing statement raises db::Error.
#pragma once

#include <cstdint>
#include <string>

#include "db/firebird.h"

namespace zentavo {

// Ordering groups (EV.gorder): where an event sorts in the desktop product's lists.
inline constexpr int kOrderNew = 0;             // a new request or mode-2 event
inline constexpr int kOrderOpenFailure = 5;
inline constexpr int kOrderOpenJob = 10;
inline constexpr int kOrderNextInspection = 30;  // the next instance of a repeating inspection
inline constexpr int kOrderClosedFailure = 40;
inline constexpr int kOrderClosedJob = 45;
inline constexpr int kOrderInspectionDone = 50;

// History markers (EV_LOG.prx).
inline constexpr const char* kMarkerInserted = "M[+]";
inline constexpr const char* kMarkerEdited = "M[E]";
inline constexpr const char* kMarkerModeChanged = "M[+FN]";

inline bool IsFailureMode(int mode) { return mode == 0 || mode == 4; }
inline bool IsJobMode(int mode) { return mode == 1 || mode == 5; }

// One event as the commands change it. Date-times are day counts, 0 = not set. The *_old fields
// hold what was loaded, for the history entry of an update.
struct TZENTAVO_EVFHRec_sv {
  int ID = 0;  // unused: every operation takes the key as an argument
  int mode = 0;
  int mode_old = 0;
  bool ok = false;  // closed
  bool mb = true;   // written through this server
  double timeA = 0, timeB = 0, timeE = 0;  // reported (or due), work started, ended
  double timeA_old = 0, timeB_old = 0, timeE_old = 0;
  int maszyna_id = 0;   // machine; written by an insert only
  int pr_dodal_id = 0;  // user who added the event
  int pr_odpow_id = 0;  // responsible user; history entries are booked to this user
  int gorder = 0;
  std::string nazwa, nazwa_old;  // title
  std::string txt1, txt2, txt3;
  int state = 0;
  int state_old = 0;
  uint8_t EX = 0;  // request fields
  double EX_Time = 0;
  int EX_IDP = 0;
  std::string EX_NAME;
  std::string ex_pp;
  uint8_t ex_pw = 0;
  uint8_t ex_pr = 0;
  int p_status = 0;  // inspection or planned item: 0 open, 2 done
  bool p_cm = false;  // the inspection repeats (insert only)
  int p_count = 0;    // every p_count days (insert only)
  int p_idi = 0;      // inspection index (insert only)
};

// Resets every field but the *_old ones to its start value (mb yes, everything else 0 or empty).
void ClearEvent(TZENTAVO_EVFHRec_sv& ev);

// Loads event `key` through `ds` and locks its row in the data set's transaction, which must be the
// one the command writes in, before anything else of the command ran in it. False when no event
// has that key: the record then holds zeros, empty texts and unset times.
bool LoadEvent(TZENTAVO_EVFHRec_sv& ev, db::DataSet& ds, int key);

// Inserts the record as a new event with its barcode and, for the workflow modes, the history
// entry "M[+]" with its state and time A. Returns the key the database gave the row.
int InsertEvent(const TZENTAVO_EVFHRec_sv& ev, db::Query& q);

// Writes the record over event `key` (machine and repeat fields stay) with the three spans in
// hours when `computeHours`, else 0, and, for the workflow modes, a history entry when the state
// or the title changed.
void UpdateEvent(const TZENTAVO_EVFHRec_sv& ev, db::Query& q, int key, bool computeHours);

// One history entry of event `key`, written now and booked to `user`; the description is cut to
// 2000 characters and the marker to 20.
void AddEventLog(db::Query& q, int key, int user, const std::string& marker,
                 const std::string& description, int kind);

// The description of an update: the state change and the title change, each ending with CR;
// empty when neither changed. State names of the failure workflow, or of the job workflow.
std::string DescribeEventChange(const TZENTAVO_EVFHRec_sv& ev, bool useFailureNames);

// The history text of a new workflow event: "ST: " + state name + CR + "TA:" + time A.
std::string DescribeNewEvent(const std::string& state_name, double timeA);
// "ST: " + old name + "  ->  " + new name + CR.
std::string DescribeStateChange(const std::string& from, const std::string& to);

// The span between two date-times in hours, as the event's HWAIT/HWORK/HDOWN hold it: whole
// seconds without sign, divided into hours in single precision. 0 when either time is not set.
float SpanHours(double from, double to);

}  // namespace zentavo
