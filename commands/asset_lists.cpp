// The asset lists: machines of the plant, of one department and/or of one index, as lists of rows
// (and once in the older table-of-texts form).
#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include "commands/command.h"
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

// The optional narrowing of a machine list: the index line comes before the department line.
struct MachineFilter {
  int32_t department;  // MASZYNY.id_w; 0 = all departments
  int32_t index;       // maszyny_i.ids; 0 = all machines

  void AddLines(db::Query& ds) const {
    if (index != 0) ds.Add("and M.id in ( select  idm from maszyny_i L where L.ids =:indeks1 )");
    if (department != 0) ds.Add("and M.id_w= :id_w");
  }
  void Bind(db::Query& ds) const {
    if (index != 0) ds.ParamByName("indeks1").AsInteger(index);
    if (department != 0) ds.ParamByName("id_w").AsInteger(department);
  }
};

// A meter reading as the whole number the application shows: halves go to the even neighbour.
int64_t RoundedReading(double value) {
  if (!std::isfinite(value)) return 0;
  const double r = std::nearbyint(value);
  constexpr double kLimit = 9.2e18;  // inside the range of int64_t
  return static_cast<int64_t>(std::clamp(r, -kLimit, kLimit));
}

// A text for the row objects, with line breaks as "<br>" and control characters removed.
std::string Converted(std::string_view text) { return ZELServer_Tools().br2br(text, false); }

// Where the columns stand in a machine select (the statements below fix the order). Positions,
// not names, because a list runs to thousands of rows.
struct MachineColumns {
  size_t id, symbol, nazwa;
  int counter = -1;  // -1: the select has no reading
};
// "select M.id,m.nazwa, m.symbol ..." and, for the counter list, "..., M.counter, ...".
constexpr MachineColumns kAssetListColumns{0, 2, 1};
constexpr MachineColumns kCounterListColumns{0, 2, 1, 3};
// "select M.id, M.symbol, M.nazwa ...".
constexpr MachineColumns kIndexListColumns{0, 1, 2};

// The rows of an open machine select: r0 id, r1 symbol, r2 name (converted), and when the select
// has one r4 the rounded reading.
std::string MachineRows(db::DataSet& ds, const MachineColumns& at) {
  JsonRowList rows(at.counter >= 0 ? 5 : 3);
  for (; !ds.Eof(); ds.Next()) {
    rows.Int(0, ds.Fields(at.id).AsInteger());
    rows.Text(1, Converted(ds.Fields(at.symbol).AsString()));
    rows.Text(2, Converted(ds.Fields(at.nazwa).AsString()));
    if (at.counter >= 0) rows.Int(4, RoundedReading(ds.Fields(static_cast<size_t>(at.counter)).AsFloat()));
    rows.EndRow();
  }
  return rows.Take();
}

// The list of machines in use with lm 0, as "/get_asset_list" and "/get_asset_listold" select it.
void SelectAssetList(db::DataSet& ds, const MachineFilter& filter) {
  ds.Close();
  ds.Clear();
  ds.Add("select M.id,m.nazwa, m.symbol  from  maszyny M ");
  ds.Add("where M.status=0 and m.lm=0 ");
  filter.AddLines(ds);
  ds.Add("order by m.symbol");
  filter.Bind(ds);
  ds.Open();
}

HttpResponse AssetList(const CommandCall& call) {
  HttpResponse response = CommandAnswer();
  const boost::json::value& args = call.args;
  const MachineFilter filter{ArgInt(args, "p1"), ArgInt(args, "p2")};

  TZELServer_dbc& dbc = call.work.Main();
  SelectAssetList(*dbc.ds, filter);
  Answer(response, MachineRows(*dbc.ds, kAssetListColumns));
  return response;
}

HttpResponse AssetListOld(const CommandCall& call) {
  HttpResponse response = CommandAnswer();
  const boost::json::value& args = call.args;
  const MachineFilter filter{ArgInt(args, "q1"), ArgInt(args, "q2")};

  TZELServer_dbc& dbc = call.work.Main();
  db::DataSet* ds = dbc.ds.get();
  SelectAssetList(*ds, filter);

  const MachineColumns& at = kAssetListColumns;
  JsonTextTable table;
  for (; !ds->Eof(); ds->Next()) {
    // The raw texts: the application shows the first cell as HTML.
    table.Row({"[<b>" + ds->Fields(at.symbol).AsString() + "</b>]<br>" + ds->Fields(at.nazwa).AsString(),
               std::to_string(ds->Fields(at.id).AsInteger())});
  }
  Answer(response, table.Take());
  return response;
}

HttpResponse AssetListCount(const CommandCall& call) {
  HttpResponse response = CommandAnswer();
  const boost::json::value& args = call.args;
  const MachineFilter filter{ArgInt(args, "p1"), ArgInt(args, "p2")};

  TZELServer_dbc& dbc = call.work.Main();
  db::DataSet& ds = *dbc.ds;
  ds.Close();
  ds.Clear();
  ds.Add("select M.id,m.nazwa, m.symbol , M.counter, MT1.cmode as mode from  maszyny M ");
  ds.Add("left join  maszyna_typ MT1 on mt1.id = M.id_t");
  ds.Add("where  M.id_t in ( select MT.id  from maszyna_typ MT  where MT.cmode<>0 )  and M.status=0");
  filter.AddLines(ds);
  ds.Add("order by m.symbol");
  filter.Bind(ds);
  ds.Open();
  Answer(response, MachineRows(ds, kCounterListColumns));
  return response;
}

HttpResponse IndexMachines(const CommandCall& call) {
  HttpResponse response = CommandAnswer();
  const boost::json::value& args = call.args;
  const int32_t index = ArgInt(args, "p1");

  TZELServer_dbc& dbc = call.work.Main();
  db::DataSet& ds = *dbc.ds;
  ds.Close();
  ds.Clear();
  ds.Add("select M.id, M.symbol, M.nazwa  from maszyny M where M.id>0  ");
  ds.Add("and M.id in ( select idm from maszyny_i L where L.ids=:index    ) order by upper(m.symbol) ");
  ds.ParamByName("index").AsInteger(index);
  ds.Open();
  Answer(response, MachineRows(ds, kIndexListColumns));
  return response;
}

}  // namespace

//   "/get_asset_list"        machines in use with lm 0: [{"r2":nazwa,"r1":symbol,"r0":id},...]
//                            p1 department, p2 index (0 or absent: no filter), ordered by symbol
//   "/get_asset_listold"     the same as {"data":[["[<b>symbol</b>]<br>nazwa","id"],...]},
//                            q1 department, q2 index
//   "/get_asset_list_count"  machines in use whose type has a meter, with "r4" the reading
//                            rounded half to even; p1 department, p2 index
//   "/get_insp_idx"          the machines of index p1 (always applied, also when 0)
std::vector<Command> AssetListCommands() {
  return {
      {.path = "/get_asset_list", .writes = kRead, .counter = nullptr, .handler = AssetList, .args = ArgsRule::json},
      {.path = "/get_asset_listold", .writes = kRead, .counter = nullptr, .handler = AssetListOld,
       .args = ArgsRule::json},
      {.path = "/get_asset_list_count", .writes = kRead, .counter = nullptr, .handler = AssetListCount,
       .args = ArgsRule::json},
      {.path = "/get_insp_idx", .writes = kRead, .counter = nullptr, .handler = IndexMachines, .args = ArgsRule::json},
  };
}

}  // namespace zentavo
