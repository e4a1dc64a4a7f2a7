// Meter readings and acknowledgements end to end: real HTTP requests to the server running in this
// process, and the rows they wrote read back from the plant database.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "common/date_time.h"
#include "events/insert_row.h"
#include "support/http_client.h"
#include "support/http_plant.h"
#include "support/http_test_server.h"

namespace zentavo {
namespace {

using test::HttpReply;
using test::TestPlant;
using test::TestServer;

constexpr double kSecond = 1.0 / 86400;

class CounterCommandsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    plant_ = new TestPlant;
    auto db = plant_->ConnectMain();
    db->ExecuteImmediate("create exception write_refused 'write refused by the test'");
    db.reset();
    test::UsePlant(*plant_);
    server_ = new TestServer;
  }
  static void TearDownTestSuite() {
    delete server_;
    delete plant_;
  }
  void SetUp() override {
    test::UsePlant(*plant_);
    db_ = plant_->ConnectMain();
  }

  static HttpReply Call(std::string_view command, std::string_view json) {
    return server_->Get("/x/" + std::string(command) + "?" + test::UrlEncode(json));
  }

  int Machine(double counter) { return InsertRow(*db_, "MASZYNY", {{"nazwa", "Prasa"}, {"counter", counter}}); }
  int Event() {
    return InsertRow(*db_, "EV", {{"mode", 0}, {"name", "Wyciek oleju"}, {"pp_rank", 7}, {"fp_name", "x"}});
  }

  // The rows of a select as text: columns joined by "|", rows by ";". `id` binds ":id" if any.
  std::string Rows(const std::string& sql, int id = 0) {
    db::Transaction tr(*db_);
    db::Query q(*db_, tr);
    q.SetSQL(sql);
    if (q.ParamCount() > 0) q.ParamByName("id").AsInteger(id);
    q.ExecQuery();
    std::string out;
    for (bool first = true; !q.Eof(); q.Next(), first = false) {
      if (!first) out += ";";
      for (size_t i = 0; i < q.FieldCount(); ++i) out += (i ? "|" : "") + q.Fields(i).AsString();
    }
    return out;
  }
  // Readings as whole numbers, digit for digit (a double's text would round past 15 digits).
  std::string Counter(int machine) { return Rows("select cast(counter as bigint) from MASZYNY where id = :id", machine); }
  std::string History(int machine) {
    return Rows("select cast(stan as bigint), cast(ostan as bigint), id_p, golem from MASZYNY_LICZNIKI "
                "where id_m = :id order by id", machine);
  }
  std::string Flags(int event) {
    return Rows("select pp, pp_idp, pp_name, pp_rank, fp, fp_idp, fp_name from EV where id = :id", event);
  }
  std::string HistoryCount() { return Rows("select count(*) from MASZYNY_LICZNIKI"); }
  double Time(const std::string& column, int event) {
    db::Transaction tr(*db_);
    db::Query q(*db_, tr);
    q.SetSQL("select " + column + " from EV where id = :id");
    q.ParamByName("id").AsInteger(event);
    q.ExecQuery();
    return q.Fields(0).AsDateTime();
  }

  static TestPlant* plant_;
  static TestServer* server_;
  std::unique_ptr<db::Database> db_;
};
TestPlant* CounterCommandsTest::plant_ = nullptr;
TestServer* CounterCommandsTest::server_ = nullptr;

TEST_F(CounterCommandsTest, AReadingSetsTheCounterAndIsAppendedToTheHistory) {
  const int machine = Machine(1480);
  const int other = Machine(55);
  const int cmd = server_->counters().cmd;
  const std::string id = std::to_string(machine);
  const struct {
    std::string args;
    const char* counter;
    const char* history;
  } steps[] = {
      {R"({"q0":)" + id + R"(,"q1":1520,"q2":1480,"q3":3})", "1520", "1520|1480|3|0"},
      // A lower reading is stored like any other.
      {R"({"q0":)" + id + R"(,"q1":900,"q2":1520,"q3":4})", "900", "1520|1480|3|0;900|1520|4|0"},
      // Readings travel as whole numbers: fractions are rounded, halves to the even neighbour.
      {R"({"q0":)" + id + R"(,"q1":2.5,"q2":"7","q3":4})", "2", "1520|1480|3|0;900|1520|4|0;2|7|4|0"},
      // Beyond 32 bits, up to 2^53, as sent (the columns are doubles).
      {R"({"q0":)" + id + R"(,"q1":3000000000,"q2":"4294967296","q3":4})", "3000000000",
       "1520|1480|3|0;900|1520|4|0;2|7|4|0;3000000000|4294967296|4|0"},
      {R"({"q0":)" + id + R"(,"q1":9007199254740992,"q2":3000000000,"q3":4})", "9007199254740992",
       "1520|1480|3|0;900|1520|4|0;2|7|4|0;3000000000|4294967296|4|0;9007199254740992|3000000000|4|0"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.args);
    const HttpReply reply = Call("count_command", step.args);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "");
    EXPECT_EQ(Counter(machine), step.counter);
    EXPECT_EQ(History(machine), step.history);
  }
  EXPECT_EQ(server_->counters().cmd, cmd + 5);
  EXPECT_EQ(Counter(other), "55");
  EXPECT_EQ(History(other), "");
}

