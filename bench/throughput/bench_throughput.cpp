// Driver of the throughput benchmark.
//
//   zen-bench-throughput reference DATABASE SECONDS THREADS
//       the floor of a read, "/x/get_asset_list?{}" without HTTP: THREADS threads, each holding
//       one attachment to DATABASE for the whole run, run the command's select (prepared once)
//       again and again in the attachment's standing read-only transaction, as the server's reads
//       do, and write the rows as the command's JSON answer. Prints the number of runs, the runs
//       per second and the bytes of one answer.
//
// Credentials come from ZEN_FB_USER (default SYSDBA) and ZEN_FB_PASSWORD.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_params.h"
#include "db/firebird.h"
#include "server/json_writer.h"

using namespace zentavo;

namespace {

using bench::Params;

int Reference(const std::string& database, double seconds, int threads) {
  using Clock = std::chrono::steady_clock;
  std::atomic<long> runs{0};
  std::atomic<size_t> answer_bytes{0};
  std::atomic<bool> failed{false};
  const auto start = Clock::now();
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      try {
        db::Database db(Params());
        db.SetDatabaseName(database);
        db.Connect();
        db::Transaction tr(db);
        tr.SetReadOnly(true);  // borrows the standing read transaction, as a request's read does
        db::DataSet ds(db, tr);
        ds.Add("select M.id,m.nazwa, m.symbol  from  maszyny M ");
        ds.Add("where M.status=0 and m.lm=0 ");
        ds.Add("order by m.symbol");
        while (std::chrono::duration<double>(Clock::now() - start).count() < seconds) {
          ds.Open();  // prepared once, then only executed
          JsonRowList rows(3);
          for (; !ds.Eof(); ds.Next()) {
            rows.Int(0, ds.Fields(0).AsInteger());
            rows.Text(1, ds.Fields(2).AsString());
            rows.Text(2, ds.Fields(1).AsString());
            rows.EndRow();
          }
          answer_bytes = rows.Take().size();
          tr.Commit();  // hands the standing transaction back, as the server ends a read
          ++runs;
        }
      } catch (const std::exception& e) {
        std::cerr << "reference: " << e.what() << std::endl;
        failed = true;
      }
    });
  }
  for (auto& w : workers) w.join();
  if (failed) return 1;
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("reference: %ld runs, %.1f runs/s, %zu bytes\n", runs.load(), runs / elapsed, answer_bytes.load());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "reference" && argc == 5) return Reference(argv[2], std::stod(argv[3]), std::stoi(argv[4]));
    std::cerr << "usage: " << argv[0] << " reference DATABASE SECONDS THREADS" << std::endl;
    return 2;
  } catch (const std::exception& e) {
    std::cerr << argv[0] << ": " << e.what() << std::endl;
    return 1;
  }
}
