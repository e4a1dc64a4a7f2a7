// Write commands running side by side: two server instances on one plant, a third writer going
// straight to the database as the desktop product does, rows held by another transaction. Whatever
// the interleaving, the rows must be those of some serial run: the history of an event chains,
// keys and barcodes are unique and right, nothing is lost or written twice.
//
// Through the Firebird server of the run when there is one (ZEN_FB_SERVER), else through the
// embedded engine, which arbitrates the attachments of this process the same way.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/code_ean.h"
#include "common/date_time.h"
#include "db/zel_db.h"
#include "events/event_history.h"
#include "events/insert_row.h"
#include "events/plant_schema.h"
#include "support/db_temp.h"
#include "support/eventually.h"
#include "support/http_client.h"
#include "support/http_plant.h"
#include "support/http_test_server.h"

namespace zentavo {
namespace {

using test::HttpReply;
using test::TestServer;

std::string Target(const std::string& command, const std::string& json) {
  return "/x/" + command + "?" + test::UrlEncode(json);
}

using Plant = test::RunPlant;

// The lock time-out of the request transactions for one test.
class LockTimeout {
 public:
  explicit LockTimeout(int seconds) : saved_(ZelDb().lock_timeout) { ZelDb().lock_timeout = seconds; }
  ~LockTimeout() { ZelDb().lock_timeout = saved_; }

 private:
  int saved_;
};

struct History {
  std::vector<std::string> entries;  // EV_LOG.name of the event, in the order written
  int state = -1;                    // EV.state
  std::string name;                  // EV.name
};

History ReadHistory(db::Database& db, int event) {
  History h;
  db::Transaction tr(db);
  db::Query q(db, tr);
  q.SetSQL("select name from EV_LOG where id_ev = :id order by id");
  q.ParamByName("id").AsInteger(event);
  for (q.ExecQuery(); !q.Eof(); q.Next()) h.entries.push_back(q.Fields(0).AsString());
  q.SetSQL("select state, name from EV where id = :id");
  q.ParamByName("id").AsInteger(event);
  q.ExecQuery();
  h.state = q.Fields(0).AsInteger();
  h.name = q.Fields(1).AsString();
  return h;
}

// The state names of an entry "ST: A  ->  B\r...", or nullopt for an entry without a state change.
std::optional<std::pair<std::string, std::string>> StateChange(const std::string& entry) {
  const std::string arrow = "  ->  ";
  if (entry.rfind("ST: ", 0) != 0) return std::nullopt;
  const size_t a = entry.find(arrow);
  const size_t cr = entry.find('\r');
  if (a == std::string::npos || cr == std::string::npos || cr < a) return std::nullopt;
  return std::make_pair(entry.substr(4, a - 4), entry.substr(a + arrow.size(), cr - a - arrow.size()));
}

// Every state change starts where the one before it ended, the first where the event began, and
// the last ends in the event's state.
void ExpectChained(const History& h, const std::string& first_state) {
  std::string at = first_state;
  int changes = 0;
  for (const std::string& entry : h.entries) {
    const auto change = StateChange(entry);
    if (!change) continue;
    EXPECT_EQ(change->first, at) << "entry " << changes << ": " << entry;
    at = change->second;
    ++changes;
  }
  EXPECT_EQ(at, FailureStateName(h.state));
}

// A failure of the first machine, reported in state 0 through the given server; its key.
int NewFailure(TestServer& server, db::Database& db, const std::string& title) {
  const HttpReply r = server.Get(Target("ev_command", R"({"q0":0,"q10":1,"q11":0,"q12":0,"q20":")" + title + "\"}"));
  EXPECT_EQ(r.status, 200) << r.body;
  db::Transaction tr(db);
  db::Query q(db, tr);
  q.SetSQL("select max(id) from EV where name = :n");
  q.ParamByName("n").AsString(title);
  q.ExecQuery();
  return q.Fields(0).AsInteger();
}

std::string MoveTarget(int event, int state, const std::string& title) {
  return Target("ev_command", "{\"q0\":" + std::to_string(event) + R"(,"q10":1,"q11":0,"q12":)" +
                                  std::to_string(state) + R"(,"q20":")" + title + "\"}");
}

