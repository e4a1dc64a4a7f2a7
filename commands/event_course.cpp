// The course of one event for the web front end: the history entries that every change of the
// event writes (EV_LOG), oldest first, a page at a time, with the event's own state.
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

// Answers with two statements on the unit's query: first the event with its count of log entries,
// which becomes total, then one page of entries ordered by time and then id, so entries with equal
// times keep a stable order across pages.
HttpResponse EventCourse(const CommandCall& call) {
  HttpResponse response = CommandAnswer();
  const boost::json::value& args = call.args;
  const int32_t event_id = ArgInt(args, "id");
  const Page page = Page::Read(args);

  TZELServer_dbc& dbc = call.work.Main();
  db::Query& q = *dbc.q;
  q.Close();
  q.Clear();
  q.Add("select e.id, e.mode, e.state, e.name, e.ok, (select count(*) from ev_log l where l.id_ev = e.id) as entries");
  q.Add("from ev e where e.id = :id");
  q.ParamByName("id").AsInteger(event_id);
  q.ExecQuery();
  // No row means the id names no event: the answer is 404, before any entry is read.
  if (q.Eof()) {
    AnswerNotFound(response, "no such event");
    return response;
  }
  const int32_t mode = q.FieldByName("mode").AsInteger();
  const int32_t state = q.FieldByName("state").AsInteger();
  boost::json::object event;
  event["id"] = q.FieldByName("id").AsInteger();
  event["mode"] = mode;
  event["state"] = state;
  event["state_name"] = StateNameOf(mode, state);
  event["title"] = CleanText(q.FieldByName("name").AsString());
  // Closed is true only when ok is exactly 1.
  event["closed"] = q.FieldByName("ok").AsInteger() == 1;
  // The count covers every entry, not only the page, so total stays the same on every page.
  const int64_t total = q.FieldByName("entries").AsInt64();

  q.Close();
  q.Clear();
  q.Add("select first (:fetch) skip (:skip) l.id, l.czas, l.id_user, u.nazwisko, u.imie, l.typ, l.prx, l.name");
  // A left join, so an entry whose user row is missing is still listed.
  q.Add("from ev_log l left join kp_users u on u.id = l.id_user");
  q.Add("where l.id_ev = :id order by l.czas, l.id");
  q.ParamByName("fetch").AsInteger(page.Fetch());
  q.ParamByName("skip").AsInteger(page.Skip());
  q.ParamByName("id").AsInteger(event_id);
  q.ExecQuery();
  boost::json::array entries;
  bool more = false;
  for (; !q.Eof(); q.Next()) {
    // A row beyond page.limit is not added; it only sets more. For example, with limit 20, a 21st
    // row ends the loop with 20 entries and more true.
    if (static_cast<int64_t>(entries.size()) == page.limit) {
      more = true;
      break;
    }
    boost::json::object entry;
    // Fields are read by position, in the order of the select list above, so a change to its
    // columns must change these indices too.
    entry["id"] = q.Fields(0).AsInteger();
    entry["time"] = IsoTime(q.Fields(1).AsDateTime());
    entry["user_id"] = q.Fields(2).AsInteger();
    entry["user"] = UserName(q.Fields(3).AsString(), q.Fields(4).AsString());
    entry["kind"] = q.Fields(5).AsInteger();
    entry["marker"] = CleanText(q.Fields(6).AsString());
    entry["text"] = CleanText(q.Fields(7).AsString());
    entries.push_back(std::move(entry));
  }

  boost::json::object answer;
  answer["event"] = std::move(event);
  answer["entries"] = std::move(entries);
  // Page and limit are echoed as Page::Read took them.
  answer["total"] = total;
  answer["page"] = page.page;
  answer["limit"] = page.limit;
  answer["more"] = more;
  response.body = WriteJson(answer);
  response.status = 200;
  return response;
}

}  // namespace

// "/get_event_course": event `id`: its history entries, oldest first, page `page`; an id that names
// no event answers 404.
std::vector<Command> EventCourseCommands() {
  return {
      {.path = "/get_event_course", .writes = kRead, .counter = nullptr, .handler = EventCourse,
       .args = ArgsRule::json},
  };
}

}  // namespace zentavo
