// The server with warm attachments: reads in parallel beside a writer give the answers of serial
// runs, and a read or a write whose warm attachment a database shutdown cut is answered without
// an error.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <cmath>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "common/date_time.h"
#include "db/attachment_pool.h"
#include "db/zel_db.h"
#include "events/insert_row.h"
#include "events/plant_schema.h"
#include "support/db_temp.h"
#include "support/http_client.h"
#include "support/http_plant.h"
#include "support/http_test_server.h"

namespace zentavo {
namespace {

using namespace std::chrono_literals;
using test::HttpReply;
using test::TestPlant;
using test::TestServer;

std::string Target(const std::string& command, const std::string& json) {
  return "/x/" + command + "?" + test::UrlEncode(json);
}

// Turns the shared pool on for one test and empties it afterwards, so that no attachment outlives
// the test's database files.
class SharedPoolOn {
 public:
  explicit SharedPoolOn(int size) { db::SharedAttachmentPool().Configure(size, 60s); }
  ~SharedPoolOn() {
    db::SharedAttachmentPool().Configure(0, 60s);
    db::SharedAttachmentPool().Clear();
  }
};

TEST(WarmAttachments, ParallelReadersBesideAWriterSeeWhatSerialRunsSee) {
  TestPlant plant;
  {
    auto db = plant.ConnectMain();
    for (int i = 0; i < 40; ++i) {
      const int m = InsertRow(*db, "MASZYNY", {{"symbol", "M-" + std::to_string(100 + i)}, {"nazwa", "Maszyna"}});
      InsertRow(*db, "EV", {{"mode", 6}, {"name", "Przegląd " + std::to_string(i)}, {"id_m", m},
                            {"timea", SqlTime{std::floor(Now()) + 1 + i % 5}}, {"p_idi", 0}});
    }
  }
  test::UsePlant(plant);
  SharedPoolOn pool(8);
  TestServer server;

  const std::vector<std::string> reads = {Target("get_asset_list", "{}"), Target("get_insp_list", "{}"),
                                          Target("get_asset_listold", "{}")};
  std::vector<std::string> serial;
  for (const auto& t : reads) {
    const HttpReply r = server.Get(t);
    ASSERT_EQ(r.status, 200) << t;
    serial.push_back(r.body);
  }

  std::atomic<int> mismatches{0}, write_failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 15; ++i) {
        const size_t k = static_cast<size_t>(t + i) % reads.size();
        const HttpReply r = test::Get(server.port(), reads[k]);
        if (r.status != 200 || r.body != serial[k]) ++mismatches;
      }
    });
  }
  threads.emplace_back([&] {
    for (int i = 0; i < 15; ++i) {
      const HttpReply r = test::Get(server.port(), Target("ev_command", R"({"q0":0,"q10":1,"q11":0,"q20":"Równolegle"})"));
      if (r.status != 200 || r.body != "{ok:200}") ++write_failures;
    }
  });
  for (auto& th : threads) th.join();
  EXPECT_EQ(mismatches, 0);
  EXPECT_EQ(write_failures, 0);

  auto db = plant.ConnectMain();
  db::Transaction tr(*db);
  db::Query q(*db, tr);
  q.SetSQL("select count(*), count(distinct barcode) from EV where name = 'Równolegle'");
  q.ExecQuery();
  EXPECT_EQ(q.Fields(0).AsInteger(), 15);
  EXPECT_EQ(q.Fields(1).AsInteger(), 15);
  // The reads ran in their attachments' standing read-only transactions (a transaction start
  // writes the database header); the writes left nothing open.
  q.SetSQL("select sum(iif(t.mon$read_only = 1, 1, 0)), sum(iif(t.mon$read_only = 0, 1, 0))"
           " from mon$transactions t join mon$attachments a on a.mon$attachment_id = t.mon$attachment_id"
           " where a.mon$system_flag = 0 and t.mon$attachment_id <> current_connection");
  q.ExecQuery();
  EXPECT_GE(q.Fields(0).AsInteger(), 1);
  EXPECT_EQ(q.Fields(1).AsInteger(), 0);
  // The pool kept some attachments and never more than its size.
  EXPECT_GE(db::SharedAttachmentPool().IdleCount(), 1u);
  EXPECT_LE(db::SharedAttachmentPool().IdleCount(), 8u);
}

TEST(WarmAttachments, AReadAfterADatabaseShutdownIsAnsweredOnAFreshAttachment) {
  const char* host = std::getenv("ZEN_FB_SERVER");
  const char* password = std::getenv("ZEN_FB_PASSWORD");
  if (!host || !password || !*host) GTEST_SKIP() << "no Firebird server in this run";
  test::TempDir dir;
  chmod(dir.path().c_str(), 0777);  // the server process may run as another user
  const db::ConnectParams params{"SYSDBA", password, "UTF8"};
  const std::string baza = std::string(host) + ":" + dir.path().string() + "/";
  CreatePlantDatabases(baza, true, params);

  TZEL_DBDB& holder = ZelDb();
  holder.db_key_login = params.user;
  holder.db_key_pass = params.password;
  holder.use_utf8 = true;
  ZelDbTool().config.network = true;
  ZelDbTool().config.path_SerwerDataBase = baza;
  SharedPoolOn pool(8);
  TestServer server;

  const std::string list = Target("get_asset_list", "{}");
  const HttpReply before = server.Get(list);
  ASSERT_EQ(before.status, 200) << before.body;
  ASSERT_EQ(db::SharedAttachmentPool().IdleCount(), 1u);

  const std::string gfix = std::string("gfix -user SYSDBA -password '") + password + "' ";
  const std::string file = baza + "ZENTAVO.FDB";
  auto run = [](const std::string& cmd) { return std::system(cmd.c_str()); };

  // The shutdown cuts the idle attachment; the next read finds it dead and runs on a fresh one.
  ASSERT_EQ(run(gfix + "-shut full -force 0 " + file), 0);
  ASSERT_EQ(run(gfix + "-online " + file), 0);
  const HttpReply after_restart = server.Get(list);
  EXPECT_EQ(after_restart.status, 200) << after_restart.body;
  EXPECT_EQ(after_restart.body, before.body);

  // While the database is down the answer is the database's error, and afterwards all is well.
  ASSERT_EQ(run(gfix + "-shut full -force 0 " + file), 0);
  const HttpReply during = server.Get(list);
  EXPECT_EQ(during.status, 500);
  EXPECT_NE(during.body.find("shutdown"), std::string::npos) << during.body;
  ASSERT_EQ(run(gfix + "-online " + file), 0);
  const HttpReply after = server.Get(list);
  EXPECT_EQ(after.status, 200) << after.body;
  EXPECT_EQ(after.body, before.body);

  // A write whose warm attachment was cut finds it dead before anything of it was sent: it runs
  // on a fresh attachment, and is carried out once.
  const std::string write = Target("ev_command", R"({"q0":0,"q10":1,"q11":0,"q20":"Po restarcie"})");
  ASSERT_EQ(server.Get(write).status, 200);
  ASSERT_EQ(run(gfix + "-shut full -force 0 " + file), 0);
  ASSERT_EQ(run(gfix + "-online " + file), 0);
  const HttpReply written = server.Get(write);
  EXPECT_EQ(written.status, 200) << written.body;
  db::Database db(params);
  db.SetDatabaseName(file);
  db.Connect();
  db::Transaction tr(db);
  db::Query q(db, tr);
  q.SetSQL("select count(*) from EV where name = 'Po restarcie'");
  q.ExecQuery();
  EXPECT_EQ(q.Fields(0).AsInteger(), 2);
}

}  // namespace
}  // namespace zentavo