// Runs `each(thread, i)` on `threads` threads, `per_thread` times each, all at once.
template <typename F>
void RunTogether(int threads, int per_thread, F each) {
  std::atomic<int> ready{0};
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      ++ready;
      while (ready < threads) std::this_thread::yield();
      for (int i = 0; i < per_thread; ++i) each(t, i);
    });
  }
  for (auto& th : pool) th.join();
}

TEST(ConcurrentWrites, MovesOfOneEventThroughTwoInstancesChainTheHistory) {
  Plant plant;
  auto db = plant.Connect();
  TestServer first, second;
  const int event = NewFailure(first, *db, "Wspólna");

  std::atomic<int> failures{0};
  RunTogether(8, 5, [&](int t, int i) {
    TestServer& server = (t + i) % 2 ? first : second;
    const HttpReply r = server.Get(MoveTarget(event, 1 + (t * 5 + i) % 7, "Wspólna"));
    if (r.status != 200 || r.body != "{ok:200}") {
      ++failures;
      ADD_FAILURE() << r.status << " " << r.body;
    }
  });
  EXPECT_EQ(failures, 0);

  const History h = ReadHistory(*db, event);
  ExpectChained(h, FailureStateName(0));
  // The entry of the insert and one per move that changed the state.
  EXPECT_GE(h.entries.size(), 2u);
  EXPECT_LE(h.entries.size(), 41u);
}

TEST(ConcurrentWrites, ATitleWrittenBesideTheMovesIsNamedInTheHistory) {
  Plant plant;
  auto db = plant.Connect();
  TestServer first, second;
  const int event = NewFailure(first, *db, "Stały");

  // The desktop product changes the title straight in the database, in short transactions that
  // wait for the row like the server's do; false when a move came first (a conflict).
  auto desktop_db = plant.Connect();
  std::set<std::string> written;
  auto write_title = [&](const std::string& title) {
    db::Transaction tr(*desktop_db);
    tr.SetLockTimeout(10);
    db::Query q(*desktop_db, tr);
    q.SetSQL("update EV set name = :n where id = :id");
    q.ParamByName("n").AsString(title);
    q.ParamByName("id").AsInteger(event);
    try {
      q.ExecQuery();
      tr.Commit();
      written.insert(title);
      return true;
    } catch (const db::Error& e) {
      EXPECT_TRUE(e.conflict()) << e.what();
      tr.Rollback();
      return false;
    }
  };
  // A title is in before the first move, so that some move has one to name.
  ASSERT_TRUE(write_title("Pulpit 0"));
  std::atomic<bool> moving{true};
  std::atomic<int> answered{0};
  std::thread desktop([&] {
    for (int n = 1; moving; ++n) {
      if (!write_title("Pulpit " + std::to_string(n))) continue;  // the next title tries again
      // Titles and moves take turns, at whatever pace the server keeps: the next title once a
      // move has been answered after this one.
      const int seen = answered;
      test::Eventually([&] { return answered > seen || !moving; });
    }
  });
  std::atomic<int> failures{0};
  RunTogether(8, 5, [&](int t, int i) {
    TestServer& server = (t + i) % 2 ? first : second;
    const HttpReply r = server.Get(MoveTarget(event, 1 + (t * 5 + i) % 7, "Stały"));
    if (r.status != 200) ++failures;
    ++answered;
  });
  moving = false;
  desktop.join();
  EXPECT_EQ(failures, 0);

  const History h = ReadHistory(*db, event);
  ExpectChained(h, FailureStateName(0));
  // A move after a desktop change names the title it found: always one the desktop wrote. The
  // first move found one at least.
  int named = 0;
  for (const std::string& entry : h.entries) {
    const size_t nn = entry.find("NN: \"");
    if (nn == std::string::npos) continue;
    const size_t end = entry.find("\" -> \"", nn);
    ASSERT_NE(end, std::string::npos) << entry;
    EXPECT_EQ(written.count(entry.substr(nn + 5, end - nn - 5)), 1u) << entry;
    EXPECT_NE(entry.find("-> \"Stały\""), std::string::npos) << entry;
    ++named;
  }
  EXPECT_GE(named, 1);
}

