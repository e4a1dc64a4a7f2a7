// Checker and desktop writer of the write benchmark (bench/writes/run.sh).
//
//   zen-bench-writes moves DATABASE EVENT
//       the history of EVENT: entries, state changes, whether every change starts where the one
//       before it ended, and whether the event's state is the last change's end.
//   zen-bench-writes created DATABASE PREFIX MACHINE
//       the events titled PREFIX...: count, distinct titles, barcodes that are not the EAN-13 of
//       their key, events without their one "M[+]" entry; and the readings of MACHINE: count,
//       distinct values.
//   zen-bench-writes key DATABASE TITLE
//       the key of the newest event titled TITLE, and the key of the first machine.
//   zen-bench-writes desktop DATABASE EVENT STOPFILE
//       writes the title of EVENT straight into the database, as a desktop client saving the
//       record, one short transaction after another (waiting for the row, a conflict tried again
//       with the next title), until STOPFILE exists; prints the titles written.
//
// Credentials come from ZEN_FB_USER (default SYSDBA) and ZEN_FB_PASSWORD. Each prints one line
// of "name value" pairs and exits 0, or 1 when a check fails.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <set>
#include <string>
#include <thread>

#include "bench/bench_params.h"
#include "common/code_ean.h"
#include "db/firebird.h"
#include "events/event_history.h"

using namespace zentavo;

namespace {

using bench::Params;

int Moves(db::Database& db, int event) {
  db::Transaction tr(db);
  db::Query q(db, tr);
  q.SetSQL("select name from EV_LOG where id_ev = :id order by id");
  q.ParamByName("id").AsInteger(event);
  std::string at = FailureStateName(0);
  int entries = 0, changes = 0, broken = 0;
  for (q.ExecQuery(); !q.Eof(); q.Next()) {
    ++entries;
    const std::string entry = q.Fields(0).AsString();
    const size_t arrow = entry.find("  ->  ");
    const size_t cr = entry.find('\r');
    if (entry.rfind("ST: ", 0) != 0 || arrow == std::string::npos || cr < arrow) continue;
    ++changes;
    if (entry.substr(4, arrow - 4) != at) ++broken;
    at = entry.substr(arrow + 6, cr - arrow - 6);
  }
  q.SetSQL("select state from EV where id = :id");
  q.ParamByName("id").AsInteger(event);
  q.ExecQuery();
  const bool final_ok = FailureStateName(q.Fields(0).AsInteger()) == at;
  std::cout << "entries " << entries << " changes " << changes << " unchained " << broken
            << " final_state_is_last_entry " << (final_ok ? "yes" : "no") << "\n";
  return broken == 0 && final_ok ? 0 : 1;
}

int Created(db::Database& db, const std::string& prefix, int machine) {
  db::Transaction tr(db);
  db::Query q(db, tr);
  q.SetSQL("select id, barcode, name, (select count(*) from EV_LOG l where l.id_ev = e.id and l.prx = 'M[+]') "
           "from EV e where name starting with :p");
  q.ParamByName("p").AsString(prefix);
  std::set<std::string> names;
  int events = 0, bad_barcodes = 0, bad_history = 0;
  for (q.ExecQuery(); !q.Eof(); q.Next()) {
    ++events;
    if (q.Fields(1).AsString() != TCode_Ean::Ean13Create(q.Fields(0).AsInteger())) ++bad_barcodes;
    names.insert(q.Fields(2).AsString());
    if (q.Fields(3).AsInteger() != 1) ++bad_history;
  }
  q.SetSQL("select count(*), count(distinct stan) from MASZYNY_LICZNIKI where id_m = :m");
  q.ParamByName("m").AsInteger(machine);
  q.ExecQuery();
  const int readings = q.Fields(0).AsInteger(), distinct_readings = q.Fields(1).AsInteger();
  std::cout << "events " << events << " distinct " << names.size() << " bad_barcodes " << bad_barcodes
            << " bad_history " << bad_history << " readings " << readings << " distinct_readings "
            << distinct_readings << "\n";
  return bad_barcodes == 0 && bad_history == 0 && static_cast<int>(names.size()) == events &&
                 readings == distinct_readings
             ? 0
             : 1;
}

int Key(db::Database& db, const std::string& title) {
  db::Transaction tr(db);
  db::Query q(db, tr);
  q.SetSQL("select max(id), (select min(id) from MASZYNY) from EV where name = :n");
  q.ParamByName("n").AsString(title);
  q.ExecQuery();
  std::cout << q.Fields(0).AsInteger() << " " << q.Fields(1).AsInteger() << "\n";
  return 0;
}

int Desktop(db::Database& db, int event, const std::string& stop_file) {
  int written = 0, conflicts = 0;
  for (int n = 0; !std::filesystem::exists(stop_file); ++n) {
    db::Transaction tr(db);
    tr.SetLockTimeout(10);
    db::Query q(db, tr);
    q.SetSQL("update EV set name = :n where id = :id");
    q.ParamByName("n").AsString("Pulpit " + std::to_string(n));
    q.ParamByName("id").AsInteger(event);
    try {
      q.ExecQuery();
      tr.Commit();
      ++written;
    } catch (const db::Error& e) {
      if (!e.conflict()) throw;
      ++conflicts;
      tr.Rollback();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::cout << "titles_written " << written << " conflicts " << conflicts << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string what = argc > 1 ? argv[1] : "";
  try {
    if (argc == 4 && (what == "moves" || what == "key")) {
      db::Database db(Params());
      db.SetDatabaseName(argv[2]);
      db.Connect();
      return what == "key" ? Key(db, argv[3]) : Moves(db, std::atoi(argv[3]));
    }
    if (argc == 5 && (what == "created" || what == "desktop")) {
      db::Database db(Params());
      db.SetDatabaseName(argv[2]);
      db.Connect();
      if (what == "created") return Created(db, argv[3], std::atoi(argv[4]));
      return Desktop(db, std::atoi(argv[3]), argv[4]);
    }
  } catch (const std::exception& e) {
    std::cerr << "zen-bench-writes: " << e.what() << "\n";
    return 2;
  }
  std::cerr << "usage: zen-bench-writes moves DATABASE EVENT | created DATABASE PREFIX MACHINE |"
               " key DATABASE TITLE | desktop DATABASE EVENT STOPFILE\n";
  return 2;
}
