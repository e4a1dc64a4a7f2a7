// Writes sent with an Idempotency-Key header, over sockets to servers running in this process, on
// the Firebird server of the run when there is one (else embedded): a key done once whatever the
// number of times and instances it is sent through, another request under a used key refused, a
// refused write keeping no key, and old keys deleted.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "db/zel_db.h"
#include "demo_plant/demo_plant.h"
#include "events/insert_row.h"
#include "events/plant_schema.h"
#include "server/idempotency.h"
#include "support/db_temp.h"
#include "support/http_client.h"
#include "support/http_plant.h"
#include "support/http_test_server.h"

namespace zentavo {
namespace {

using test::HttpReply;
using test::TestServer;

// A plant of the run (test::RunPlant). It is made with the key table; each plant here drops it,
// to show that a plant made before gets it at the server's start.
class Plant : public test::RunPlant {
 public:
  Plant() {
    IdempotencyKeys::EnsureTable();
    Connect()->ExecuteImmediate("drop table ZEN_IDEMPOTENCY");
    IdempotencyKeys::EnsureTable();
  }

  int Count(const std::string& table, const char* file = kMainDatabaseFile) const {
    auto db = Connect(file);
    db::Transaction tr(*db);
    db::Query q(*db, tr);
    q.SetSQL("select count(*) from " + table);
    q.ExecQuery();
    return static_cast<int>(q.Fields(0).AsInteger());
  }
};

// A request as the mobile application or the front end sends it, with `key` as its
// Idempotency-Key when given.
HttpReply Send(uint16_t port, const std::string& command, const std::string& json,
               std::optional<std::string> key = std::nullopt, std::string_view body = {},
               std::string_view content_type = {}) {
  std::string text = test::RequestText(body.empty() ? "GET" : "POST", "/x/" + command + "?" + test::UrlEncode(json),
                                       body, content_type);
  if (key) text.insert(text.find("\r\n") + 2, "Idempotency-Key: " + *key + "\r\n");
  return test::SendRaw(port, text);
}

std::string NewFailure(const std::string& title, int machine) {
  return R"({"q0":0,"q10":3,"q11":0,"q12":0,"q17":)" + std::to_string(machine) + R"(,"q20":")" + title + R"("})";
}

template <class F>
void RunTogether(int threads, F each) {
  std::atomic<int> ready{0};
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      ++ready;
      while (ready < threads) std::this_thread::yield();
      each(t);
    });
  }
  for (auto& th : pool) th.join();
}

TEST(IdempotencyKeys, AKeySentAgainAndAgainIsDoneOnceAndAnsweredAlike) {
  Plant plant;
  int machine = 0;
  {
    auto db = plant.Connect();
    machine = InsertRow(*db, "MASZYNY", {{"symbol", "PR-02"}, {"nazwa", "Prasa"}, {"counter", 100}});
  }
  TestServer first, second;
  const int events = plant.Count("EV");

  // In a row, through one instance.
  for (int i = 0; i < 20; ++i) {
    const HttpReply r = Send(first.port(), "ev_command", NewFailure("Raz", machine), "0b6f1c5e-key-in-a-row");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "{ok:200}");
  }
  EXPECT_EQ(plant.Count("EV"), events + 1);

  // At once, through two instances: the key's row lock makes the others wait for the first.
  std::atomic<int> wrong{0};
  RunTogether(20, [&](int t) {
    const HttpReply r = Send((t % 2 ? first : second).port(), "ev_command", NewFailure("Naraz", machine),
                             "7d2a9e40-key-at-once");
    if (r.status != 200 || r.body != "{ok:200}") {
      ++wrong;
      ADD_FAILURE() << r.status << " " << r.body;
    }
  });
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(plant.Count("EV"), events + 2);

  // A reading: its answer is empty, and so is its repetition.
  for (int i = 0; i < 3; ++i) {
    const HttpReply r = Send(second.port(), "count_command", R"({"q0":)" + std::to_string(machine) + R"(,"q1":120,"q2":100,"q3":3})",
                             "reading-120");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "");
  }
  EXPECT_EQ(plant.Count("MASZYNY_LICZNIKI"), 1);

  // Without a key every request is a write of its own, as the mobile application has always sent them.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(Send(first.port(), "ev_command", NewFailure("Bez klucza", machine)).status, 200);
  EXPECT_EQ(plant.Count("EV"), events + 4);
}

