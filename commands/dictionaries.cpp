// The dictionaries of the plant (KP_DICT), one type at a time.
//
//   "/zel_getdict"   type p1 as a table of texts; action 1 puts each code before its phrase
//   "/zel_getdict2"  type p1 as a list of rows [id, phrase, code]
#include <string>

#include "commands/command.h"
#include "server/json_writer.h"
#include "server/request_args.h"

namespace zentavo {
namespace {

// Opens the dictionary type `typ` of the main database on the data set of `dbc`.
void OpenDictionary(TZELServer_dbc& dbc, int32_t typ) {
  db::DataSet& ds = *dbc.ds;
  ds.Clear();
  ds.Add("select S.*  from  kp_dict S ");
  ds.Add("where s.typ=:typ  ");
  ds.ParamByName("typ").AsInteger(typ);
  ds.Open();
}

HttpResponse DictionaryTable(const CommandCall& call) {
  HttpResponse response = CommandAnswer();
  const int32_t action = ArgInt(call.args, "action");
  const int32_t typ = ArgInt(call.args, "p1");
  // p2 is sent by the application and not used.

  TZELServer_dbc& dbc = call.work.Main();
  OpenDictionary(dbc, typ);
  db::DataSet& ds = *dbc.ds;
  JsonTextTable table;
  for (; !ds.Eof(); ds.Next()) {
    const std::string fraza = ds.FieldByName("fraza").AsString();
    const std::string label =
        action == 1 ? "[<b>" + ds.FieldByName("kod").AsString() + "</b>] " + fraza : fraza;
    table.Row({label, std::to_string(ds.FieldByName("id").AsInteger())});
  }
  response.body = table.Take();
  response.status = 200;
  return response;
}

HttpResponse DictionaryRows(const CommandCall& call) {
  HttpResponse response = CommandAnswer();
  const int32_t typ = ArgInt(call.args, "p1");

  TZELServer_dbc& dbc = call.work.Main();
  OpenDictionary(dbc, typ);
  db::DataSet& ds = *dbc.ds;
  JsonRowList rows(3);
  for (; !ds.Eof(); ds.Next()) {
    rows.Int(0, ds.FieldByName("id").AsInteger());
    rows.Text(1, ds.FieldByName("fraza").AsString());
    rows.Text(2, ds.FieldByName("kod").AsString());
    rows.EndRow();
  }
  response.body = rows.Take();
  response.status = 200;
  return response;
}

}  // namespace

std::vector<Command> DictionaryCommands() {
  return {
      {.path = "/zel_getdict", .writes = kRead, .counter = nullptr, .handler = DictionaryTable,
       .args = ArgsRule::json},
      {.path = "/zel_getdict2", .writes = kRead, .counter = nullptr, .handler = DictionaryRows,
       .args = ArgsRule::json},
  };
}

}  // namespace zentavo
