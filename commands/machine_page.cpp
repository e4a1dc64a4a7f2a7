// The machine page of the web front end: one machine with its department, indexes and type, its
// meter with the newest readings, its open events and a page of its closed ones. Every list is
// bounded: indexes and open events at 100, readings at 20, closed events by the page.
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <string>

#include "commands/command.h"
#include "queries/front_rows.h"
#include "queries/paging.h"
#include "server/unit_of_work.h"
#include "server/json_writer.h"
#include "server/request_args.h"

namespace zentavo {
namespace {

// These three bounds are written into the statement text with std::to_string. The closed-event
// page's bounds are passed as parameters instead.
constexpr int kReadings = 20;
constexpr int kOpenEvents = 100;
constexpr int kIndexes = 100;

// The event columns both event lists select, in this order.
constexpr const char* kEventColumns =
    "e.id, e.mode, e.state, e.name, e.timea, e.timee, e.a_waga, e.pp, e.fp, u.nazwisko, u.imie";

// Reads the current row by position, so fields 0 to 10 must stay in the order of kEventColumns.
// The state's name is derived from mode and state together. Each acknowledgement flag is true only
// for a stored 1; any other value gives false.
boost::json::object EventRow(const db::Query& q) {
  const int32_t mode = q.Fields(1).AsInteger();
  const int32_t state = q.Fields(2).AsInteger();
  boost::json::object row;
  row["id"] = q.Fields(0).AsInteger();
  row["mode"] = mode;
  row["state"] = state;
  row["state_name"] = StateNameOf(mode, state);
  row["title"] = CleanText(q.Fields(3).AsString());
  row["reported"] = IsoTime(q.Fields(4).AsDateTime());
  row["closed"] = IsoTime(q.Fields(5).AsDateTime());
  row["severity"] = q.Fields(6).AsInteger();
  row["ack_p"] = q.Fields(7).AsInteger() == 1;
  row["ack_f"] = q.Fields(8).AsInteger() == 1;
  row["user"] = UserName(q.Fields(9).AsString(), q.Fields(10).AsString());
  return row;
}

// Runs five statements in turn on the main connection's one query object: the machine, its
// indexes, its readings, its open events, then one page of its closed events. If the machine is
// missing, the answer is 404 and nothing else is read.
HttpResponse MachinePage(const CommandCall& call) {
  HttpResponse response = CommandAnswer();
  const boost::json::value& args = call.args;
  const int32_t machine_id = ArgInt(args, "id");
  const Page page = Page::Read(args);

  TZELServer_dbc& dbc = call.work.Main();
  db::Query& q = *dbc.q;
  // The same query object is reused for every statement below. Each one is closed and cleared
  // before its text is built, so no earlier text or parameter carries over.
  q.Close();
  q.Clear();
  q.Add("select m.id, m.symbol, m.nazwa, m.status, m.lm, m.id_w, w.fraza as wydzial, m.id_t, t.nazwa as typ,");
  q.Add("t.cmode, m.counter, m.n_fab, m.n_ewid");
  q.Add("from maszyny m");
  q.Add("left join kp_dict w on w.id = m.id_w");
  q.Add("left join maszyna_typ t on t.id = m.id_t");
  q.Add("where m.id = :id");
  q.ParamByName("id").AsInteger(machine_id);
  q.ExecQuery();
  // Eof straight after execution means the id matched no row. With one machine per id, the fields
  // below read that single row.
  if (q.Eof()) {
    AnswerNotFound(response, "no such machine");
    return response;
  }
  boost::json::object machine;
  machine["id"] = q.FieldByName("id").AsInteger();
  machine["symbol"] = CleanText(q.FieldByName("symbol").AsString());
  machine["name"] = CleanText(q.FieldByName("nazwa").AsString());
  machine["department_id"] = q.FieldByName("id_w").AsInteger();
  machine["department"] = CleanText(q.FieldByName("wydzial").AsString());
  machine["type_id"] = q.FieldByName("id_t").AsInteger();
  machine["type"] = CleanText(q.FieldByName("typ").AsString());
  // In use: the lists of machines in use take status 0; lm 1 marks a spare.
  machine["in_use"] = q.FieldByName("status").AsInteger() == 0;
  // Any nonzero lm marks a spare, not only 1.
  machine["spare"] = q.FieldByName("lm").AsInteger() != 0;
  machine["serial"] = CleanText(q.FieldByName("n_fab").AsString());
  machine["inventory"] = CleanText(q.FieldByName("n_ewid").AsString());
  // The schema keeps no unit: the reading is a plain number.
  const bool has_meter = q.FieldByName("cmode").AsInteger() != 0;
  boost::json::object meter;
  meter["present"] = has_meter;
  // The counter is sent even when the type has no meter; "present" tells the client whether to
  // show it.
  meter["reading"] = q.FieldByName("counter").AsFloat();

  q.Close();
  q.Clear();
  q.Add("select first " + std::to_string(kIndexes) + " d.id, d.fraza from maszyny_i i");
  q.Add("join kp_dict d on d.id = i.ids");
  // The id after the name keeps the order stable when two indexes share a name.
  q.Add("where i.idm = :id order by d.fraza, d.id");
  q.ParamByName("id").AsInteger(machine_id);
  q.ExecQuery();
  boost::json::array indexes;
  for (; !q.Eof(); q.Next()) {
    boost::json::object index;
    index["id"] = q.Fields(0).AsInteger();
    index["name"] = CleanText(q.Fields(1).AsString());
    indexes.push_back(std::move(index));
  }
  machine["indexes"] = std::move(indexes);

  q.Close();
  q.Clear();
  q.Add("select first " + std::to_string(kReadings) + " l.id, l.czas, l.stan, l.ostan, u.nazwisko, u.imie");
  q.Add("from maszyny_liczniki l left join kp_users u on u.id = l.id_p");
  // Readings with the same time come higher id first, so the newest 20 are a fixed set.
  q.Add("where l.id_m = :id order by l.czas desc, l.id desc");
  q.ParamByName("id").AsInteger(machine_id);
  q.ExecQuery();
  boost::json::array readings;
  for (; !q.Eof(); q.Next()) {
    boost::json::object reading;
    reading["id"] = q.Fields(0).AsInteger();
    reading["time"] = IsoTime(q.Fields(1).AsDateTime());
    reading["value"] = q.Fields(2).AsFloat();
    reading["previous"] = q.Fields(3).AsFloat();
    reading["user"] = UserName(q.Fields(4).AsString(), q.Fields(5).AsString());
    readings.push_back(std::move(reading));
  }
  meter["readings"] = std::move(readings);

  q.Close();
  q.Clear();
  q.Add("select first " + std::to_string(kOpenEvents) + " " + kEventColumns);
  q.Add("from ev e left join kp_users u on u.id = e.id_po");
  // ok 0 selects the open events and ok 1 the closed ones. Both lists share the row builder and
  // the same newest-first order with id as the tie-break.
  q.Add("where e.id_m = :id and e.ok = 0 order by e.timea desc, e.id desc");
  q.ParamByName("id").AsInteger(machine_id);
  q.ExecQuery();
  boost::json::array current;
  for (; !q.Eof(); q.Next()) current.push_back(EventRow(q));

  q.Close();
  q.Clear();
  // Unlike the lists above, first and skip are bound as parameters here, so the page's numbers
  // never enter the statement text.
  q.Add("select first (:fetch) skip (:skip) " + std::string(kEventColumns));
  q.Add("from ev e left join kp_users u on u.id = e.id_po");
  q.Add("where e.id_m = :id and e.ok = 1 order by e.timea desc, e.id desc");
  q.ParamByName("fetch").AsInteger(page.Fetch());
  q.ParamByName("skip").AsInteger(page.Skip());
  q.ParamByName("id").AsInteger(machine_id);
  q.ExecQuery();
  boost::json::array past;
  bool more = false;
  for (; !q.Eof(); q.Next()) {
    // At most page.limit rows are kept; one more row only sets "more". For example, with limit 20
    // and 21 rows returned, 20 are kept and more is true; with exactly 20 returned, more stays
    // false. This detects a next page only when Fetch asks for more rows than limit.
    if (static_cast<int64_t>(past.size()) == page.limit) {
      more = true;
      break;
    }
    past.push_back(EventRow(q));
  }

  boost::json::object answer;
  answer["machine"] = std::move(machine);
  answer["meter"] = std::move(meter);
  answer["current"] = std::move(current);
  answer["past"] = std::move(past);
  // Page and limit are echoed as read, so the client can ask for the next page.
  answer["page"] = page.page;
  answer["limit"] = page.limit;
  answer["more"] = more;
  response.body = WriteJson(answer);
  response.status = 200;
  return response;
}

}  // namespace

// "/get_machine_page": machine `id`: its data, meter with the newest readings, open events and page
// `page` of its closed ones; an id that names no machine answers 404.
std::vector<Command> MachinePageCommands() {
  return {
      {.path = "/get_machine_page", .writes = kRead, .counter = nullptr, .handler = MachinePage,
       .args = ArgsRule::json},
  };
}

}  // namespace zentavo
