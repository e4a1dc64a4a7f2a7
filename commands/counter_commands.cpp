// Meter readings of machines and the two acknowledgement flags of events. Each command locks the
// row it changes first, runs its statements in the one transaction of the request and commits once
// at the end: a reading never lands in the history without the machine's counter, and a database
// error leaves nothing behind (the dispatcher answers 500 with the database's message).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "commands/command.h"
#include "common/date_time.h"
#include "server/unit_of_work.h"
#include "server/request_args.h"

namespace zentavo {
namespace {

// True when `table` (a name of this program, never of a request) holds the key `id`, whose row is
// then locked in q's transaction until the command ends, so the writes that follow change the row
// as it now stands. The first statement of its command.
bool LockRow(db::Query& q, std::string_view table, int32_t id) {
  q.Close();
  q.Clear();
  q.Add("select id from " + std::string(table) + " where id = :id with lock");
  q.ParamByName("id").AsInteger(id);
  q.ExecQuery();
  return !q.Eof();
}

HttpResponse MeterReading(const CommandCall& call) {
  HttpResponse response = CommandAnswer();
  const boost::json::value& args = call.args;
  const int32_t machine = ArgInt(args, "q0");
  // The columns are doubles: a reading is stored as the whole number sent, or refused.
  const std::optional<int64_t> reading = ArgWholeNumber(args, "q1");
  const std::optional<int64_t> previous = ArgWholeNumber(args, "q2");
  const int32_t user = ArgInt(args, "q3");
  if (!reading || !previous) {
    response.status = 400;
    response.body.clear();
    return response;
  }

  TZELServer_dbc& dbc = call.work.Main();
  db::Query& q = *dbc.q;
  if (!LockRow(q, "maszyny", machine)) {
    AnswerNotFound(response, "no such machine");
    return response;
  }

  q.Close();
  q.Clear();
  q.Add("UPDATE maszyny set counter = :prz");
  q.Add("WHERE id = :id");
  q.Params(0).AsFloat(static_cast<double>(*reading));
  q.Params(1).AsInteger(machine);
  q.ExecQuery();

  q.Close();
  q.Clear();
  q.Add("Insert into MASZYNY_LICZNIKI (id_m,stan,ostan,id_p,golem ) Values ( :id_m,:stan,:ostan,:id_p,:golem)");
  q.ParamByName("id_m").AsInteger(machine);
  q.ParamByName("id_p").AsInteger(user);
  q.ParamByName("golem").AsInteger(0);
  q.ParamByName("stan").AsFloat(static_cast<double>(*reading));
  q.ParamByName("ostan").AsFloat(static_cast<double>(*previous));
  q.ExecQuery();

  response.status = 200;
  return response;
}

HttpResponse Acknowledge(const CommandCall& call) {
  HttpResponse response = CommandAnswer();
  const boost::json::value& args = call.args;
  const bool pp = ArgInt(args, "q0") == 0;
  const int32_t event = ArgInt(args, "q1");
  const int32_t user = ArgInt(args, "q2");
  const std::string name = ArgText(args, "q3");

  TZELServer_dbc& dbc = call.work.Main();
  db::Query& q = *dbc.q;
  if (!LockRow(q, "EV", event)) {
    AnswerNotFound(response, "no such event");
    return response;
  }

  // Both forms bind the time and the name under the pp names.
  q.Close();
  q.Clear();
  q.Add(pp ? "UPDATE EV e set pp=1, pp_idp=:idp, pp_time=:pp_time, pp_name=:pp_name, pp_rank=0"
           : "UPDATE EV e set fp=1, fp_idp=:idp, fp_time=:pp_time, fp_name=:pp_name");
  q.Add("WHERE e.id = :id");
  q.ParamByName("id").AsInteger(event);
  q.ParamByName("idp").AsInteger(user);
  q.ParamByName("pp_time").AsDateTime(Now());
  q.ParamByName("pp_name").AsString(name);
  q.ExecQuery();

  response.status = 200;
  return response;
}

}  // namespace

// Each runs its statements in one transaction and answers 200 with an empty body; a key that names
// no row answers 404 and writes nothing.
//   "/count_command"  q0 machine, q1 new reading, q2 previous reading, q3 user: the machine's
//                     counter := q1, and the reading appended to its history
//   "/update_ppfp"    q0 flag (0: pp, else fp), q1 event, q2 user, q3 the user's name: the flag
//                     set with user, time and name (the pp form also resets pp_rank)
std::vector<Command> CounterCommands() {
  return {
      {.path = "/count_command", .writes = kWrites, .counter = &TSHCount::cmd, .handler = MeterReading,
       .args = ArgsRule::write, .acting_user = "q3", .web_action = "reading"},
      {.path = "/update_ppfp", .writes = kWrites, .counter = &TSHCount::cmd, .handler = Acknowledge,
       .args = ArgsRule::write, .acting_user = "q2", .web_action = "acknowledge"},
  };
}

}  // namespace zentavo