TEST_F(CounterCommandsTest, TheFlagsAreSetWithUserTimeAndNameAndOverwritten) {
  const int event = Event();
  const std::string id = std::to_string(event);
  struct Step {
    std::string args;
    const char* flags;  // pp, pp_idp, pp_name, pp_rank, fp, fp_idp, fp_name
    const char* stamped;  // the time column this step sets
  };
  const Step steps[] = {
      {R"({"q0":0,"q1":)" + id + R"(,"q2":3,"q3":"Kowalski \"Jan\""})", "1|3|Kowalski \"Jan\"|0|0|0|x", "pp_time"},
      // Any other value of q0 is the fp flag; pp and its rank stay as they are.
      {R"({"q0":2,"q1":)" + id + R"(,"q2":5,"q3":"Nowak"})", "1|3|Kowalski \"Jan\"|7|1|5|Nowak", "fp_time"},
      // Setting a flag again overwrites who and when; the pp form resets the rank each time.
      {R"({"q0":0,"q1":)" + id + R"(,"q2":6})", "1|6||0|1|5|Nowak", "pp_time"},
      {R"({"q0":-1,"q1":)" + id + R"(,"q2":8,"q3":"Żak"})", "1|6||7|1|8|Żak", "fp_time"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.args);
    db_->ExecuteImmediate("update EV set pp_rank = 7 where id = " + id);
    const double before = Now();
    const HttpReply reply = Call("update_ppfp", step.args);
    const double after = Now();
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "");
    EXPECT_EQ(Flags(event), step.flags);
    const double stamp = Time(step.stamped, event);
    EXPECT_GE(stamp, before - kSecond);
    EXPECT_LE(stamp, after + kSecond);
  }
}

TEST_F(CounterCommandsTest, AMissingMachineOrEventAnswers404AndWritesNothing) {
  const int machine = Machine(10);
  const int event = Event();
  const std::string history = HistoryCount();
  const std::string flags = Flags(event);
  const struct {
    const char* command;
    std::string args;
    const char* message;
  } cases[] = {
      {"count_command", R"({"q0":)" + std::to_string(machine + 1000) + R"(,"q1":5,"q2":4,"q3":1})", "no such machine"},
      {"count_command", R"({"q1":5,"q2":4,"q3":1})", "no such machine"},
      {"update_ppfp", R"({"q0":0,"q1":)" + std::to_string(event + 1000) + R"(,"q2":3,"q3":"A"})", "no such event"},
      {"update_ppfp", R"({"q0":1,"q2":3,"q3":"A"})", "no such event"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args);
    const HttpReply reply = Call(c.command, c.args);
    EXPECT_EQ(reply.status, 404);
    EXPECT_EQ(reply.body, c.message);
    EXPECT_EQ(reply.Header("Content-Type"), "text/plain; charset=utf-8");
  }
  EXPECT_EQ(HistoryCount(), history);
  EXPECT_EQ(Counter(machine), "10");
  EXPECT_EQ(Flags(event), flags);
}

TEST_F(CounterCommandsTest, UnreadableArgumentsAnswer400AndWriteNothing) {
  const int machine = Machine(10);
  const int event = Event();
  const std::string history = HistoryCount();
  const std::string flags = Flags(event);
  const std::string id = std::to_string(machine);
  const struct {
    const char* command;
    std::string args;
  } cases[] = {
      {"count_command", R"({"q0":)"},
      {"update_ppfp", R"({"q0":)"},
      // A reading that no double holds exactly, or that is no number, is refused, not stored as
      // another number.
      {"count_command", R"({"q0":)" + id + R"(,"q1":9007199254740993,"q2":10})"},
      {"count_command", R"({"q0":)" + id + R"(,"q1":18446744073709551615,"q2":10})"},
      {"count_command", R"({"q0":)" + id + R"(,"q1":1e300,"q2":10})"},
      {"count_command", R"({"q0":)" + id + R"(,"q1":"dużo","q2":10})"},
      {"count_command", R"({"q0":)" + id + R"(,"q1":20,"q2":[10]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const HttpReply reply = Call(c.command, c.args);
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.body, "");
  }
  EXPECT_EQ(HistoryCount(), history);
  EXPECT_EQ(Counter(machine), "10");
  EXPECT_EQ(Flags(event), flags);
}

// A statement that fails answers 500 with the database's message, and the command leaves nothing:
// a reading whose history row is refused does not keep its counter either.
TEST_F(CounterCommandsTest, AFailingStatementAnswers500AndLeavesNothing) {
  const int machine = Machine(10);
  const int event = Event();
  const std::string flags = Flags(event);
  const std::string history = HistoryCount();
  const struct {
    const char* trigger;  // refuses one statement of the command
    const char* command;
    std::string args;
  } cases[] = {
      {"create trigger refuse for MASZYNY_LICZNIKI before insert as begin exception write_refused; end",
       "count_command", R"({"q0":)" + std::to_string(machine) + R"(,"q1":20,"q2":10,"q3":1})"},
      {"create trigger refuse for MASZYNY before update as begin exception write_refused; end", "count_command",
       R"({"q0":)" + std::to_string(machine) + R"(,"q1":20,"q2":10,"q3":1})"},
      {"create trigger refuse for EV before update as begin exception write_refused; end", "update_ppfp",
       R"({"q0":0,"q1":)" + std::to_string(event) + R"(,"q2":3,"q3":"A"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.trigger);
    db_->ExecuteImmediate(c.trigger);
    const HttpReply reply = Call(c.command, c.args);
    db_->ExecuteImmediate("drop trigger refuse");
    EXPECT_EQ(reply.status, 500);
    EXPECT_NE(reply.body.find("write refused by the test"), std::string::npos) << reply.body;
    EXPECT_EQ(Counter(machine), "10");
    EXPECT_EQ(HistoryCount(), history);
    EXPECT_EQ(Flags(event), flags);
  }
  // The lock was given back: the same reading now goes through.
  EXPECT_EQ(Call("count_command", cases[0].args).status, 200);
  EXPECT_EQ(Counter(machine), "20");
}

}  // namespace
}  // namespace zentavo
