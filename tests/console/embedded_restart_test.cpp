// The real program on embedded databases: killed at random moments while photos are uploaded and
// started again, it settles what the kills left in limbo before it answers, and every photo is
// stored with its register row or not at all; a second copy started on the same files is refused,
// whether the first is busy or idle.
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "console_support.h"
#include "db/limbo_recovery.h"
#include "demo_plant/demo_plant.h"
#include "support/http_client.h"
#include "support/metrics_text.h"

namespace zentavo::test {
namespace {

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

bool Answers(uint16_t port) { return Get(port, "/x/test").body == "teeeest"; }

std::set<int64_t> Keys(db::Database& database, const std::string& table, const std::string& column) {
  db::Transaction tr(database);
  db::Query q(database, tr);
  q.SetSQL("select " + column + " from " + table);
  std::set<int64_t> keys;
  for (q.ExecQuery(); !q.Eof(); q.Next()) keys.insert(q.Fields(0).AsInt64());
  return keys;
}

TEST(EmbeddedRestart, KilledDuringUploadsItSettlesWhatItLeftBeforeItAnswers) {
  ProgramHome home;
  const uint16_t port = FreePort();
  const uint16_t metrics_port = FreePort();
  home.WriteSettings(port, home.plant().prefix(), 0, "[metrics]\nport=" + std::to_string(metrics_port) + "\n");
  const std::string jpeg = MakeDemoJpeg(48, 32, 7);
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);

  std::mutex mutex;
  std::set<int64_t> answered;  // photo keys the server answered
  for (int kill = 0; kill < 10; ++kill) {
    HeadlessProgram program(home);
    ASSERT_TRUE(WaitUntil([&] { return Answers(port); })) << program.Out() << program.Err();
    std::atomic<bool> stop{false};
    std::vector<std::thread> uploaders;
    for (int i = 0; i < 3; ++i) {
      uploaders.emplace_back([&] {
        while (!stop) {
          const HttpReply reply = Request(port, "POST", "/x/fr_upload", jpeg, "image/jpeg");
          if (!reply.ok) return;  // killed
          if (reply.body.rfind("FID:", 0) == 0) {
            std::lock_guard<std::mutex> lock(mutex);
            answered.insert(std::stoll(reply.body.substr(4)));
          }
        }
      });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(150, 700)(random)));
    program.Signal(SIGKILL);
    program.Wait();
    stop = true;
    for (std::thread& t : uploaders) t.join();
  }

  HeadlessProgram program(home);
  ASSERT_TRUE(WaitUntil([&] { return Answers(port); })) << program.Out() << program.Err();
  // The pass at start ran before the listener: by the first answer nothing is in limbo.
  const auto left = [&](const char* database) {
    return MetricsText(Get(metrics_port, "/metrics").body).Value("zentavo_db_limbo_left", {{"database", database}});
  };
  ASSERT_TRUE(WaitUntil([&] { return left("main").has_value(); })) << program.Err();
  EXPECT_EQ(left("main"), 0.0) << program.Err();
  EXPECT_EQ(left("photo"), 0.0) << program.Err();
  const HttpReply health = Get(metrics_port, "/health");
  EXPECT_EQ(health.status, 200) << health.body;
  EXPECT_FALSE(Contains(program.Err(), "left")) << program.Err();
  program.Signal(SIGTERM);
  EXPECT_EQ(program.Wait(), 0);

  for (const std::string& file : {home.plant().main_file(), home.plant().foto_file()})
    EXPECT_EQ(db::ListLimboTransactions(file, EmbeddedParams()).size(), 0u) << file;
  const auto main = home.plant().ConnectMain();
  const auto foto = home.plant().ConnectFoto();
  const std::set<int64_t> registered = Keys(*main, "KP_FR", "fid");
  const std::set<int64_t> photos = Keys(*foto, "FOTOG", "id");
  EXPECT_EQ(registered, photos) << "a photo without its register row, or the other way round";
  for (const int64_t key : answered) EXPECT_TRUE(photos.count(key)) << "answered FID:" << key << " but not stored";
}

TEST(EmbeddedRestart, ASecondCopyOnTheSameFilesIsRefusedBusyOrIdle) {
  ProgramHome first_home;
  const uint16_t port = FreePort();
  first_home.WriteSettings(port, first_home.plant().prefix(), 0, "pool=0\n");  // no attachment kept between requests
  HeadlessProgram first(first_home);
  ASSERT_TRUE(WaitUntil([&] { return Answers(port); })) << first.Err();

  // Refused whether or not the first has the files open at this moment.
  ProgramHome second_home;
  const uint16_t second_port = FreePort();
  second_home.WriteSettings(second_port, first_home.plant().prefix(), 0, "pool=0\n");
  HeadlessProgram second(second_home);
  EXPECT_EQ(second.Wait(), 1);
  EXPECT_TRUE(Contains(second.Err(), "another server (process ")) << second.Err();
  EXPECT_TRUE(Contains(second.Err(), first_home.plant().main_file())) << second.Err();
  EXPECT_FALSE(Answers(second_port));
  EXPECT_TRUE(Answers(port)) << "the first copy goes on";

  // Once the first has gone, however it went, the files are free.
  first.Signal(SIGKILL);
  first.Wait();
  HeadlessProgram third(second_home);
  EXPECT_TRUE(WaitUntil([&] { return Answers(second_port); })) << third.Err();
}

}  // namespace
}  // namespace zentavo::test
