// The inspection screens: the open inspections of the coming week and the instructions (first free
// text) of one inspection.
#include <string>
#include <utility>

#include <boost/json/object.hpp>

#include "commands/command.h"
#include "common/date_time.h"
#include "server/unit_of_work.h"
#include "server/json_writer.h"
#include "server/request_args.h"
#include "server/server_tools.h"

namespace zentavo {
namespace {

void Answer(HttpResponse& response, std::string body) {
  response.body = std::move(body);
  response.status = 200;
}

std::string Converted(const std::string& text) { return ZELServer_Tools().br2br(text, false); }

// The due date as the list shows it; an inspection due before `today` (midnight of this server's
// clock) is marked overdue.
std::string DueText(double due, double today) {
  std::string text = DateToStr(due);
  if (today > due) text += " [pt]";
  return text;
}

HttpResponse InspectionsDue(const CommandCall& call) {
  HttpResponse response = CommandAnswer();
  // The arguments are not read: whatever the request carries, it gets the list.
  TZELServer_dbc& dbc = call.work.Main();
  db::DataSet& ds = *dbc.ds;
  ds.Close();
  ds.Clear();
  ds.Add("select ");
  ds.Add("PI.fraza as p_index,");
  ds.Add("H.* from ev H");
  ds.Add("left join kp_dict PI on PI.id = h.p_idi ");
  ds.Add("where h.mode=6  and H.p_status =0 and h.timeA <= current_timestamp+7 ");
  ds.Add("order by h.timea");
  ds.Open();

  const double today = Today();  // one day for the whole list, also when midnight passes
  JsonRowList rows(6);
  for (; !ds.Eof(); ds.Next()) {
    rows.Int(0, ds.FieldByName("id").AsInteger());
    rows.Text(1, Converted(ds.FieldByName("name").AsString()));
    rows.Text(2, Converted(ds.FieldByName("p_index").AsString()));
    rows.Int(4, ds.FieldByName("p_idi").AsInteger());  // a number read rounds halves to even
    rows.Text(5, DueText(ds.FieldByName("timea").AsDateTime(), today));
    rows.EndRow();
  }
  Answer(response, rows.Take());
  return response;
}

HttpResponse InspectionInstruction(const CommandCall& call) {
  HttpResponse response = CommandAnswer();
  const boost::json::value& args = call.args;
  const int32_t id = ArgInt(args, "p1");

  TZELServer_dbc& dbc = call.work.Main();
  db::DataSet& ds = *dbc.ds;
  ds.Close();
  ds.Clear();
  ds.Add("select H.* from EV H where H.id=:idev  ");
  ds.ParamByName("idev").AsInteger(id);
  ds.Open();

  // No such event: the fields of the missing row read as 0 and the empty text.
  boost::json::object answer;
  answer["r0"] = ds.FieldByName("id").AsInteger();
  answer["r1"] = Converted(ds.FieldByName("txt1").AsString());
  Answer(response, WriteJson(answer));
  return response;
}

}  // namespace

//   "/get_insp_list"  open inspections (mode 6, p_status 0) due up to seven days ahead of the
//                     database clock, earliest first: [{"r5":date,"r4":p_idi,"r2":index name,
//                     "r1":name,"r0":id},...], r5 "yyyy-mm-dd" plus " [pt]" when due before
//                     today; the arguments are not read (no 400)
//   "/get_insp_lc"    {"r1":txt1,"r0":id} of event p1 ({"r1":"","r0":0} when there is none)
std::vector<Command> InspectionCommands() {
  return {
      {.path = "/get_insp_list", .writes = kRead, .counter = nullptr, .handler = InspectionsDue},
      {.path = "/get_insp_lc", .writes = kRead, .counter = nullptr, .handler = InspectionInstruction,
       .args = ArgsRule::json},
  };
}

}  // namespace zentavo