TEST(IdempotencyKeys, APhotoSentTwiceIsStoredOnceUnderOneKey) {
  Plant plant;
  TestServer server;
  const std::string jpeg = MakeDemoJpeg(48, 32, 7);
  const HttpReply first = Send(server.port(), "fr_upload", "{}", "photo-1", jpeg, "image/jpeg");
  ASSERT_EQ(first.status, 200);
  EXPECT_EQ(first.body.rfind("FID:", 0), 0u) << first.body;
  const HttpReply again = Send(server.port(), "fr_upload", "{}", "photo-1", jpeg, "image/jpeg");
  EXPECT_EQ(again.status, 200);
  EXPECT_EQ(again.body, first.body);
  EXPECT_EQ(again.Header("Content-Type"), first.Header("Content-Type"));
  EXPECT_EQ(plant.Count("FOTOG", kFotoDatabaseFile), 1);
  EXPECT_EQ(plant.Count("KP_FR"), 1);
  // Another photo under the same key is another request.
  const HttpReply other = Send(server.port(), "fr_upload", "{}", "photo-1", MakeDemoJpeg(48, 32, 8), "image/jpeg");
  EXPECT_EQ(other.status, 422);
  EXPECT_EQ(plant.Count("FOTOG", kFotoDatabaseFile), 1);
}

TEST(IdempotencyKeys, AKeyIsRefusedForAnotherRequestAndKeptOnlyByAWriteThatHappened) {
  Plant plant;
  int machine = 0;
  {
    auto db = plant.Connect();
    machine = InsertRow(*db, "MASZYNY", {{"symbol", "PR-03"}, {"nazwa", "Tokarka"}});
  }
  TestServer server;
  ASSERT_EQ(Send(server.port(), "ev_command", NewFailure("Pierwsze", machine), "used-key").status, 200);
  const int events = plant.Count("EV");

  const struct {
    const char* name;
    std::string command, json, key;
    int status;
  } cases[] = {
      {"other arguments under a used key", "ev_command", NewFailure("Drugie", machine), "used-key", 422},
      {"another command under a used key", "count_command", R"({"q0":)" + std::to_string(machine) + R"(,"q1":5})",
       "used-key", 422},
      {"a key of 65 characters", "ev_command", NewFailure("Trzecie", machine), std::string(65, 'k'), 400},
      {"a key with a space", "ev_command", NewFailure("Trzecie", machine), "a key", 400},
      {"an empty key", "ev_command", NewFailure("Trzecie", machine), "", 400},
      // Refused by the command: nothing written, so no key kept; sent again it runs again.
      {"a reading of a missing machine", "count_command", R"({"q0":999999,"q1":5})", "missing-machine", 404},
      {"the same again", "count_command", R"({"q0":999999,"q1":5})", "missing-machine", 404},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const HttpReply r = Send(server.port(), c.command, c.json, c.key);
    EXPECT_EQ(r.status, c.status) << r.body;
  }
  EXPECT_EQ(plant.Count("EV"), events);
  EXPECT_EQ(plant.Count("MASZYNY_LICZNIKI"), 0);
  EXPECT_EQ(plant.Count("ZEN_IDEMPOTENCY"), 1);
  // A key of 64 visible characters is taken.
  EXPECT_EQ(Send(server.port(), "ev_command", NewFailure("Czwarte", machine), std::string(64, '~')).status, 200);
  EXPECT_EQ(plant.Count("EV"), events + 1);
}

TEST(IdempotencyKeys, KeysOlderThanTheirDaysAreDeletedByLaterWrites) {
  Plant plant;
  int machine = 0;
  {
    auto db = plant.Connect();
    machine = InsertRow(*db, "MASZYNY", {{"symbol", "PR-04"}, {"nazwa", "Wiertarka"}});
    for (const auto& [key, age] : {std::pair<const char*, int>{"old-key", 15}, {"recent-key", 13}}) {
      db::Transaction tr(*db);
      db::Query q(*db, tr);
      q.SetSQL("insert into ZEN_IDEMPOTENCY (ikey, fingerprint, status, content_type, body, created_at) "
               "values (:ikey, :fp, 200, 'text/html; charset=utf-8', '{ok:200}', dateadd(:age day to current_timestamp))");
      q.ParamByName("ikey").AsString(key);
      q.ParamByName("fp").AsString(std::string(64, '0'));
      q.ParamByName("age").AsInteger(-age);
      q.ExecQuery();
      tr.Commit();
    }
  }
  // A new instance deletes at its first keyed write, then now and then.
  TestServer server([](HttpFront& s) { s.SetIdempotencyDays(14); });
  ASSERT_EQ(Send(server.port(), "ev_command", NewFailure("Sprząta", machine), "fresh-key").status, 200);
  auto db = plant.Connect();
  db::Transaction tr(*db);
  db::Query q(*db, tr);
  q.SetSQL("select list(trim(ikey), ',') from (select ikey from ZEN_IDEMPOTENCY order by ikey)");
  q.ExecQuery();
  EXPECT_EQ(q.Fields(0).AsString(), "fresh-key,recent-key");
  // The deleted key is free again: a write sent with it now is done.
  const int events = plant.Count("EV");
  EXPECT_EQ(Send(server.port(), "ev_command", NewFailure("Znowu", machine), "old-key").status, 200);
  EXPECT_EQ(plant.Count("EV"), events + 1);
}

}  // namespace
}  // namespace zentavo