TEST(ConcurrentWrites, AMoveWaitsForARowHeldElsewhereAndStartsFromItsNewState) {
  Plant plant;
  auto db = plant.Connect();
  TestServer server;
  const int event = NewFailure(server, *db, "Trzymana");

  // Another program holds the row: it moved the failure to state 3 and has not committed yet.
  auto holder = plant.Connect();
  db::Transaction tr(*holder);
  db::Query q(*holder, tr);
  q.SetSQL("update EV set state = 3 where id = :id");
  q.ParamByName("id").AsInteger(event);
  q.ExecQuery();

  HttpReply reply;
  std::thread client([&] { reply = server.Get(MoveTarget(event, 2, "Trzymana")); });
  // The holder lets go only once the request waits for the row.
  EXPECT_TRUE(test::Eventually([&] { return test::AStatementWaitsForARow(*db); }));
  tr.Commit();
  client.join();
  EXPECT_EQ(reply.status, 200) << reply.body;

  const History h = ReadHistory(*db, event);
  ASSERT_EQ(h.entries.size(), 2u);
  EXPECT_EQ(h.entries[1], "ST: Zawieszone  ->  Diagnostyka / Naprawa\r");
  EXPECT_EQ(h.state, 2);
}

TEST(ConcurrentWrites, ARowHeldPastTheLockTimeoutAnswers500WithTheDatabasesMessage) {
  Plant plant;
  auto db = plant.Connect();
  TestServer server;
  const int event = NewFailure(server, *db, "Zablokowana");
  const int machine = InsertRow(*db, "MASZYNY", {{"symbol", "LT-1"}, {"nazwa", "Tokarka"}});
  LockTimeout timeout(1);

  auto holder = plant.Connect();
  db::Transaction tr(*holder);
  db::Query q(*holder, tr);
  q.SetSQL("update EV set name = 'Pulpit' where id = :id");
  q.ParamByName("id").AsInteger(event);
  q.ExecQuery();
  q.SetSQL("update MASZYNY set counter = 5 where id = :id");
  q.ParamByName("id").AsInteger(machine);
  q.ExecQuery();

  struct Case {
    const char* what;
    std::string target;
  };
  const std::string key = std::to_string(event);
  const Case cases[] = {
      {"event command", MoveTarget(event, 2, "Zablokowana")},
      {"inspection command", Target("insp_command", "{\"q0\":" + key + "}")},
      {"acknowledgement", Target("update_ppfp", "{\"q0\":0,\"q1\":" + key + "}")},
      {"reading", Target("count_command", "{\"q0\":" + std::to_string(machine) + ",\"q1\":7}")},
  };
  for (const Case& c : cases) {
    const HttpReply r = server.Get(c.target);
    EXPECT_EQ(r.status, 500) << c.what;
    // Firebird reports a row waited for in vain as a conflict with the holder's transaction.
    EXPECT_NE(r.body.find("concurrent transaction"), std::string::npos) << c.what << ": " << r.body;
  }
  tr.Rollback();

  // Nothing of them was written, and the row is free again.
  const History h = ReadHistory(*db, event);
  EXPECT_EQ(h.entries.size(), 1u);
  EXPECT_EQ(h.state, 0);
  EXPECT_EQ(server.Get(MoveTarget(event, 2, "Zablokowana")).status, 200);
}

