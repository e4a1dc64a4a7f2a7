// The reliability figures of the web front end: failures (count, MTBF, MTTR, wait to start,
// downtime), the machines that take most downtime or fail most, the backlog of open work by age,
// planned work and inspections on time or late, and a machine's meter readings over a period.
// The database adds the rows up (sums and counts per group); the server only divides. An event
// whose times cannot carry a figure (never started, never ended, zero times, an end before its
// start) is left out of that figure and counted apart, so that every figure says how many events
// it rests on and none is made up.
#include <algorithm>
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <charconv>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>

#include "commands/command.h"
#include "common/date_time.h"
#include "queries/front_rows.h"
#include "queries/paging.h"
#include "server/json_writer.h"
#include "server/request_args.h"
#include "server/unit_of_work.h"

namespace zentavo {
namespace {

constexpr int32_t kDefaultDays = 30;
constexpr int32_t kMaxDays = 3660;

// Times at or before this are the zero time of the schema (1899-12-30): not set.
constexpr const char* kSet = "'1900-01-01'";

// A failure's times as each figure needs them: work started (time B set, not before time A),
// work done (closed, started, time E not before time B), down until the end (closed, time E set,
// not before time A). A reopened failure is open again: none of its old times count.
const std::string kStarted = std::string("e.timeb > ") + kSet + " and e.timeb >= e.timea";
const std::string kWorked = "e.ok = 1 and " + kStarted + " and e.timee >= e.timeb";
const std::string kDown = std::string("e.ok = 1 and e.timee > ") + kSet + " and e.timee >= e.timea";

void AnswerBadPeriod(HttpResponse& response) {
  response.status = 400;
  response.content_type = "text/plain; charset=utf-8";
  response.body = "from and to are dates yyyy-mm-dd, from not after to";
}

// "yyyy-mm-dd" as a day count, nothing for any other text.
std::optional<double> ParseDate(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  const auto number = [&text](size_t at, size_t length) -> std::optional<int> {
    int value = 0;
    const char* first = text.data() + at;
    const auto [end, ec] = std::from_chars(first, first + length, value);
    if (ec != std::errc() || end != first + length) return std::nullopt;
    return value;
  };
  const auto year = number(0, 4), month = number(5, 2), day = number(8, 2);
  double out = 0;
  if (!year || !month || !day || !TryEncodeDate(*year, *month, *day, out)) return std::nullopt;
  return out;
}

// The period of time A the figures look at: from 00:00 `days` days before today to the end of
// today, or from 00:00 of `from` to the end of `to` when both are given.
struct Period {
  double from = 0;  // inclusive
  double to = 0;    // exclusive

  static std::optional<Period> Read(const boost::json::value& args) {
    const std::string from = ArgText(args, "from");
    const std::string to = ArgText(args, "to");
    if (!from.empty() || !to.empty()) {
      const auto first = ParseDate(from), last = ParseDate(to);
      if (!first || !last || *first > *last) return std::nullopt;
      return Period{*first, *last + 1};
    }
    int32_t days = ArgInt(args, "days");
    days = days < 1 ? kDefaultDays : std::min(days, kMaxDays);
    const double today = Today();
    return Period{today - days, today + 1};
  }

  void AddLine(db::Query& q) const { q.Add("and e.timea >= :period_from and e.timea < :period_to"); }
  void Bind(db::Query& q) const {
    q.ParamByName("period_from").AsDateTime(from);
    q.ParamByName("period_to").AsDateTime(to);
  }
  boost::json::object Json() const {
    boost::json::object out;
    out["from"] = IsoTime(from);
    out["to"] = IsoTime(to);
    return out;
  }
};

// Which machines' events count: all, a department's, an index's, one machine's (each 0 = any;
// given together, all of them hold).
struct Scope {
  int32_t department = 0;
  int32_t index = 0;
  int32_t machine = 0;

