// The asset lists of the plant data service: machines of the plant, of one department and/or of
// one index, as lists of rows (and once in the older table-of-texts form).
#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include "db/zel_db.h"
#include "events/servewr_data.h"
#include "server/dbc.h"
#include "server/json_writer.h"
#include "server/request_args.h"
#include "server/server_tools.h"
#include "server/zell_server_std.h"

namespace zentavo {
namespace {

bool Unreadable(HttpResponse& response) {
  response.body.clear();
  response.status = 400;
  return false;
}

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

// A text for the row objects, with line breaks as "<br>" and control characters removed. Most
// names hold no character below U+0020, and for them the cleaning would only copy: long lists
// skip that work.
std::string Converted(std::string text) {
  for (unsigned char c : text)
    if (c < 0x20) return ZELServer_Tools().br2br(text, false);
  return text;
}

// The position of column `name` in the open select.
size_t ColumnOf(const db::DataSet& ds, std::string_view name) {
  for (size_t i = 0; i < ds.FieldCount(); ++i)
    if (db::SameName(ds.Fields(i).Name(), name)) return i;
  throw db::Error("Field \"" + std::string(name) + "\" not found");
}

// The rows of an open machine select: r0 id, r1 symbol, r2 name (converted), and with `counter`
// r4 the rounded reading. Columns are looked up once, not per row: lists run to thousands.
std::string MachineRows(db::DataSet& ds, bool counter) {
  const size_t id = ColumnOf(ds, "id"), symbol = ColumnOf(ds, "symbol"), nazwa = ColumnOf(ds, "nazwa");
  const size_t reading = counter ? ColumnOf(ds, "counter") : 0;
  JsonRowList rows(counter ? 5 : 3);
  for (; !ds.Eof(); ds.Next()) {
    rows.Int(0, ds.Fields(id).AsInteger());
    rows.Text(1, Converted(ds.Fields(symbol).AsString()));
    rows.Text(2, Converted(ds.Fields(nazwa).AsString()));
    if (counter) rows.Int(4, RoundedReading(ds.Fields(reading).AsFloat()));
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

}  // namespace

bool TZENTAVO_Servewr_data::get_asset_listNx(HttpResponse& response, const HttpRequest& request) {
  const auto args = ReadArgs(request);
  if (!args) return Unreadable(response);
  const MachineFilter filter{ArgInt(*args, "p1"), ArgInt(*args, "p2")};

  TZELServer_dbc dbc(ZELL_Server_STD().db_filename, false);
  SelectAssetList(*dbc.ds, filter);
  Answer(response, MachineRows(*dbc.ds, false));
  return true;
}

bool TZENTAVO_Servewr_data::get_asset_listold(HttpResponse& response, const HttpRequest& request) {
  const auto args = ReadArgs(request);
  if (!args) return Unreadable(response);
  const MachineFilter filter{ArgInt(*args, "q1"), ArgInt(*args, "q2")};

  // A single data set with its own connection, built by the tool and connected here; the
  // members are freed in reverse order (data set, transaction, connection) on every way out.
  const TZEL_DBTool& tool = ZelDbTool();
  std::unique_ptr<db::Database> db;
  std::unique_ptr<db::Transaction> tr;
  std::unique_ptr<db::DataSet> ds;
  tool.CreateSingleDBDS(db, tr, ds, tool.config.path_SerwerDataBase + ZELL_Server_STD().db_filename);
  db->Connect();
  SelectAssetList(*ds, filter);

  const size_t id = ColumnOf(*ds, "id"), symbol = ColumnOf(*ds, "symbol"), nazwa = ColumnOf(*ds, "nazwa");
  JsonTextTable table;
  for (; !ds->Eof(); ds->Next()) {
    // The raw texts: the application shows the first cell as HTML.
    table.Row({"[<b>" + ds->Fields(symbol).AsString() + "</b>]<br>" + ds->Fields(nazwa).AsString(),
               std::to_string(ds->Fields(id).AsInteger())});
  }
  Answer(response, table.Take());
  db->Disconnect();
  return true;
}

bool TZENTAVO_Servewr_data::get_asset_listCount(HttpResponse& response, const HttpRequest& request) {
  const auto args = ReadArgs(request);
  if (!args) return Unreadable(response);
  const MachineFilter filter{ArgInt(*args, "p1"), ArgInt(*args, "p2")};

  TZELServer_dbc dbc(ZELL_Server_STD().db_filename, false);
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
  Answer(response, MachineRows(ds, true));
  return true;
}

bool TZENTAVO_Servewr_data::get_insp_idx(HttpResponse& response, const HttpRequest& request) {
  const auto args = ReadArgs(request);
  if (!args) return Unreadable(response);
  const int32_t index = ArgInt(*args, "p1");

  TZELServer_dbc dbc(ZELL_Server_STD().db_filename, false);
  db::DataSet& ds = *dbc.ds;
  ds.Close();
  ds.Clear();
  ds.Add("select M.id, M.symbol, M.nazwa  from maszyny M where M.id>0  ");
  ds.Add("and M.id in ( select idm from maszyny_i L where L.ids=:index    ) order by upper(m.symbol) ");
  ds.ParamByName("index").AsInteger(index);
  ds.Open();
  Answer(response, MachineRows(ds, false));
  return true;
}

}  // namespace zentavo
