// The event lists: the open events, the events closed in the last 30 days and the planned
// maintenance ahead, each as a list of event objects that share one scheme of keys (r0..r50),
// optionally narrowed to the machines of one department and/or one index.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/command.h"
#include "common/date_time.h"
#include "common/my_time.h"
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

// Where the columns stand in the select that is open, found by name once after it opened, so that
// a change of the select cannot shift them silently (a name that is missing raises). The rows are
// then read by position, because a list may run to thousands of rows.
struct EventColumns {
  size_t id, id_m, mode, timea, timeb, name, ex, state, a_waga, un, ui, mnazwa, msymbol, mabc;
  // Selected by the old and the planned lists only (p_prior by the planned list only); the current
  // list never reads them.
  size_t timee = 0, pp = 0, fp = 0, p_prior = 0;

  static EventColumns Of(const db::Query& ds, EventList list) {
    const auto at = [&ds](std::string_view name) { return ds.ColumnIndexOf(name); };
    EventColumns c{at("id"), at("id_m"), at("mode"), at("timea"), at("timeb"), at("name"), at("ex"),
                   at("state"), at("a_waga"), at("un"), at("ui"), at("mnazwa"), at("msymbol"), at("mabc")};
    if (list != EventList::kCurrent) {
      c.timee = at("timee");
      c.pp = at("pp");
      c.fp = at("fp");
    }
    if (list == EventList::kPlanned) c.p_prior = at("p_prior");
    return c;
  }
};

std::string Converted(std::string_view text) { return ZELServer_Tools().br2br(text, false); }

std::string DateTimeText(double dt) { return Tmytime::AsStr(dt, 1, false); }

// The failure and job workflows: only their events show when work started (r31).
bool HasWorkflow(int32_t mode) { return mode == 0 || mode == 1 || mode == 4 || mode == 5; }

// The rows of an open event select, one object each.
std::string EventRows(db::DataSet& ds, EventList list) {
  const EventColumns at = EventColumns::Of(ds, list);
  const bool old_or_planned = list != EventList::kCurrent;
  const bool planned = list == EventList::kPlanned;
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

// The select of one list around the filter's lines: the lines before them, the closing line, and
// the day that bounds the list (":evday"), when it has one.
struct EventSelect {
  std::vector<std::string_view> head;
  std::string_view order;
  std::optional<double> evday;
};

// The path every list takes: its arguments, its select on the request's connection, its rows.
template <typename MakeSelect>
HttpResponse AnswerEventList(const CommandCall& call, EventList list, MakeSelect&& make_select) {
  HttpResponse response = CommandAnswer();
  const EventFilter filter{ArgInt(call.args, "q1"), ArgInt(call.args, "q2")};
  const EventSelect select = make_select(call.args);

  TZELServer_dbc& dbc = call.work.Main();
  db::DataSet& ds = *dbc.ds;
  ds.Close();
  ds.Clear();
  for (std::string_view line : select.head) ds.Add(line);
  filter.AddLines(ds);
  ds.Add(select.order);
  if (select.evday) ds.ParamByName("evday").AsDateTime(*select.evday);
  filter.Bind(ds);
  ds.Open();
  Answer(response, EventRows(ds, list));
  return response;
}

HttpResponse CurrentEvents(const CommandCall& call) {
  return AnswerEventList(call, EventList::kCurrent, [](const boost::json::value&) {
    return EventSelect{
        {"select   e.id,e.id_m, e.mode, e.timea,e.timeb, e.name, e.ex, e.state, e.a_waga, u1.nazwisko as un,u1.imie as ui , m.nazwa as mnazwa, m.symbol as msymbol, m.abc as mabc",
         "from ev e",
         "left join kp_users U1 on u1.id = e.id_po",
         "left join maszyny M on m.id = e.id_m ",
         "where e.mode <6 and e.ok=0 "},
        "order by case mode   when  3 then 0  when  0 then 1  when  4 then 2  when  1 then 3  when  2 then 4  when  5 then 5 end, e.timea desc",
        std::nullopt};
  });
}

HttpResponse ClosedEvents(const CommandCall& call) {
  return AnswerEventList(call, EventList::kOld, [](const boost::json::value&) {
    return EventSelect{
        {"select   e.id,e.id_m, e.mode, e.timea,e.timeb, e.timee, e.name, e.ex, e.state, e.a_waga, e.pp, e.fp, u1.nazwisko as un,u1.imie as ui , m.nazwa as mnazwa, m.symbol as msymbol, m.abc as mabc",
         "from ev e",
         "left join kp_users U1 on u1.id = e.id_po",
         "left join maszyny M on m.id = e.id_m ",
         "where e.mode in(0,1,2,4,5) and e.ok=1 and e.timeA>= :evday"},
        "order by e.timeA desc ",
        Today() - kWindowDays};
  });
}

HttpResponse PlannedMaintenance(const CommandCall& call) {
  return AnswerEventList(call, EventList::kPlanned, [](const boost::json::value& args) {
    const bool overdue_too = ArgBool(args, "q3");
    return EventSelect{
        {"select   e.id,e.id_m, e.mode, e.timea,e.timeb, e.timee, e.name, e.ex, e.state, e.a_waga, e.pp, e.fp, e.p_prior, ",
         "u1.nazwisko as un,u1.imie as ui ,m.nazwa as mnazwa, m.symbol as msymbol, m.abc as mabc from ev e",
         "left join kp_users U1 on u1.id = e.id_po",
         "left join maszyny M on m.id = e.id_m ",
         overdue_too
             ? "where e.mode in(7) and  e.p_status =0 and e.p_podmiot=0 and e.timeA <= :evday"
             : "where e.mode in(7) and  e.p_status =0 and e.p_podmiot=0 and e.timeA <= :evday and  e.timeA > current_timestamp "},
        "order by e.timeA asc ",
        Today() + kWindowDays};
  });
}

}  // namespace

// Arrays of event objects with keys r0..r50; q1 department, q2 index of the event's machine (0 or
// absent: no filter).
//   "/get_crr_ev"  open events of modes 0..5: mode 3 first, then 0, 4, 1, 2, 5; newest first
//   "/get_old_ev"  closed events of modes 0, 1, 2, 4, 5 since 00:00 thirty days ago, newest first
//   "/get_npm_ev"  open planned maintenance (mode 7) up to 30 days ahead, earliest first: only
//                  entries still ahead, or with q3 true also every earlier one; with the
//                  distance in days (r34) and the priority text (r39)
std::vector<Command> EventListCommands() {
  return {
      {.path = "/get_crr_ev", .writes = kRead, .counter = nullptr, .handler = CurrentEvents, .args = ArgsRule::json},
      {.path = "/get_old_ev", .writes = kRead, .counter = nullptr, .handler = ClosedEvents, .args = ArgsRule::json},
      {.path = "/get_npm_ev", .writes = kRead, .counter = nullptr, .handler = PlannedMaintenance,
       .args = ArgsRule::json},
  };
}

}  // namespace zentavo
