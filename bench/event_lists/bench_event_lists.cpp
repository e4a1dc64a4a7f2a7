// Driver of the event list benchmark.
//
//   zen-bench-event-lists plant DIR EVENTS
//       creates DIR/ZENTAVO.FDB and DIR/foto_base.fdb (DIR may be "host:/path") holding EVENTS
//       events on 200 machines: a fixed set that the lists answer (40 open events of modes 0..5,
//       200 closed ones from the last 29 days, 20 planned entries ahead) and, for the rest, years
//       of history that no list shows (closed events, done inspections and planned entries, all
//       older than 30 days). The lists answer the same rows at every size. The index statistics
//       are computed at the end, as a maintained plant has them.
//   zen-bench-event-lists reference DATABASE LIST SECONDS
//       the reference client: for SECONDS, again and again, attaches to DATABASE with the client
//       library, runs the select of LIST ("crr", "old" or "npm", without filters) as the server
//       builds it, reads every column of every row (numbers, times and texts in the program's
//       own forms) and detaches; prints the number of runs, the
//       rows of one run and the mean time of a run. Like the server, it keeps one idle connection
//       open meanwhile.
//
// Credentials come from ZEN_FB_USER (default SYSDBA) and ZEN_FB_PASSWORD.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_params.h"
#include "common/date_time.h"
#include "db/firebird.h"
#include "events/insert_row.h"
#include "events/plant_schema.h"

using namespace zentavo;

