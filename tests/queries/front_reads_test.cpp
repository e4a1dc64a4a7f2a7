// The front end's read commands over real HTTP on a demo plant: the machine page and the course
// of an event, their paging and bounds, unknown ids and unreadable arguments. Rows are added
// through the write commands, as the front end adds them.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "events/plant_schema.h"
#include "support/db_temp.h"
#include "support/http_client.h"
#include "support/http_plant.h"
#include "support/http_test_server.h"

namespace zentavo {
namespace {

namespace json = boost::json;
using test::HttpReply;
using test::TempDir;
using test::TestServer;

// Builds a demo plant in a temporary folder once per suite, points the plant folder at it and
// starts an HTTP server. It adds rows through ev_command and count_command, then checks the read
// commands get_machine_page and get_event_course. The tests share that one plant, so events
// reported in one test remain in the next; Report finds a new event by its title, so titles must
// differ from those already on the machine. Call URL-encodes the JSON arguments, Answer requires
// status 200 and a JSON object, and the raw-query test bypasses both to send its bytes as written.
class FrontReads : public ::testing::Test {
 protected:
  // The databases are created and the plant folder is set before the server is constructed.
  static void SetUpTestSuite() {
    plant_ = new TempDir;
    CreatePlantDatabases(plant_->path().string(), true, test::EmbeddedParams());
    test::UsePlantFolder(plant_->path().string() + "/");
    server_ = new TestServer;
  }
  // The server goes first, then the temporary folder holding its databases.
  static void TearDownTestSuite() {
    delete server_;
    delete plant_;
  }

  static HttpReply Call(const std::string& command, const std::string& args) {
    return server_->Get("/x/" + command + "?" + test::UrlEncode(args));
  }
  // A non-object body becomes an empty object, so a later at() throws and gtest fails that test.
  static json::object Answer(const std::string& command, const std::string& args) {
    const HttpReply reply = Call(command, args);
    EXPECT_EQ(reply.status, 200) << command << " " << args << ": " << reply.body;
    json::error_code ec;
    json::value value = json::parse(reply.body, ec);
    EXPECT_FALSE(ec) << reply.body;
    return value.is_object() ? value.as_object() : json::object();
  }
  // A machine with a meter, from the list of meter readings.
  static int64_t MeterMachine() {
    // %7B%7D is {} already encoded, so Get is called directly; r0 of the first row is taken as the
    // machine id, and an empty list makes at(0) throw.
    const json::value list = json::parse(server_->Get("/x/get_asset_list_count?%7B%7D").body);
    return list.as_array().at(0).as_object().at("r0").as_int64();
  }
  // Reports a failure on `machine` in `state` (8 closes it) as user 3; the new event's id.
  static int64_t Report(int64_t machine, int state, const std::string& title) {
    // With q0 set to 0 the command adds an event; its id is not read from the reply but looked up
    // by title in current and past (limit 100), and the first match wins.
    EXPECT_EQ(Call("ev_command", "{\"q0\":0,\"q10\":3,\"q11\":0,\"q12\":" + std::to_string(state) +
                                     ",\"q17\":" + std::to_string(machine) + ",\"q20\":\"" + title + "\"}")
                  .status,
              200);
    const json::object page = Answer("get_machine_page", "{\"id\":" + std::to_string(machine) + ",\"limit\":100}");
    for (const char* list : {"current", "past"})
      for (const auto& row : page.at(list).as_array())
        if (row.as_object().at("title").as_string() == title) return row.as_object().at("id").as_int64();
    // Returns 0 after a non-fatal failure, so the caller carries on with id 0.
    ADD_FAILURE() << "event " << title << " not on the machine page";
    return 0;
  }