  static Scope Read(const boost::json::value& args) {
    return Scope{ArgInt(args, "department"), ArgInt(args, "index"), ArgInt(args, "machine")};
  }
  void AddLines(db::Query& q) const {
    if (department != 0) q.Add("and e.id_m in (select s.id from maszyny s where s.id_w = :scope_department)");
    if (index != 0) q.Add("and e.id_m in (select s.idm from maszyny_i s where s.ids = :scope_index)");
    if (machine != 0) q.Add("and e.id_m = :scope_machine");
  }
  void Bind(db::Query& q) const {
    if (department != 0) q.ParamByName("scope_department").AsInteger(department);
    if (index != 0) q.ParamByName("scope_index").AsInteger(index);
    if (machine != 0) q.ParamByName("scope_machine").AsInteger(machine);
  }
  boost::json::object Json() const {
    boost::json::object out;
    out["department"] = department;
    out["index"] = index;
    out["machine"] = machine;
    return out;
  }
};

double RoundedHours(double hours) { return std::round(hours * 100) / 100; }

// A mean in hours of `seconds` over `events`, with what it rests on: null when nothing.
boost::json::object Mean(int64_t seconds, int64_t events, int64_t left_out) {
  boost::json::object out;
  if (events > 0) {
    out["hours"] = RoundedHours(static_cast<double>(seconds) / 3600.0 / static_cast<double>(events));
  } else {
    out["hours"] = nullptr;
  }
  out["events"] = events;
  out["left_out"] = left_out;
  return out;
}

// Runs the select in `q` with the period and scope bound.
void Run(db::Query& q, const Period& period, const Scope& scope) {
  period.Bind(q);
  scope.Bind(q);
  q.ExecQuery();
}

boost::json::object Failures(db::Query& q, const Period& period, const Scope& scope) {
  // One pass over the period's failures, a row per machine: its sums for the means, and the span
  // from its first report to its last. A machine with n failures in the period gives n - 1
  // spans between consecutive reports, which together reach from its first to its last; failures
  // without a machine (id_m 0) count for every figure but that one.
  q.Close();
  q.Clear();
  q.Add("select coalesce(sum(f.n), 0), coalesce(sum(f.started), 0), coalesce(sum(f.wait_s), 0),");
  q.Add("coalesce(sum(f.worked), 0), coalesce(sum(f.work_s), 0), coalesce(sum(f.down), 0), coalesce(sum(f.down_s), 0),");
  q.Add("coalesce(sum(iif(f.id_m <> 0 and f.n > 1, f.n, 0)), 0), coalesce(sum(iif(f.id_m <> 0, f.n - 1, 0)), 0),");
  q.Add("coalesce(sum(iif(f.id_m <> 0, f.span, 0)), 0), coalesce(sum(iif(f.id_m <> 0 and f.n = 1, 1, 0)), 0)");
  q.Add("from (select e.id_m, count(*) as n,");
  q.Add("sum(iif(" + kStarted + ", 1, 0)) as started,");
  q.Add("sum(iif(" + kStarted + ", datediff(second from e.timea to e.timeb), 0)) as wait_s,");
  q.Add("sum(iif(" + kWorked + ", 1, 0)) as worked,");
  q.Add("sum(iif(" + kWorked + ", datediff(second from e.timeb to e.timee), 0)) as work_s,");
  q.Add("sum(iif(" + kDown + ", 1, 0)) as down,");
  q.Add("sum(iif(" + kDown + ", datediff(second from e.timea to e.timee), 0)) as down_s,");
  q.Add("datediff(second from min(e.timea) to max(e.timea)) as span");
  q.Add("from ev e where e.mode in (0, 4)");
  period.AddLine(q);
  scope.AddLines(q);
  q.Add("group by e.id_m) f");
  Run(q, period, scope);
  const int64_t count = q.Fields(0).AsInt64();
  const int64_t started = q.Fields(1).AsInt64();
  const int64_t wait_seconds = q.Fields(2).AsInt64();
  const int64_t worked = q.Fields(3).AsInt64();
  const int64_t work_seconds = q.Fields(4).AsInt64();
  const int64_t down = q.Fields(5).AsInt64();
  const int64_t down_seconds = q.Fields(6).AsInt64();
  const int64_t repeated = q.Fields(7).AsInt64();
  const int64_t spans = q.Fields(8).AsInt64();
  const int64_t span_seconds = q.Fields(9).AsInt64();
  const int64_t single_machines = q.Fields(10).AsInt64();

  boost::json::object out;
  out["count"] = count;
  boost::json::object mtbf;
  if (spans > 0) {
    mtbf["hours"] = RoundedHours(static_cast<double>(span_seconds) / 3600.0 / static_cast<double>(spans));
  } else {
    mtbf["hours"] = nullptr;
  }
  mtbf["events"] = repeated;
  mtbf["spans"] = spans;
  mtbf["left_out"] = count - repeated;
  mtbf["single_failure_machines"] = single_machines;
  out["mtbf"] = std::move(mtbf);
  out["mttr"] = Mean(work_seconds, worked, count - worked);
  out["wait"] = Mean(wait_seconds, started, count - started);
  boost::json::object downtime;
  downtime["hours"] = RoundedHours(static_cast<double>(down_seconds) / 3600.0);
  downtime["events"] = down;
  downtime["left_out"] = count - down;
  out["downtime"] = std::move(downtime);
  return out;
}

// The open failures, jobs and requests now, by kind and by age from their report; the period
// does not narrow them (they are the work still waiting), the scope does.
boost::json::array Backlog(db::Query& q, const Scope& scope) {
  q.Close();
  q.Clear();
  q.Add("select iif(e.mode in (0, 4), 0, iif(e.mode in (1, 5), 1, 2)) as kind,");
  q.Add("coalesce(sum(iif(e.timea > :day_ago, 1, 0)), 0),");
  q.Add("coalesce(sum(iif(e.timea > :week_ago and e.timea <= :day_ago, 1, 0)), 0),");
  q.Add("coalesce(sum(iif(e.timea > :month_ago and e.timea <= :week_ago, 1, 0)), 0),");
  q.Add(std::string("coalesce(sum(iif(e.timea > ") + kSet + " and e.timea <= :month_ago, 1, 0)), 0),");
  q.Add(std::string("coalesce(sum(iif(e.timea <= ") + kSet + " or e.timea is null, 1, 0)), 0)");
  q.Add("from ev e where e.ok = 0 and e.mode in (0, 1, 3, 4, 5)");
  scope.AddLines(q);
  q.Add("group by 1");
  const double now = Now();
  q.ParamByName("day_ago").AsDateTime(now - 1);
  q.ParamByName("week_ago").AsDateTime(now - 7);
  q.ParamByName("month_ago").AsDateTime(now - 30);
  scope.Bind(q);
  q.ExecQuery();
  static const char* const kKinds[] = {"failures", "jobs", "requests"};
  boost::json::object rows[3];
  for (int kind = 0; kind < 3; ++kind) {
    rows[kind]["kind"] = kKinds[kind];
    for (const char* band : {"day", "week", "month", "older", "no_time"}) rows[kind][band] = 0;
  }
  for (; !q.Eof(); q.Next()) {
    const int32_t kind = q.Fields(0).AsInteger();
    if (kind < 0 || kind > 2) continue;
    rows[kind]["day"] = q.Fields(1).AsInt64();
    rows[kind]["week"] = q.Fields(2).AsInt64();
    rows[kind]["month"] = q.Fields(3).AsInt64();
    rows[kind]["older"] = q.Fields(4).AsInt64();
    rows[kind]["no_time"] = q.Fields(5).AsInt64();
  }
  boost::json::array out;
  for (auto& row : rows) out.push_back(std::move(row));
  return out;
}

// Inspections (mode 6) and planned work (mode 7) due in the period: done by their due day, done
// after it, done without a date, still open past their due day (overdue now) and still open
// before it. Done is closed, or a status other than open.
boost::json::array Planned(db::Query& q, const Period& period, const Scope& scope) {
  const std::string done = "(e.ok = 1 or e.p_status <> 0)";
  const std::string dated = done + " and e.timee > " + kSet;
  q.Close();
  q.Clear();
  q.Add("select e.mode,");
  q.Add("coalesce(sum(iif(" + dated + " and cast(e.timee as date) <= cast(e.timea as date), 1, 0)), 0),");
  q.Add("coalesce(sum(iif(" + dated + " and cast(e.timee as date) > cast(e.timea as date), 1, 0)), 0),");
  q.Add("coalesce(sum(iif(" + done + " and not (e.timee > " + kSet + "), 1, 0)), 0),");
  q.Add("coalesce(sum(iif(not " + done + " and e.timea < :today, 1, 0)), 0),");
  q.Add("coalesce(sum(iif(not " + done + " and e.timea >= :today, 1, 0)), 0)");
  q.Add("from ev e where e.mode in (6, 7)");
  period.AddLine(q);
  scope.AddLines(q);
  q.Add("group by e.mode");
  q.ParamByName("today").AsDateTime(Today());
  Run(q, period, scope);
  boost::json::object rows[2];
  rows[0]["kind"] = "inspections";
  rows[1]["kind"] = "planned";
  for (auto& row : rows)
    for (const char* column : {"on_time", "late", "done_no_date", "overdue", "ahead"}) row[column] = 0;
  for (; !q.Eof(); q.Next()) {
    boost::json::object& row = rows[q.Fields(0).AsInteger() == 6 ? 0 : 1];
    row["on_time"] = q.Fields(1).AsInt64();
    row["late"] = q.Fields(2).AsInt64();
    row["done_no_date"] = q.Fields(3).AsInt64();
    row["overdue"] = q.Fields(4).AsInt64();
    row["ahead"] = q.Fields(5).AsInt64();
  }
  boost::json::array out;
  for (auto& row : rows) out.push_back(std::move(row));
  return out;
}

HttpResponse Figures(const CommandCall& call) {
  HttpResponse response = CommandAnswer();
  const boost::json::value& args = call.args;
  const std::optional<Period> period = Period::Read(args);
  if (!period) {
    AnswerBadPeriod(response);
    return response;
  }
  const Scope scope = Scope::Read(args);
  db::Query& q = *call.work.Main().q;

  boost::json::object answer;
  answer["period"] = period->Json();
  answer["scope"] = scope.Json();
  answer["failures"] = Failures(q, *period, scope);
  answer["backlog"] = Backlog(q, scope);
  answer["planned"] = Planned(q, *period, scope);
  response.body = WriteJson(answer);
  response.status = 200;
  return response;
}

HttpResponse FigureMachines(const CommandCall& call) {
  HttpResponse response = CommandAnswer();
  const boost::json::value& args = call.args;
  const std::optional<Period> period = Period::Read(args);
  if (!period) {
    AnswerBadPeriod(response);
    return response;
  }
  const Scope scope = Scope::Read(args);
  const Page page = Page::Read(args);
  const bool by_failures = ArgText(args, "by") == "failures";
  db::Query& q = *call.work.Main().q;

  // The totals the page's shares are parts of.
  q.Close();
  q.Clear();
  q.Add("select count(*), coalesce(sum(iif(" + kDown + ", datediff(second from e.timea to e.timee), 0)), 0)");
  q.Add("from ev e where e.mode in (0, 4) and e.id_m <> 0");
  period->AddLine(q);
  scope.AddLines(q);
  Run(q, *period, scope);
  const int64_t total_failures = q.Fields(0).AsInt64();
  const int64_t total_down_seconds = q.Fields(1).AsInt64();

  q.Close();
  q.Clear();
  q.Add("select first (:fetch) skip (:skip) m.id, m.symbol, m.nazwa, count(*) as failures,");
  q.Add("coalesce(sum(iif(" + kDown + ", 1, 0)), 0) as ended,");
  q.Add("coalesce(sum(iif(" + kDown + ", datediff(second from e.timea to e.timee), 0)), 0) as down");
  q.Add("from ev e join maszyny m on m.id = e.id_m where e.mode in (0, 4)");
  period->AddLine(q);
  scope.AddLines(q);
  q.Add("group by m.id, m.symbol, m.nazwa");
  q.Add(by_failures ? "order by 4 desc, 6 desc, 2, 1" : "order by 6 desc, 4 desc, 2, 1");
  q.ParamByName("fetch").AsInteger(page.Fetch());
  q.ParamByName("skip").AsInteger(page.Skip());
  Run(q, *period, scope);
  boost::json::array machines;
  bool more = false;
  for (; !q.Eof(); q.Next()) {
    if (static_cast<int64_t>(machines.size()) == page.limit) {
      more = true;
      break;
    }
    boost::json::object row;
    row["id"] = q.Fields(0).AsInteger();
    row["symbol"] = CleanText(q.Fields(1).AsString());
    row["name"] = CleanText(q.Fields(2).AsString());
    row["failures"] = q.Fields(3).AsInt64();
    row["downtime_events"] = q.Fields(4).AsInt64();
    row["downtime_hours"] = RoundedHours(static_cast<double>(q.Fields(5).AsInt64()) / 3600.0);
    machines.push_back(std::move(row));
  }

  boost::json::object answer;
  answer["period"] = period->Json();
  answer["scope"] = scope.Json();
  answer["by"] = by_failures ? "failures" : "downtime";
  answer["total_failures"] = total_failures;
  answer["total_downtime_hours"] = RoundedHours(static_cast<double>(total_down_seconds) / 3600.0);
  answer["machines"] = std::move(machines);
  answer["page"] = page.page;
  answer["limit"] = page.limit;
  answer["more"] = more;
  response.body = WriteJson(answer);
  response.status = 200;
  return response;
}

HttpResponse FigureReadings(const CommandCall& call) {
  HttpResponse response = CommandAnswer();
  const boost::json::value& args = call.args;
  const std::optional<Period> period = Period::Read(args);
  if (!period) {
    AnswerBadPeriod(response);
    return response;
  }
  const int32_t machine_id = ArgInt(args, "machine");
  const Page page = Page::Read(args);
  db::Query& q = *call.work.Main().q;

  q.Close();
  q.Clear();
  q.Add("select m.id, m.symbol, m.nazwa, t.cmode,");
  q.Add("(select count(*) from maszyny_liczniki l where l.id_m = m.id and l.czas >= :period_from and l.czas < :period_to)");
  q.Add("from maszyny m left join maszyna_typ t on t.id = m.id_t where m.id = :id");
  q.ParamByName("id").AsInteger(machine_id);
  period->Bind(q);
  q.ExecQuery();
  if (q.Eof()) {
    AnswerNotFound(response, "no such machine");
    return response;
  }
  boost::json::object machine;
  machine["id"] = q.Fields(0).AsInteger();
  machine["symbol"] = CleanText(q.Fields(1).AsString());
  machine["name"] = CleanText(q.Fields(2).AsString());
  machine["has_meter"] = q.Fields(3).AsInteger() != 0;
  const int64_t total = q.Fields(4).AsInt64();

  q.Close();
  q.Clear();
  q.Add("select first (:fetch) skip (:skip) l.czas, l.stan from maszyny_liczniki l");
  q.Add("where l.id_m = :id and l.czas >= :period_from and l.czas < :period_to order by l.czas, l.id");
  q.ParamByName("fetch").AsInteger(page.Fetch());
  q.ParamByName("skip").AsInteger(page.Skip());
  q.ParamByName("id").AsInteger(machine_id);
  period->Bind(q);
  q.ExecQuery();
  boost::json::array readings;
  bool more = false;
  for (; !q.Eof(); q.Next()) {
    if (static_cast<int64_t>(readings.size()) == page.limit) {
      more = true;
      break;
    }
    boost::json::object reading;
    reading["time"] = IsoTime(q.Fields(0).AsDateTime());
    reading["value"] = q.Fields(1).AsFloat();
    readings.push_back(std::move(reading));
  }

  boost::json::object answer;
  answer["period"] = period->Json();
  answer["machine"] = std::move(machine);
  answer["readings"] = std::move(readings);
  answer["total"] = total;
  answer["page"] = page.page;
  answer["limit"] = page.limit;
  answer["more"] = more;
  response.body = WriteJson(answer);
  response.status = 200;
  return response;
}

}  // namespace

// Reliability figures over a period and a scope (department, index, machine), added up by the
// database; a period that is no pair of dates answers 400.
//   "/get_figures"           failures (count, MTBF, MTTR, wait, downtime), backlog by age and
//                            kind, inspections and planned work on time, late and overdue
//   "/get_figures_machines"  the machines by downtime or failures, a page at a time (Pareto)
//   "/get_figures_readings"  machine `machine`: its meter readings in the period, oldest first
std::vector<Command> FigureCommands() {
  return {
      {.path = "/get_figures", .writes = kRead, .counter = nullptr, .handler = Figures, .args = ArgsRule::json},
      {.path = "/get_figures_machines", .writes = kRead, .counter = nullptr, .handler = FigureMachines,
       .args = ArgsRule::json},
      {.path = "/get_figures_readings", .writes = kRead, .counter = nullptr, .handler = FigureReadings,
       .args = ArgsRule::json},
  };
}

}  // namespace zentavo
