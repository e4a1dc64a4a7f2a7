// The event lists of the plant data service: the open events, the events closed in the last 30
// days and the planned maintenance ahead, each as a list of event objects that share one scheme of
// keys (r0..r50), optionally narrowed to the machines of one department and/or one index.
#include <string>
#include <string_view>

#include "common/date_time.h"
#include "common/my_time.h"
#include "events/servewr_data.h"
#include "queries/event_texts.h"
#include "server/unit_of_work.h"
#include "server/json_writer.h"
#include "server/request_args.h"
#include "server/server_tools.h"

namespace zentavo {
namespace {

// How far the lists reach: closed events back from today's start, planned entries ahead of it.
constexpr double kWindowDays = 30;

void Answer(HttpResponse& response, std::string body) {
  response.body = std::move(body);
  response.status = 200;
}

// The optional narrowing by the event's machine: the department line comes before the index line,
// and a line holding one space follows them.
struct EventFilter {
  int32_t department;  // MASZYNY.id_w; 0 = all departments
  int32_t index;       // maszyny_i.ids; 0 = all machines

  void AddLines(db::Query& ds) const {
    if (department != 0) ds.Add("and E.id_m  in ( select id from maszyny  where maszyny.id_w = :idw) ");
    if (index != 0) ds.Add("and E.id_m  in ( select idM from maszyny_i LI  where LI.ids = :ids) ");
    ds.Add(" ");
  }
  void Bind(db::Query& ds) const {
    if (department != 0) ds.ParamByName("idw").AsInteger(department);
    if (index != 0) ds.ParamByName("ids").AsInteger(index);
  }
};

enum class EventList { kCurrent, kOld, kPlanned };

// Where the columns stand in each list's select (the statements below fix the order). Positions,
// not names, because a list may run to thousands of rows. Columns a list does not select are
// never read.
struct EventColumns {
  EventList list;
  size_t id, id_m, mode, timea, timeb, timee, name, ex, state, a_waga, pp, fp, p_prior, un, ui, mnazwa,
      msymbol, mabc;
};
// "select e.id,e.id_m, e.mode, e.timea,e.timeb, e.name, e.ex, e.state, e.a_waga, un, ui, mnazwa,
// msymbol, mabc".
constexpr EventColumns kCurrentColumns{EventList::kCurrent, 0, 1, 2, 3, 4, 0, 5, 6, 7, 8, 0, 0, 0, 9, 10, 11, 12, 13};
// "select e.id,e.id_m, e.mode, e.timea,e.timeb, e.timee, e.name, e.ex, e.state, e.a_waga, e.pp,
// e.fp, un, ui, mnazwa, msymbol, mabc".
constexpr EventColumns kOldColumns{EventList::kOld, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0, 12, 13, 14, 15, 16};
// As the old list, with e.p_prior after e.fp.
constexpr EventColumns kPlannedColumns{EventList::kPlanned, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17};

std::string Converted(std::string_view text) { return ZELServer_Tools().br2br(text, false); }

std::string DateTimeText(double dt) { return Tmytime::AsStr(dt, 1, false); }

// The failure and job workflows: only their events show when work started (r31).
bool HasWorkflow(int32_t mode) { return mode == 0 || mode == 1 || mode == 4 || mode == 5; }

// The rows of an open event select, one object each.
std::string EventRows(db::DataSet& ds, const EventColumns& at) {
  const bool old_or_planned = at.list != EventList::kCurrent;
  const bool planned = at.list == EventList::kPlanned;
  JsonRowList rows(51);
  for (; !ds.Eof(); ds.Next()) {
    const double now = Now();
    const int32_t mode = ds.Fields(at.mode).AsInteger();
    const int32_t state = ds.Fields(at.state).AsInteger();
    const double time_a = ds.Fields(at.timea).AsDateTime();
    const double time_b = ds.Fields(at.timeb).AsDateTime();

    rows.Int(0, ds.Fields(at.id).AsInteger());
    rows.Int(10, mode);
    rows.Int(11, ds.Fields(at.ex).AsInteger());
    rows.Int(12, state);
    rows.Int(13, ds.Fields(at.a_waga).AsInteger());
    rows.Text(20, Converted(ds.Fields(at.name).AsString()));
    rows.Text(30, Tmytime::AsStr(time_a, 1, planned));
    rows.Text(31, HasWorkflow(mode) && state != 0 ? DateTimeText(time_b) : std::string());
    // The low 32 bits of the count, as the application reads a 32-bit integer.
    rows.Int(32, static_cast<int32_t>(Tmytime::SekundOdDo(now, time_a)));
    rows.Text(33, std::to_string(ZELServer_Tools().DateTimeToUnixTime(time_a)));
    if (planned) {
      rows.Text(34, DistanceInDays(time_a, now));
      rows.Text(39, PriorityText(ds.Fields(at.p_prior).AsInteger()));
    }
    if (old_or_planned) {
      rows.Text(35, DateTimeText(time_b));
      rows.Text(36, DateTimeText(ds.Fields(at.timee).AsDateTime()));
      rows.Bool(37, ds.Fields(at.pp).AsInteger() == 1);
      rows.Bool(38, ds.Fields(at.fp).AsInteger() == 1);
    }
    rows.Int(40, ds.Fields(at.id_m).AsInteger());
    rows.Text(41, Converted(ds.Fields(at.mnazwa).AsString()));
    rows.Text(42, Converted(ds.Fields(at.msymbol).AsString()));
    rows.Int(43, ds.Fields(at.mabc).AsInteger());
    rows.Text(50, ds.Fields(at.un).AsString() + "  " + ds.Fields(at.ui).AsString());
    rows.EndRow();
  }
  return rows.Take();
}

}  // namespace

bool TZENTAVO_Servewr_data::get_crr_ev(HttpResponse& response, const HttpRequest& request, UnitOfWork& work) {
  const auto args = ReadArgsOrReject(response, request);
  if (!args) return false;
  const EventFilter filter{ArgInt(*args, "q1"), ArgInt(*args, "q2")};

  TZELServer_dbc& dbc = work.Main();
  db::DataSet& ds = *dbc.ds;
  ds.Close();
  ds.Clear();
  ds.Add("select   e.id,e.id_m, e.mode, e.timea,e.timeb, e.name, e.ex, e.state, e.a_waga, u1.nazwisko as un,u1.imie as ui , m.nazwa as mnazwa, m.symbol as msymbol, m.abc as mabc");
  ds.Add("from ev e");
  ds.Add("left join kp_users U1 on u1.id = e.id_po");
  ds.Add("left join maszyny M on m.id = e.id_m ");
  ds.Add("where e.mode <6 and e.ok=0 ");
  filter.AddLines(ds);
  ds.Add("order by case mode   when  3 then 0  when  0 then 1  when  4 then 2  when  1 then 3  when  2 then 4  when  5 then 5 end, e.timea desc");
  filter.Bind(ds);
  ds.Open();
  Answer(response, EventRows(ds, kCurrentColumns));
  return true;
}

bool TZENTAVO_Servewr_data::get_old_ev(HttpResponse& response, const HttpRequest& request, UnitOfWork& work) {
  const auto args = ReadArgsOrReject(response, request);
  if (!args) return false;
  const EventFilter filter{ArgInt(*args, "q1"), ArgInt(*args, "q2")};

  TZELServer_dbc& dbc = work.Main();
  db::DataSet& ds = *dbc.ds;
  ds.Close();
  ds.Clear();
  ds.Add("select   e.id,e.id_m, e.mode, e.timea,e.timeb, e.timee, e.name, e.ex, e.state, e.a_waga, e.pp, e.fp, u1.nazwisko as un,u1.imie as ui , m.nazwa as mnazwa, m.symbol as msymbol, m.abc as mabc");
  ds.Add("from ev e");
  ds.Add("left join kp_users U1 on u1.id = e.id_po");
  ds.Add("left join maszyny M on m.id = e.id_m ");
  ds.Add("where e.mode in(0,1,2,4,5) and e.ok=1 and e.timeA>= :evday");
  filter.AddLines(ds);
  ds.Add("order by e.timeA desc ");
  ds.ParamByName("evday").AsDateTime(Today() - kWindowDays);
  filter.Bind(ds);
  ds.Open();
  Answer(response, EventRows(ds, kOldColumns));
  return true;
}

bool TZENTAVO_Servewr_data::get_npm_ev(HttpResponse& response, const HttpRequest& request, UnitOfWork& work) {
  const auto args = ReadArgsOrReject(response, request);
  if (!args) return false;
  const EventFilter filter{ArgInt(*args, "q1"), ArgInt(*args, "q2")};
  const bool overdue_too = ArgBool(*args, "q3");

  TZELServer_dbc& dbc = work.Main();
  db::DataSet& ds = *dbc.ds;
  ds.Close();
  ds.Clear();
  ds.Add("select   e.id,e.id_m, e.mode, e.timea,e.timeb, e.timee, e.name, e.ex, e.state, e.a_waga, e.pp, e.fp, e.p_prior, ");
  ds.Add("u1.nazwisko as un,u1.imie as ui ,m.nazwa as mnazwa, m.symbol as msymbol, m.abc as mabc from ev e");
  ds.Add("left join kp_users U1 on u1.id = e.id_po");
  ds.Add("left join maszyny M on m.id = e.id_m ");
  if (overdue_too) {
    ds.Add("where e.mode in(7) and  e.p_status =0 and e.p_podmiot=0 and e.timeA <= :evday");
  } else {
    ds.Add("where e.mode in(7) and  e.p_status =0 and e.p_podmiot=0 and e.timeA <= :evday and  e.timeA > current_timestamp ");
  }
  filter.AddLines(ds);
  ds.Add("order by e.timeA asc ");
  ds.ParamByName("evday").AsDateTime(Today() + kWindowDays);
  filter.Bind(ds);
  ds.Open();
  Answer(response, EventRows(ds, kPlannedColumns));
  return true;
}

}  // namespace zentavo
