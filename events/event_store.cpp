/*
 * Implements the event store, where every operation runs its statements on the caller's query or
 * data set and leaves committing to the caller. LoadEvent reads one row under a lock and fills
 * both the current and the *_old fields, so that UpdateEvent can compare them later. ClearEvent
 * resets a record but keeps those *_old fields. InsertEvent and UpdateEvent share
 * BindCommonColumns for the columns both write, then hand a text built by the Describe* helpers to
 * AddEventLog, which passes it on to WriteEventLog. SetStatement replaces the previous statement
 * before each write, so one query can carry the insert, the barcode update and the history insert
 * in turn.
 */
#include "events/event_store.h"

#include <cstdint>

#include "common/code_ean.h"
#include "common/date_time.h"
#include "common/my_time.h"
#include "events/event_history.h"

namespace zentavo {
namespace {

constexpr char kCR = '\r';

// The statement text of one write, line by line, on a query that may hold an earlier statement.
void SetStatement(db::Query& q, std::initializer_list<std::string_view> lines) {
  // Close and Clear come first so the new lines replace the text of the statement the query ran
  // before instead of extending it.
  q.Close();
  q.Clear();
  for (std::string_view line : lines) q.Add(line);
}

std::string StateName(bool useFailureNames, int state) {
  return useFailureNames ? FailureStateName(state) : JobStateName(state);
}

// Keeps only the low 8 bits for the uint8_t fields: 300 (0x12C) becomes 44 (0x2C).
uint8_t LowByte(int32_t v) { return static_cast<uint8_t>(v & 0xFF); }

// The values that an insert and an update write alike.
void BindCommonColumns(const TZENTAVO_EVFHRec_sv& ev, db::Query& q) {
  // Each name bound here must appear as a parameter in both the insert and the update statement;
  // the two booleans are written as 1 or 0.
  q.ParamByName("MODE").AsInteger(ev.mode);
  q.ParamByName("STATE").AsInteger(ev.state);
  q.ParamByName("GORDER").AsInteger(ev.gorder);
  q.ParamByName("OK").AsInteger(ev.ok ? 1 : 0);
  q.ParamByName("MB").AsInteger(ev.mb ? 1 : 0);
  q.ParamByName("TIMEA").AsDateTime(ev.timeA);
  q.ParamByName("TIMEB").AsDateTime(ev.timeB);
  q.ParamByName("TIMEE").AsDateTime(ev.timeE);
  q.ParamByName("ID_PW").AsInteger(ev.pr_dodal_id);
  q.ParamByName("ID_PO").AsInteger(ev.pr_odpow_id);
  q.ParamByName("NAME").AsString(ev.nazwa);
  q.ParamByName("TXT1").AsString(ev.txt1);
  q.ParamByName("TXT2").AsString(ev.txt2);
  q.ParamByName("TXT3").AsString(ev.txt3);
  q.ParamByName("P_STATUS").AsInteger(ev.p_status);
  q.ParamByName("EX").AsInteger(ev.EX);
  q.ParamByName("EX_TIME").AsDateTime(ev.EX_Time);
  q.ParamByName("EX_IDP").AsInteger(ev.EX_IDP);
  q.ParamByName("EX_NAME").AsString(ev.EX_NAME);
  q.ParamByName("EX_PP").AsString(ev.ex_pp);
  q.ParamByName("EX_PW").AsInteger(ev.ex_pw);
  q.ParamByName("EX_PR").AsInteger(ev.ex_pr);
}

}  // namespace

// Builds a fresh default record (mb true, the rest 0 or empty) and carries over only the loaded
// *_old values, so a record reused after clearing still compares against the event as it was
// loaded.
void ClearEvent(TZENTAVO_EVFHRec_sv& ev) {
  TZENTAVO_EVFHRec_sv cleared;
  cleared.mode_old = ev.mode_old;
  cleared.nazwa_old = std::move(ev.nazwa_old);
  cleared.state_old = ev.state_old;
  cleared.timeA_old = ev.timeA_old;
  cleared.timeB_old = ev.timeB_old;
  cleared.timeE_old = ev.timeE_old;
  ev = std::move(cleared);
}

bool LoadEvent(TZENTAVO_EVFHRec_sv& ev, db::DataSet& ds, int key) {
  ds.Close();
  ds.Clear();
  ds.Add("select H.* from ev H");
  ds.Add("where H.id = :idd");
  // The row stays locked until the command commits: what the command writes back, and the history
  // entry it describes, start from the event as it stands, whoever else writes it meanwhile.
  ds.Add("with lock");
  ds.ParamByName("idd").AsInteger(key);
  ds.ExecQuery();
  // Every value below depends on found, and only the first row of the result is read.
  const bool found = !ds.Eof();
  // Without a row every copied field becomes 0, empty or the zero time.
  auto integer = [&](const char* column) { return found ? ds.FieldByName(column).AsInteger() : 0; };
  auto text = [&](const char* column) { return found ? ds.FieldByName(column).AsString() : std::string(); };
  auto time = [&](const char* column) { return found ? ds.FieldByName(column).AsDateTime() : 0.0; };

  // The current and *_old fields both take the loaded value, so if the command leaves a record
  // unchanged, UpdateEvent finds no state or title change to describe.
  ev.mode = ev.mode_old = integer("MODE");
  // EX, EX_PW and EX_PR keep only their low byte, so a stored value above 255 comes back altered.
  ev.EX = LowByte(integer("EX"));
  ev.ok = integer("OK") != 0;
  ev.state = ev.state_old = integer("STATE");
  ev.maszyna_id = integer("ID_M");
  ev.timeA = ev.timeA_old = time("TIMEA");
  ev.timeB = ev.timeB_old = time("TIMEB");
  ev.timeE = ev.timeE_old = time("TIMEE");
  ev.gorder = integer("GORDER");
  ev.nazwa = ev.nazwa_old = text("NAME");
  ev.txt1 = text("TXT1");
  ev.txt2 = text("TXT2");
  ev.txt3 = text("TXT3");
  ev.pr_dodal_id = integer("ID_PW");
  ev.pr_odpow_id = integer("ID_PO");
  ev.EX_Time = time("EX_TIME");
  ev.EX_IDP = integer("EX_IDP");
  ev.EX_NAME = text("EX_NAME");
  ev.ex_pp = text("EX_PP");
  ev.ex_pw = LowByte(integer("EX_PW"));
  ev.ex_pr = LowByte(integer("EX_PR"));
  ev.p_status = integer("P_STATUS");
  ev.p_cm = integer("P_CM") != 0;
  ev.p_count = integer("P_COUNT");
  ev.p_idi = integer("P_IDI");
  // The lock belongs to the transaction, not to the data set, so closing here keeps the row
  // locked.
  ds.Close();
  return found;
}

int InsertEvent(const TZENTAVO_EVFHRec_sv& ev, db::Query& q) {
  // The key comes back from the insert itself: a later read of the largest key could name a row
  // that another program inserted in between.
  SetStatement(q, {"Insert into EV ( ",
                   "M,TIMEA,TIMEB,TIMEE,ID_M,ID_PW,ID_PO,GORDER,FILE_ID,ID_T,ID_OP,MODE,OK,BW,MB,NAME,TXT1,TXT2,TXT3,",
                   "HWAIT,HWORK,HDOWN,HSUSP,KOSZT,CCOUNT,CCOUNTM,KATEGORIA,STATE,A_TYP,E_TYP,A_KOD,A_WAGA,P_PODMIOT,P_STATUS,P_CM,P_COUNT,P_IDI,P_IDW,P_PRIOR,P_WZ,FZ,FZ_ID,FZ_NAME,EX,EX_TIME,EX_IDP,EX_NAME,EX_PP,EX_G,EX_PW,EX_PR,",
                   "FP, FP_Time, FP_NAME, FP_IDP)",
                   "Values ( 0,:TIMEA,:TIMEB,:TIMEE,:ID_M,:ID_PW,:ID_PO,:GORDER,0,0,0,:MODE,:OK,:BW,:MB,:NAME,:TXT1,:TXT2,:TXT3,:HWAIT,",
                   ":HWORK,:HDOWN,:HSUSP,:KOSZT,:CCOUNT,:CCOUNTM,:KATEGORIA,:STATE,:A_TYP,:E_TYP,:A_KOD,:A_WAGA,:P_PODMIOT,:P_STATUS,:P_CM,:P_COUNT,:P_IDI,:P_IDW,:P_PRIOR,:P_WZ,:FZ,:FZ_ID,:FZ_NAME,:EX,:EX_TIME,:EX_IDP,:EX_NAME,:EX_PP,:EX_G,:EX_PW,:EX_PR,",
                   ":FP, :FP_Time, :FP_NAME, :FP_IDP)",
                   "returning id"});
  BindCommonColumns(ev, q);
  q.ParamByName("ID_M").AsInteger(ev.maszyna_id);
  q.ParamByName("P_CM").AsInteger(ev.p_cm ? 1 : 0);
  q.ParamByName("P_COUNT").AsInteger(ev.p_count);
  q.ParamByName("P_IDI").AsInteger(ev.p_idi);
  for (const char* hours : {"HWAIT", "HWORK", "HDOWN", "HSUSP", "KOSZT", "CCOUNT"})
    q.ParamByName(hours).AsFloat(0.0);
  // The statement names these columns, so they are written as 0 or empty here rather than taking
  // the schema's defaults.
  for (const char* zero : {"BW", "CCOUNTM", "KATEGORIA", "A_TYP", "E_TYP", "A_KOD", "A_WAGA", "P_PODMIOT",
                           "P_IDW", "P_PRIOR", "P_WZ", "FZ", "FZ_ID", "EX_G", "FP", "FP_IDP"})
    q.ParamByName(zero).AsInteger(0);
  q.ParamByName("FZ_NAME").AsString("");
  q.ParamByName("FP_NAME").AsString("");
  q.ParamByName("FP_Time").AsDateTime(0);
  q.ExecQuery();
  // The one returned field is the id from "returning id", and both the barcode and the history
  // entry use it as their key.
  const int key = q.Fields(0).AsInteger();

  SetStatement(q, {"UPDATE EV set barcode= :ss ", "WHERE id = :id"});
  // Parameters are bound by position: 0 is :ss and 1 is :id, in the order they appear in the
  // statement.
  q.Params(0).AsString(TCode_Ean::Ean13Create(key));
  q.Params(1).AsInteger(key);
  q.ExecQuery();

  std::string description;
  if (IsFailureMode(ev.mode) || IsJobMode(ev.mode))
    description = DescribeNewEvent(StateName(IsFailureMode(ev.mode), ev.state), ev.timeA);
  // DescribeNewEvent always begins with "ST: ", so every workflow-mode insert writes an entry and
  // no other mode does; the entry is booked to the responsible user with kind 0.
  if (!description.empty()) AddEventLog(q, key, ev.pr_odpow_id, kMarkerInserted, description, 0);
  return key;
}

void UpdateEvent(const TZENTAVO_EVFHRec_sv& ev, db::Query& q, int key, bool computeHours) {
  SetStatement(q, {"UPDATE ev set",
                   "STATE=:STATE ,TIMEA=:TIMEA,TIMEB=:TIMEB,TIMEE=:TIMEE, HWAIT=:HWAIT, HWORK=:HWORK, HDOWN=:HDOWN,  GORDER=:GORDER,MODE=:MODE,OK=:OK,MB=:MB,NAME=:NAME,TXT1=:TXT1,TXT2=:TXT2,TXT3=:TXT3,",
                   "EX=:EX,EX_TIME=:EX_TIME,EX_IDP=:EX_IDP,EX_NAME=:EX_NAME,EX_PP=:EX_PP,EX_PW=:EX_PW ,EX_PR=:EX_PR,id_pw=:id_pw,id_po=:id_po, p_status=:p_status",
                   "WHERE id = :idd"});
  q.ParamByName("idd").AsInteger(key);
  BindCommonColumns(ev, q);
  // With computeHours, HWAIT spans A to B, HWORK spans B to E and HDOWN spans A to E, and
  // SpanHours makes any span with an unset end 0.
  q.ParamByName("HWAIT").AsFloat(computeHours ? SpanHours(ev.timeA, ev.timeB) : 0.0f);
  q.ParamByName("HWORK").AsFloat(computeHours ? SpanHours(ev.timeB, ev.timeE) : 0.0f);
  q.ParamByName("HDOWN").AsFloat(computeHours ? SpanHours(ev.timeA, ev.timeE) : 0.0f);
  q.ExecQuery();

  // The row itself is written for every mode, but only the workflow modes get a history entry.
  if (!IsFailureMode(ev.mode) && !IsJobMode(ev.mode)) return;
  // A change of mode alone, with state and title the same, picks the mode-change marker but still
  // gives an empty description, so no entry is written.
  const std::string marker = ev.mode == ev.mode_old ? kMarkerEdited : kMarkerModeChanged;
  const std::string description = DescribeEventChange(ev, IsFailureMode(ev.mode));
  if (!description.empty()) AddEventLog(q, key, ev.pr_odpow_id, marker, description, 0);
}

void AddEventLog(db::Query& q, int key, int user, const std::string& marker,
                 const std::string& description, int kind) {
  // The entry's views point into marker and description, which outlive the call.
  WriteEventLog(q, {key, Now(), user, kind, description, marker});
}

std::string DescribeEventChange(const TZENTAVO_EVFHRec_sv& ev, bool useFailureNames) {
  std::string text;
  // Both state names come from the workflow that useFailureNames selects, so when a record moves
  // between workflows its old state is named from the new workflow's list.
  if (ev.state != ev.state_old)
    text += DescribeStateChange(StateName(useFailureNames, ev.state_old), StateName(useFailureNames, ev.state));
  // Example: a title changed from "Pump" to "Pump A" adds NN: "Pump" -> "Pump A" followed by a CR;
  // when both lines appear, the state line comes first.
  if (ev.nazwa != ev.nazwa_old) text += "NN: \"" + ev.nazwa_old + "\" -> \"" + ev.nazwa + "\"" + kCR;
  return text;
}

std::string DescribeNewEvent(const std::string& state_name, double timeA) {
  // Unlike DescribeStateChange, this text has no CR at the end.
  return "ST: " + state_name + kCR + "TA:" + DateTimeToStr(timeA);
}

std::string DescribeStateChange(const std::string& from, const std::string& to) {
  return "ST: " + from + "  ->  " + to + kCR;
}

float SpanHours(double from, double to) {
  // A span against an unset time would count from 1899: no meaningful number of hours.
  if (from == 0 || to == 0) return 0;
  // The span is converted to a 32-bit whole number of seconds before dividing: 43200 seconds give
  // 43200 / 60 / 60 = 12.0 hours.
  const auto seconds = static_cast<int32_t>(Tmytime::SekundOdDo(from, to));
  return static_cast<float>(seconds / 60.0 / 60.0);
}

}  // namespace zentavo
