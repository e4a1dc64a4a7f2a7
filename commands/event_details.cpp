// The event details: one event with its texts and times, the responsible user, and its machine with
// department, numbers, description, photo and ABC class.
#include <boost/json/object.hpp>
#include <string>
#include <string_view>

#include "commands/command.h"
#include "common/my_str.h"
#include "common/my_time.h"
#include "queries/event_texts.h"
#include "server/json_writer.h"
#include "server/unit_of_work.h"
#include "server/request_args.h"
#include "server/server_tools.h"

namespace zentavo {
namespace {

std::string Converted(std::string_view text) { return ZELServer_Tools().br2br(text, false); }

// A free text as one line: the converted text with every line break ("<br>", whatever its letter
// case, also one typed by the user) as two spaces.
std::string OneLine(std::string_view text) { return TmyStr::MyStringReplace(Converted(text), "<br>", "  "); }

std::string DateTimeText(double dt) { return Converted(Tmytime::AsStr(dt, 1, false)); }

HttpResponse EventInfo(const CommandCall& call) {
  HttpResponse response = CommandAnswer();
  const boost::json::value& args = call.args;
  const int32_t event_id = ArgInt(args, "q1");

  TZELServer_dbc& dbc = call.work.Main();
  db::Query* q = dbc.q.get();
  q->Close();
  q->Clear();
  q->Add("select   e.id,e.id_m, e.mode, e.timea,e.timeb, e.timee, e.name,e.txt1,e.txt2, e.ex, e.state,e.a_waga,e.p_prior,");
  q->Add("u1.nazwisko as un, u1.imie as ui, m.nazwa as mnazwa, m.symbol as msymbol,");
  q->Add("W.fraza as wydzial,");
  q->Add("m.fid1 as fid, m.symbol as msymbol, m.n_fab as mfab,m.n_ewid as mewid, m.opis as mopis, m.abc as mabc, m.id_w as idw, m.id as mid  ");
  q->Add("from ev e");
  q->Add("left join kp_users U1 on u1.id = e.id_po");
  q->Add("left join maszyny M on m.id = e.id_m ");
  q->Add("left join kp_dict W on W.id = m.id_w ");
  q->Add("where e.id=:eid ");
  q->Params(0).AsInteger(event_id);
  q->ExecQuery();

  // Without a row every column reads as NULL: 0, the empty text and the empty date, so an id
  // that names no event gives the object of an empty event of mode 0.
  const auto field = [&](std::string_view name) { return q->FieldByName(name); };
  const int32_t mode = field("mode").AsInteger();
  boost::json::object event;
  event["r0"] = field("id").AsInteger();
  event["r1"] = field("mid").AsInteger();
  event["r10"] = mode;
  event["r11"] = field("ex").AsInteger();
  event["r12"] = field("state").AsInteger();
  event["r13"] = IsFailureMode(mode) ? SeverityText(field("a_waga").AsInteger()) : std::string_view();
  event["r20"] = Converted(field("name").AsString());
  event["r21"] = Converted(field("txt1").AsString());
  event["r30"] = DateTimeText(field("timea").AsDateTime());
  event["r31"] = DateTimeText(field("timeb").AsDateTime());
  event["r32"] = DateTimeText(field("timee").AsDateTime());
  event["r40"] = field("id_m").AsInteger();
  event["r41"] = Converted(field("mnazwa").AsString());
  event["r42"] = Converted(field("msymbol").AsString());
  event["r43"] = Converted(field("mewid").AsString());
  event["r44"] = Converted(field("mfab").AsString());
  event["r46"] = field("fid").AsInteger();
  event["r47"] = Converted(field("mopis").AsString());
  event["r48"] = AbcClassText(field("mabc").AsInteger());
  event["r49"] = PriorityText(field("p_prior").AsInteger());
  event["r50"] = Converted(field("un").AsString()) + "  " + Converted(field("ui").AsString());
  event["r51"] = OneLine(field("txt1").AsString());
  event["r52"] = OneLine(field("txt2").AsString());
  event["r53"] = Converted(field("wydzial").AsString());

  response.body = WriteJson(event);
  response.status = 200;
  return response;
}

}  // namespace

// "/get_aev_info": one object for event q1 with its machine, department, user and display texts. An
// id without event gives the object of an empty row: 0, empty texts, "-- -- --" dates and the
// texts of code 0.
std::vector<Command> EventDetailCommands() {
  return {
      {.path = "/get_aev_info", .writes = kRead, .counter = nullptr, .handler = EventInfo, .args = ArgsRule::json},
  };
}

}  // namespace zentavo
