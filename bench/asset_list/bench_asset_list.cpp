// Driver of the asset list benchmark.
//
//   zen-bench-asset-list plant DIR MACHINES
//       creates DIR/ZENTAVO.FDB and DIR/foto_base.fdb (DIR may be "host:/path") holding MACHINES
//       machines in use, spread over five departments and three indexes;
//   zen-bench-asset-list reference DATABASE SECONDS
//       the reference client: for SECONDS, again and again, attaches to DATABASE with the client
//       library, runs the select of "/get_asset_list" without filters, reads every row and
//       detaches; prints the number of runs, the rows of one run and the mean time of a run.
//       Like the server, it keeps one idle connection open meanwhile.
//
// Credentials come from ZEN_FB_USER (default SYSDBA) and ZEN_FB_PASSWORD.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "bench/bench_params.h"
#include "db/firebird.h"
#include "events/insert_row.h"
#include "events/plant_schema.h"

using namespace zentavo;

namespace {

using bench::Params;

int MakePlant(const std::string& dir, int machines) {
  CreatePlantDatabases(dir, Params());
  db::Database db(Params());
  db.SetDatabaseName(PlantDatabaseName(dir, kMainDatabaseFile));
  db.Connect();
  db::Transaction tr(db);
  tr.StartTransaction();
  int departments[5], indexes[3];
  for (int i = 0; i < 5; ++i)
    departments[i] = InsertRow(tr, "kp_dict", {{"typ", 1}, {"kod", "W" + std::to_string(i)}, {"fraza", "Wydział " + std::to_string(i + 1)}});
  for (int i = 0; i < 3; ++i)
    indexes[i] = InsertRow(tr, "kp_dict", {{"typ", 2}, {"kod", "I" + std::to_string(i)}, {"fraza", "Indeks " + std::to_string(i + 1)}});
  const int type = InsertRow(tr, "maszyna_typ", {{"cmode", 1}, {"nazwa", "Obrabiarki"}});

  // One prepared statement for all machines: the plant of 10,000 is made in seconds.
  db::Query q(db, tr);
  q.Add("insert into MASZYNY (nazwa, symbol, status, lm, id_w, id_t, counter, n_fab, n_ewid)");
  q.Add("values (:nazwa, :symbol, 0, 0, :id_w, :id_t, :counter, :n_fab, :n_ewid) returning id");
  db::Query link(db, tr);
  link.Add("insert into maszyny_i (idm, ids) values (:idm, :ids)");
  static const char* const kKinds[] = {"Tokarka CNC", "Frezarka pionowa", "Szlifierka do wałków",
                                       "Prasa krawędziowa", "Sprężarka śrubowa", "Przenośnik taśmowy"};
  for (int i = 1; i <= machines; ++i) {
    char symbol[32];
    std::snprintf(symbol, sizeof symbol, "M-%05d", i);
    q.ParamByName("nazwa").AsString(std::string(kKinds[i % 6]) + " nr " + std::to_string(i) + " – hala " +
                                    std::to_string(1 + i % 4));
    q.ParamByName("symbol").AsString(symbol);
    q.ParamByName("id_w").AsInteger(departments[i % 5]);
    q.ParamByName("id_t").AsInteger(type);
    q.ParamByName("counter").AsFloat(1000 + i * 0.5);
    q.ParamByName("n_fab").AsString("SN " + std::to_string(100000 + i));
    q.ParamByName("n_ewid").AsString("ST-" + std::to_string(i));
    q.ExecQuery();
    const int id = q.Fields(0).AsInteger();
    link.ParamByName("idm").AsInteger(id);
    link.ParamByName("ids").AsInteger(indexes[i % 3]);
    link.ExecQuery();
  }
  tr.Commit();
  std::cout << "plant " << dir << ": " << machines << " machines" << std::endl;
  return 0;
}

int Reference(const std::string& database, double seconds) {
  using Clock = std::chrono::steady_clock;
  // The server holds its start-up connection open for its whole life, which keeps the database
  // open on the Firebird server between requests; the reference gets the same.
  db::Database held(Params());
  held.SetDatabaseName(database);
  held.Connect();
  const auto start = Clock::now();
  long runs = 0;
  long rows = 0;
  size_t bytes = 0;  // keeps the reads from being optimised away
  while (std::chrono::duration<double>(Clock::now() - start).count() < seconds) {
    db::Database db(Params());
    db.SetDatabaseName(database);
    db.Connect();
    db::Transaction tr(db);
    db::DataSet ds(db, tr);
    ds.Add("select M.id,m.nazwa, m.symbol  from  maszyny M ");
    ds.Add("where M.status=0 and m.lm=0 ");
    ds.Add("order by m.symbol");
    ds.Open();
    rows = 0;
    for (; !ds.Eof(); ds.Next()) {
      bytes += static_cast<size_t>(ds.FieldByName("id").AsInteger());
      bytes += ds.FieldByName("nazwa").AsString().size();
      bytes += ds.FieldByName("symbol").AsString().size();
      ++rows;
    }
    db.Disconnect();  // rolls the read back, as the server's per-request connection does
    ++runs;
  }
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("reference: %ld runs, %ld rows, %.3f ms per run (%zu)\n", runs, rows, elapsed * 1000 / runs,
              bytes % 10);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "plant" && argc == 4) return MakePlant(argv[2], std::stoi(argv[3]));
    if (mode == "reference" && argc == 4) return Reference(argv[2], std::stod(argv[3]));
    std::cerr << "usage: " << argv[0] << " plant DIR MACHINES | reference DATABASE SECONDS" << std::endl;
    return 2;
  } catch (const std::exception& e) {
    std::cerr << argv[0] << ": " << e.what() << std::endl;
    return 1;
  }
}