TEST(ConcurrentWrites, OneInspectionCompletedTwiceAtOnceIsCompletedOnce) {
  Plant plant;
  auto db = plant.Connect();
  TestServer first, second;
  const double today = Today();
  std::vector<int> inspections;
  for (int i = 0; i < 4; ++i) {
    inspections.push_back(InsertRow(*db, "EV", {{"mode", 6}, {"name", "Przegląd " + std::to_string(i)},
                                                {"timea", SqlTime{today - 1}}, {"p_cm", 1},
                                                {"p_count", 30}, {"p_idi", 0}, {"p_status", 0}}));
  }

  std::atomic<int> failures{0};
  RunTogether(8, 1, [&](int t, int) {
    TestServer& server = t % 2 ? first : second;
    const int key = inspections[static_cast<size_t>(t / 2)];
    const HttpReply r = server.Get(Target("insp_command", "{\"q0\":" + std::to_string(key) +
                                                              R"(,"q1":"ok","q2":"bez uwag","q3":2})"));
    if (r.status != 200 || !r.body.empty()) ++failures;
  });
  EXPECT_EQ(failures, 0);

  db::Transaction tr(*db);
  db::Query q(*db, tr);
  for (size_t i = 0; i < inspections.size(); ++i) {
    q.SetSQL("select p_status, ok, gorder, txt3 from EV where id = :id");
    q.ParamByName("id").AsInteger(inspections[i]);
    q.ExecQuery();
    EXPECT_EQ(q.Fields(0).AsInteger(), 2);
    EXPECT_EQ(q.Fields(1).AsInteger(), 1);
    EXPECT_EQ(q.Fields(2).AsInteger(), 50);
    EXPECT_EQ(q.Fields(3).AsString(), "ok");
    // The completion that came second found it done: one next instance, due 30 days after today.
    q.SetSQL("select count(*), min(timea), max(timea), max(p_status), min(gorder), count(distinct barcode) "
             "from EV where name = :n and id <> :id");
    q.ParamByName("n").AsString("Przegląd " + std::to_string(i));
    q.ParamByName("id").AsInteger(inspections[i]);
    q.ExecQuery();
    EXPECT_EQ(q.Fields(0).AsInteger(), 1) << i;
    EXPECT_EQ(q.Fields(1).AsDateTime(), today + 30);
    EXPECT_EQ(q.Fields(2).AsDateTime(), today + 30);
    EXPECT_EQ(q.Fields(3).AsInteger(), 0);
    EXPECT_EQ(q.Fields(4).AsInteger(), 30);
    EXPECT_EQ(q.Fields(5).AsInteger(), 1);
  }
}

TEST(ConcurrentWrites, NewEventsAndReadingsFromManyClientsAreAllKeptOnce) {
  Plant plant;
  auto db = plant.Connect();
  const int machine = InsertRow(*db, "MASZYNY", {{"symbol", "LK-1"}, {"nazwa", "Licznik"}});
  TestServer first, second;

  std::atomic<int> failures{0};
  RunTogether(8, 6, [&](int t, int i) {
    TestServer& server = (t + i) % 2 ? first : second;
    const std::string n = std::to_string(t * 100 + i);
    const HttpReply event = server.Get(
        Target("ev_command", R"({"q0":0,"q10":1,"q11":0,"q12":0,"q17":)" + std::to_string(machine) +
                                 R"(,"q20":"Nowa )" + n + "\"}"));
    const HttpReply reading = server.Get(
        Target("count_command", "{\"q0\":" + std::to_string(machine) + ",\"q1\":" + n + ",\"q3\":1}"));
    if (event.status != 200 || reading.status != 200) ++failures;
  });
  EXPECT_EQ(failures, 0);

  db::Transaction tr(*db);
  db::Query q(*db, tr);
  q.SetSQL("select id, barcode, name, (select count(*) from EV_LOG l where l.id_ev = e.id and l.prx = 'M[+]') "
           "from EV e where name starting with 'Nowa '");
  std::set<std::string> names;
  int rows = 0;
  for (q.ExecQuery(); !q.Eof(); q.Next()) {
    ++rows;
    EXPECT_EQ(q.Fields(1).AsString(), TCode_Ean::Ean13Create(q.Fields(0).AsInteger()));
    names.insert(q.Fields(2).AsString());
    EXPECT_EQ(q.Fields(3).AsInteger(), 1);
  }
  EXPECT_EQ(rows, 48);
  EXPECT_EQ(names.size(), 48u);

  q.SetSQL("select count(*), count(distinct stan) from MASZYNY_LICZNIKI where id_m = :m");
  q.ParamByName("m").AsInteger(machine);
  q.ExecQuery();
  EXPECT_EQ(q.Fields(0).AsInteger(), 48);
  EXPECT_EQ(q.Fields(1).AsInteger(), 48);
}

}  // namespace
}  // namespace zentavo