  static TempDir* plant_;
  static TestServer* server_;
};
TempDir* FrontReads::plant_ = nullptr;
TestServer* FrontReads::server_ = nullptr;

// Keeps each row's id in its order, so comparing two results checks order as well as membership.
std::vector<int64_t> Ids(const json::array& rows) {
  std::vector<int64_t> ids;
  for (const auto& row : rows) ids.push_back(row.as_object().at("id").as_int64());
  return ids;
}

// Reading 987654 is recorded first, so it must be both the meter's current value and the newest
// reading; the state 2 failure must stay in current and the state 8 one must move to past.
TEST_F(FrontReads, MachinePageShowsTheMachineItsMeterAndItsEvents) {
  const int64_t machine = MeterMachine();
  ASSERT_EQ(Call("count_command", "{\"q0\":" + std::to_string(machine) + ",\"q1\":987654,\"q2\":1,\"q3\":3}").status, 200);
  const int64_t open = Report(machine, 2, "Otwarta awaria maszyny");
  const int64_t closed = Report(machine, 8, "Zamknięta awaria maszyny");

  const json::object page = Answer("get_machine_page", "{\"id\":" + std::to_string(machine) + "}");
  const json::object& data = page.at("machine").as_object();
  EXPECT_EQ(data.at("id").as_int64(), machine);
  EXPECT_FALSE(data.at("symbol").as_string().empty());
  EXPECT_FALSE(data.at("name").as_string().empty());
  EXPECT_TRUE(data.at("in_use").as_bool());
  EXPECT_TRUE(data.at("indexes").is_array());

  const json::object& meter = page.at("meter").as_object();
  EXPECT_TRUE(meter.at("present").as_bool());
  EXPECT_EQ(meter.at("reading").to_number<double>(), 987654);
  const json::array& readings = meter.at("readings").as_array();
  ASSERT_FALSE(readings.empty());
  // 20 is the default limit when none is given, as the clamping test pins down.
  EXPECT_LE(readings.size(), 20u);
  EXPECT_EQ(readings[0].as_object().at("value").to_number<double>(), 987654) << "newest first";
  EXPECT_EQ(readings[0].as_object().at("user").as_string(), "Wiśniewski Piotr");
  // Times are ISO strings, so string order is time order.
  for (size_t i = 1; i < readings.size(); ++i)
    EXPECT_GE(readings[i - 1].as_object().at("time").as_string(), readings[i].as_object().at("time").as_string());

  const auto current = Ids(page.at("current").as_array());
  const auto past = Ids(page.at("past").as_array());
  EXPECT_NE(std::find(current.begin(), current.end(), open), current.end());
  EXPECT_EQ(std::find(current.begin(), current.end(), closed), current.end());
  EXPECT_NE(std::find(past.begin(), past.end(), closed), past.end());
  for (const auto& row : page.at("past").as_array()) EXPECT_FALSE(row.as_object().at("closed").as_string().empty());
  const json::object& first = page.at("current").as_array().at(0).as_object();
  EXPECT_EQ(first.at("id").as_int64(), open) << "newest first";
  EXPECT_EQ(first.at("state_name").as_string(), "Diagnostyka / Naprawa");
  // Only the length is compared: 19 characters, a timestamp to the second with no fraction or
  // zone.
  EXPECT_EQ(first.at("reported").as_string().size(), std::string("2026-12-13T17:50:04").size());
}

// The last machine in the asset list gets five closed failures, so past spans at least three pages
// of two.
TEST_F(FrontReads, PagesOfPastEventsFollowOneAnotherWithoutGapOrRepeat) {
  const json::array machines = json::parse(server_->Get("/x/get_asset_list?%7B%7D").body).as_array();
  const int64_t machine = machines.at(machines.size() - 1).as_object().at("r0").as_int64();
  for (int i = 0; i < 5; ++i) Report(machine, 8, "Awaria nr " + std::to_string(i));
  const std::string id = std::to_string(machine);
  const auto all = Ids(Answer("get_machine_page", "{\"id\":" + id + ",\"limit\":100}").at("past").as_array());
  ASSERT_GE(all.size(), 5u);
  std::vector<int64_t> paged;
  // Pages of two are read until more is false. Every page before the last must be full, and the
  // cap of 100 pages stops the loop if more never turns false. Joined, the pages must equal the
  // single read with limit 100, in the same order.
  for (int page = 0;; ++page) {
    const json::object answer =
        Answer("get_machine_page", "{\"id\":" + id + ",\"limit\":2,\"page\":" + std::to_string(page) + "}");
    EXPECT_EQ(answer.at("page").as_int64(), page);
    EXPECT_EQ(answer.at("limit").as_int64(), 2);
    const auto ids = Ids(answer.at("past").as_array());
    paged.insert(paged.end(), ids.begin(), ids.end());
    if (!answer.at("more").as_bool()) break;
    EXPECT_EQ(ids.size(), 2u);
    ASSERT_LT(page, 100);
  }
  EXPECT_EQ(paged, all);
}

// The event is reported in state 0, then moved to 2 and 8 with q10 set to 4, so the course holds
// at least three entries and ends closed.
TEST_F(FrontReads, EventCourseListsTheHistoryOldestFirstAPageAtATime) {
  const int64_t machine = MeterMachine();
  const int64_t event = Report(machine, 0, "Hałas przekładni");
  const std::string id = std::to_string(event);
  for (int state : {2, 8})
    ASSERT_EQ(Call("ev_command", "{\"q0\":" + id + ",\"q10\":4,\"q11\":0,\"q12\":" + std::to_string(state) +
                                     ",\"q20\":\"Hałas przekładni\"}")
                  .status,
              200);
  const json::object course = Answer("get_event_course", "{\"id\":" + id + "}");
  const json::object& head = course.at("event").as_object();
  EXPECT_EQ(head.at("id").as_int64(), event);
  EXPECT_EQ(head.at("state").as_int64(), 8);
  EXPECT_EQ(head.at("state_name").as_string(), "Zakończono");
  EXPECT_TRUE(head.at("closed").as_bool());
  const json::array& entries = course.at("entries").as_array();
  ASSERT_GE(entries.size(), 3u) << "the report and two moves";
  EXPECT_EQ(course.at("total").as_int64(), static_cast<int64_t>(entries.size()));
  EXPECT_FALSE(course.at("more").as_bool());
  EXPECT_EQ(entries.front().as_object().at("user").as_string(), "Wiśniewski Piotr") << "oldest first: the report";
  EXPECT_NE(std::string(entries.back().as_object().at("text").as_string()).find("Zakończono"), std::string::npos)
      << json::serialize(entries.back());
  // Times never decrease while ids strictly increase, so ids order entries that share a second.
  for (size_t i = 1; i < entries.size(); ++i) {
    EXPECT_LE(entries[i - 1].as_object().at("time").as_string(), entries[i].as_object().at("time").as_string());
    EXPECT_LT(entries[i - 1].as_object().at("id").as_int64(), entries[i].as_object().at("id").as_int64());
  }

  // One entry per page with a cap of 10 pages; a course longer than 10 entries would make the
  // comparison below fail.
  std::vector<int64_t> paged;
  for (int page = 0; page < 10; ++page) {
    const json::object one =
        Answer("get_event_course", "{\"id\":" + id + ",\"limit\":1,\"page\":" + std::to_string(page) + "}");
    const auto ids = Ids(one.at("entries").as_array());
    paged.insert(paged.end(), ids.begin(), ids.end());
    if (!one.at("more").as_bool()) break;
  }
  EXPECT_EQ(paged, Ids(entries));
}

// A limit outside 1..100 is clamped (missing, 0 or negative: 20; above 100: 100), never refused;
// a page below 0 is 0, above 10000 is 10000.
TEST_F(FrontReads, LimitsAndPagesAreClampedToTheirBounds) {
  // Event id 1 must exist, since Answer expects 200 from both commands. The list checked against
  // the limit is past for the machine page and entries for the course; at the clamped page 10000
  // it is expected to be no longer than the limit.
  const std::string machine = std::to_string(MeterMachine());
  struct Case {
    std::string args;
    int64_t limit, page;
  } cases[] = {
      {"", 20, 0},
      {",\"limit\":0", 20, 0},
      {",\"limit\":-5", 20, 0},
      {",\"limit\":7,\"page\":3", 7, 3},
      {",\"limit\":100", 100, 0},
      {",\"limit\":1000000", 100, 0},
      {",\"page\":-1", 20, 0},
      {",\"page\":99999999", 20, 10000},
  };
  for (const char* command : {"get_machine_page", "get_event_course"}) {
    const std::string id = command == std::string("get_machine_page") ? machine : "1";
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(command) + c.args);
      const json::object answer = Answer(command, "{\"id\":" + id + c.args + "}");
      EXPECT_EQ(answer.at("limit").as_int64(), c.limit);
      EXPECT_EQ(answer.at("page").as_int64(), c.page);
      const char* list = command == std::string("get_machine_page") ? "past" : "entries";
      EXPECT_LE(answer.at(list).as_array().size(), static_cast<size_t>(c.limit));
    }
  }
}

// Queries go out exactly as written, without UrlEncode. An empty query, a lone { and an unquoted
// key are unreadable JSON and give 400, while readable JSON with an unknown id, or with no id,
// gives 404.
TEST_F(FrontReads, UnknownIdsAndUnreadableArgumentsAreRefused) {
  struct Case {
    const char* command;
    const char* query;
    int status;
  } cases[] = {
      {"get_machine_page", "%7B%22id%22%3A999999%7D", 404},  // {"id":999999}
      {"get_event_course", "%7B%22id%22%3A999999%7D", 404},
      {"get_machine_page", "%7B%7D", 404},  // no id: 0 names no machine
      {"get_machine_page", "%7Bid%3A1%7D", 400},  // {id:1}
      {"get_event_course", "%7B", 400},
      {"get_event_course", "", 400},
  };
  for (const Case& c : cases) {
    const HttpReply reply = server_->Get(std::string("/x/") + c.command + "?" + c.query);
    EXPECT_EQ(reply.status, c.status) << c.command << "?" << c.query << ": " << reply.body;
  }
}

}  // namespace
}  // namespace zentavo