namespace {

constexpr int kMachines = 200;
constexpr int kOpen = 40;
constexpr int kRecentClosed = 200;
constexpr int kPlannedAhead = 20;

using bench::Params;

int MakePlant(const std::string& dir, int events) {
  CreatePlantDatabases(dir, Params());
  db::Database db(Params());
  db.SetDatabaseName(PlantDatabaseName(dir, kMainDatabaseFile));
  db.Connect();
  db::Transaction tr(db);
  tr.StartTransaction();
  int departments[5], indexes[3], users[20];
  for (int i = 0; i < 5; ++i)
    departments[i] = InsertRow(tr, "kp_dict", {{"typ", 1}, {"kod", "W" + std::to_string(i)}, {"fraza", "Wydział " + std::to_string(i + 1)}});
  for (int i = 0; i < 3; ++i)
    indexes[i] = InsertRow(tr, "kp_dict", {{"typ", 2}, {"kod", "I" + std::to_string(i)}, {"fraza", "Indeks " + std::to_string(i + 1)}});
  static const char* const kSurnames[] = {"Kowalski", "Nowak", "Wiśniewski", "Wójcik", "Kamińska"};
  static const char* const kNames[] = {"Jan", "Anna", "Piotr", "Tomasz", "Ewa"};
  for (int i = 0; i < 20; ++i)
    users[i] = InsertRow(tr, "KP_USERS", {{"nazwisko", kSurnames[i % 5]}, {"imie", kNames[(i / 5) % 5]}});
  std::vector<int> machines;
  for (int i = 1; i <= kMachines; ++i) {
    char symbol[32];
    std::snprintf(symbol, sizeof symbol, "M-%03d", i);
    const int id = InsertRow(tr, "MASZYNY", {{"symbol", symbol}, {"nazwa", "Obrabiarka nr " + std::to_string(i) + " – hala " + std::to_string(1 + i % 4)},
                                             {"id_w", departments[i % 5]}, {"abc", i % 5}});
    InsertRow(tr, "maszyny_i", {{"idm", id}, {"ids", indexes[i % 3]}});
    machines.push_back(id);
  }

  // One prepared statement for all events.
  db::Query q(db, tr);
  q.Add("insert into EV (timea, timeb, timee, id_m, id_po, mode, ok, state, name, txt1, a_waga, p_status, p_prior, pp, fp, ex)");
  q.Add("values (:timea, :timeb, :timee, :id_m, :id_po, :mode, :ok, :state, :name, :txt1, :a_waga, :p_status, :p_prior, :pp, :fp, :ex)");
  static const char* const kTitles[] = {"Wyciek oleju z siłownika", "Zacięcie magazynu narzędzi", "Wymiana filtrów powietrza",
                                        "Przegląd okresowy", "Hałas przy rozruchu wrzeciona", "Smarowanie prowadnic"};
  std::mt19937 rng(20240611);
  const double now = Now(), today = Today();
  auto add = [&](int mode, bool ok, double timea, int p_status) {
    const int state = ok ? (mode == 0 || mode == 4 ? 8 : mode == 1 || mode == 5 ? 3 : 1) : static_cast<int>(rng() % 3);
    q.ParamByName("timea").AsDateTime(timea);
    q.ParamByName("timeb").AsDateTime(state != 0 ? timea + 0.05 : 0);
    q.ParamByName("timee").AsDateTime(ok ? timea + 0.2 : 0);
    q.ParamByName("id_m").AsInteger(machines[rng() % machines.size()]);
    q.ParamByName("id_po").AsInteger(users[rng() % 20]);
    q.ParamByName("mode").AsInteger(mode);
    q.ParamByName("ok").AsInteger(ok ? 1 : 0);
    q.ParamByName("state").AsInteger(state);
    q.ParamByName("name").AsString(kTitles[rng() % std::size(kTitles)]);
    q.ParamByName("txt1").AsString("Zgłoszenie z produkcji.\r\nMaszyna zatrzymana do czasu naprawy.");
    q.ParamByName("a_waga").AsInteger(static_cast<int>(rng() % 4));
    q.ParamByName("p_status").AsInteger(p_status);
    q.ParamByName("p_prior").AsInteger(static_cast<int>(rng() % 3));
    q.ParamByName("pp").AsInteger(static_cast<int>(rng() % 2));
    q.ParamByName("fp").AsInteger(static_cast<int>(rng() % 2));
    q.ParamByName("ex").AsInteger(0);
    q.ExecQuery();
  };
  const auto minutes = [&](int max) { return static_cast<double>(rng() % static_cast<unsigned>(max)) / 1440; };
  int made = 0;
  for (int i = 0; i < kOpen && made < events; ++i, ++made) add(i % 6, false, now - minutes(7 * 1440), 0);
  static const int kClosedModes[] = {0, 1, 2, 4, 5};
  for (int i = 0; i < kRecentClosed && made < events; ++i, ++made)
    add(kClosedModes[i % 5], true, today - 29 + minutes(29 * 1440), 0);
  for (int i = 0; i < kPlannedAhead && made < events; ++i, ++made) add(7, false, now + 0.1 + minutes(28 * 1440), 0);
  // History: older than 30 days, over up to ten years; inspections and planned entries done.
  static const int kHistoryModes[] = {0, 0, 1, 1, 2, 3, 4, 5, 6, 6, 7};
  for (; made < events; ++made) {
    const int mode = kHistoryModes[rng() % std::size(kHistoryModes)];
    add(mode, true, today - 31 - minutes(3650 * 1440), mode >= 6 ? 2 : 0);
  }
  tr.Commit();

  // Index statistics as a maintained plant has them (a restore or SET STATISTICS computes them;
  // indexes created on empty tables start without): the optimizer chooses by them.
  ComputeIndexStatistics(db);
  std::cout << "plant " << dir << ": " << made << " events" << std::endl;
  return 0;
}

// The select of a list without filters, line by line as the server builds it. Returns the kinds
// of its columns, one letter each: i integer, t time, s text.
std::string SelectList(db::DataSet& ds, const std::string& list) {
  if (list == "crr") {
    ds.Add("select   e.id,e.id_m, e.mode, e.timea,e.timeb, e.name, e.ex, e.state, e.a_waga, u1.nazwisko as un,u1.imie as ui , m.nazwa as mnazwa, m.symbol as msymbol, m.abc as mabc");
    ds.Add("from ev e");
    ds.Add("left join kp_users U1 on u1.id = e.id_po");
    ds.Add("left join maszyny M on m.id = e.id_m ");
    ds.Add("where e.mode <6 and e.ok=0 ");
    ds.Add(" ");
    ds.Add("order by case mode   when  3 then 0  when  0 then 1  when  4 then 2  when  1 then 3  when  2 then 4  when  5 then 5 end, e.timea desc");
    return "iiittsiiissssi";
  } else if (list == "old") {
    ds.Add("select   e.id,e.id_m, e.mode, e.timea,e.timeb, e.timee, e.name, e.ex, e.state, e.a_waga, e.pp, e.fp, u1.nazwisko as un,u1.imie as ui , m.nazwa as mnazwa, m.symbol as msymbol, m.abc as mabc");
    ds.Add("from ev e");
    ds.Add("left join kp_users U1 on u1.id = e.id_po");
    ds.Add("left join maszyny M on m.id = e.id_m ");
    ds.Add("where e.mode in(0,1,2,4,5) and e.ok=1 and e.timeA>= :evday");
    ds.Add(" ");
    ds.Add("order by e.timeA desc ");
    ds.ParamByName("evday").AsDateTime(Today() - 30);
    return "iiitttsiiiiissssi";
  } else if (list == "npm") {
    ds.Add("select   e.id,e.id_m, e.mode, e.timea,e.timeb, e.timee, e.name, e.ex, e.state, e.a_waga, e.pp, e.fp, e.p_prior, ");
    ds.Add("u1.nazwisko as un,u1.imie as ui ,m.nazwa as mnazwa, m.symbol as msymbol, m.abc as mabc from ev e");
    ds.Add("left join kp_users U1 on u1.id = e.id_po");
    ds.Add("left join maszyny M on m.id = e.id_m ");
    ds.Add("where e.mode in(7) and  e.p_status =0 and e.p_podmiot=0 and e.timeA <= :evday and  e.timeA > current_timestamp ");
    ds.Add(" ");
    ds.Add("order by e.timeA asc ");
    ds.ParamByName("evday").AsDateTime(Today() + 30);
    return "iiitttsiiiiiissssi";
  }
  throw std::invalid_argument("unknown list " + list);
}

int Reference(const std::string& database, const std::string& list, double seconds) {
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
    const std::string kinds = SelectList(ds, list);
    ds.Open();
    rows = 0;
    for (; !ds.Eof(); ds.Next()) {
      for (size_t c = 0; c < kinds.size(); ++c) {
        const db::Field f = ds.Fields(c);
        switch (kinds[c]) {
          case 'i': bytes += static_cast<size_t>(f.AsInteger()); break;
          case 't': bytes += f.AsDateTime() > 0; break;
          default: bytes += f.AsString().size();
        }
      }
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
    if (mode == "reference" && argc == 5) return Reference(argv[2], argv[3], std::stod(argv[4]));
    std::cerr << "usage: " << argv[0] << " plant DIR EVENTS | reference DATABASE crr|old|npm SECONDS" << std::endl;
    return 2;
  } catch (const std::exception& e) {
    std::cerr << argv[0] << ": " << e.what() << std::endl;
    return 1;
  }
}
