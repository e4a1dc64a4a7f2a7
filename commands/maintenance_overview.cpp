// The maintenance overview, a ready-made HTML fragment (the plan of the coming month or the recent
// events), and the stored text of PRIK row 10.
#include <memory>
#include <string>
#include <utility>
#include <string_view>

#include <boost/json/object.hpp>

#include "commands/command.h"
#include "common/my_time.h"
#include "server/unit_of_work.h"
#include "server/json_writer.h"
#include "server/request_args.h"
#include "server/server_tools.h"
#include "server/static_files.h"

namespace zentavo {
namespace {

void Answer(HttpResponse& response, std::string body) {
  response.body = std::move(body);
  response.status = 200;
}

// The icon the application shows for an event mode; requests (3) and inspections (6) have none.
std::string_view ModeIcon(int32_t mode) {
  switch (mode) {
    case 0: return R"(<i class="mdi i24 mdi-wrench" ></i>)";
    case 1: return R"(<i class="mdi i24 mdi-elevator" ></i>)";
    case 2: return R"(<i class="mdi i24 mdi-comment-alert-outline" ></i>)";
    case 4: return R"(<i class="mdi i24 mdi-security" ></i>)";
    case 5: return R"(<i class="mdi i24 mdi-tooltip-outline-plus" ></i>)";
    case 7: return R"(<i class="mdi i24 mdi-calendar-check" ></i>)";
    case 8: return R"(<i class="mdi i24 mdi-calendar" ></i>)";
    default: return {};
  }
}

// The overview's statement: the plan view (open planned entries with a machine, due within 30
// days) or the recent view (events of modes 0 to 5 from 20 days ago on, newest first).
void SelectOverview(db::DataSet& ds, bool plan, int32_t department, int32_t index) {
  ds.Close();
  ds.Clear();
  ds.Add("select   e.id,e.id_m, e.mode, e.timea,e.timeb, e.name, e.ex, e.state, u1.nazwisko as un,u1.imie as ui , m.nazwa as mnazwa, m.symbol as msymbol");
  ds.Add("from ev e");
  ds.Add("left join kp_users U1 on u1.id = e.id_po");
  ds.Add("left join maszyny M on m.id = e.id_m ");
  if (plan)
    ds.Add("where  e.mode in (7,8 ) and e.id_m<>0 and e.ok=0 and e.timeA>= current_timestamp  and e.timeA <= current_timestamp+30  ");
  else
    ds.Add("where e.mode <6 and e.timeA >= current_timestamp-20 ");
  if (department != 0) ds.Add("and E.id_m  in ( select id from maszyny  where maszyny.id_w = :idw) ");
  if (index != 0) ds.Add("and E.id_m  in ( select idM from maszyny_i LI  where LI.ids = :ids) ");
  ds.Add(" ");
  ds.Add(plan ? "order by  e.timea asc" : "order by  e.timea desc");
  if (department != 0) ds.ParamByName("idw").AsInteger(department);
  if (index != 0) ds.ParamByName("ids").AsInteger(index);
  ds.Open();
}

// One entry of the fragment. Machine and event texts are typed by users, so they are escaped
// for HTML; their line breaks stay as stored.
void AppendEntry(std::string& out, const db::DataSet& ds, int32_t mode, bool plan) {
  out += "[";
  out += HtmlEscape(ds.FieldByName("msymbol").AsString());
  out += "] ";
  out += HtmlEscape(ds.FieldByName("mnazwa").AsString());
  out += "<br>";
  out += ModeIcon(mode);
  out += R"(<div class="smlm" >)";
  // The plan shows due days, the recent view the moment of the event.
  out += Tmytime::AsStr(ds.FieldByName("timea").AsDateTime(), 1, plan);
  out += "</div><br>";
  out += HtmlEscape(ds.FieldByName("name").AsString());
  out += R"(<hr class="smlhr">)";
}

HttpResponse MaintenanceOverview(const CommandCall& call) {
  HttpResponse response = CommandAnswer();
  const boost::json::value& args = call.args;
  const int32_t department = ArgInt(args, "q1");
  const int32_t index = ArgInt(args, "q2");
  const bool plan = ArgInt(args, "q3") != 0;

  TZELServer_dbc& dbc = call.work.Main();
  db::DataSet* ds = dbc.ds.get();
  SelectOverview(*ds, plan, department, index);

  std::string fragment = R"(<div class="smlc">)";
  for (; !ds->Eof(); ds->Next()) {
    const int32_t mode = ds->FieldByName("mode").AsInteger();
    if (mode == 3) continue;  // requests are selected but not shown
    AppendEntry(fragment, *ds, mode, plan);
  }
  fragment += "</div>";
  Answer(response, std::move(fragment));
  return response;
}

HttpResponse StoredText(const CommandCall& call) {
  HttpResponse response = CommandAnswer();
  // Its p1 (the arguments must be JSON) changes nothing.

  TZELServer_dbc& dbc = call.work.Main();
  db::DataSet& ds = *dbc.ds;
  ds.Close();
  ds.Clear();
  ds.Add("select K.* from PRIK K where k.id=10  ");
  ds.Open();

  // Without row 10 the fields read as 0 and the empty text.
  boost::json::object answer;
  answer["r0"] = ds.FieldByName("id").AsInteger();
  answer["r1"] = ZELServer_Tools().br2br(ds.FieldByName("memo").AsString(), false);
  Answer(response, WriteJson(answer));
  return response;
}

}  // namespace

//   "/get_asset_pmrm"  an HTML fragment: q3 not 0 the plan of the next 30 days (modes 7, 8 with a
//                      machine, open), q3 0 the events of modes 0-5 from 20 days ago on
//                      (requests left out); q1 department, q2 index (0: no filter)
//   "/get_lpk"         {"r1":memo,"r0":id} of PRIK row 10; p1 has no effect
std::vector<Command> MaintenanceOverviewCommands() {
  return {
      {.path = "/get_lpk", .writes = kRead, .counter = nullptr, .handler = StoredText, .args = ArgsRule::json},
      {.path = "/get_asset_pmrm", .writes = kRead, .counter = nullptr, .handler = MaintenanceOverview,
       .args = ArgsRule::json, .styled_fragment = true},
  };
}

}  // namespace zentavo
