// The reliability figures over real HTTP on a small plant whose times are known: failures never
// started, never ended, reopened and a machine with one failure only, inspections and planned
// work on time, late and overdue, meter readings. Every figure below was worked out by hand from
// the rows; March 2025 is the period, with rows just outside it on both sides.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/date_time.h"
#include "events/insert_row.h"
#include "support/http_client.h"
#include "support/http_plant.h"
#include "support/http_test_server.h"

namespace zentavo {
namespace {

namespace json = boost::json;
using test::HttpReply;
using test::TestServer;

// Seeds one plant database with departments, an index, three machines, events and meter readings
// once for the suite, then starts an HTTP server over it and checks the answers of get_figures,
// get_figures_machines and get_figures_readings against the hand-worked values. SetUpTestSuite
// must run before any test. The tests only read, through Call and Answer, and share the row ids
// kept in static fields. Times are day counts with the hour as a fraction, so At builds a moment
// from a date and clock time, and t + 2 is two days after t.
double At(int month, int day, int hour, int minute = 0, int second = 0) {
  return EncodeDate(2025, month, day) + EncodeTime(hour, minute, second, 0);
}
// One hour as a fraction of a day, so t + 8 * kHour is 08:00 on t's day and 0.5 * kHour is half an
// hour.
constexpr double kHour = 1.0 / 24;
// A fragment without braces, so callers wrap it in { } and join any further fields to it with a
// comma.
constexpr const char* kMarch = R"("from":"2025-03-01","to":"2025-03-31")";

class Figures : public ::testing::Test {
 protected:
  // Dictionary rows of type 1 become departments (a machine's id_w) and the type 2 row an index
  // linked to A alone through maszyny_i, which is why the index scope and the A-in-department-1
  // scope expect the same figures.
  static void SetUpTestSuite() {
    plant_ = new test::RunPlant;
    auto db = plant_->Connect();
    d1_ = InsertRow(*db, "kp_dict", {{"typ", 1}, {"kod", "W1"}, {"fraza", "Wydział 1"}});
    d2_ = InsertRow(*db, "kp_dict", {{"typ", 1}, {"kod", "W2"}, {"fraza", "Wydział 2"}});
    index_ = InsertRow(*db, "kp_dict", {{"typ", 2}, {"kod", "SM"}, {"fraza", "Smarowanie"}});
    // Only A is given this machine type; the readings test expects A to report a meter.
    const int metered = InsertRow(*db, "maszyna_typ", {{"cmode", 1}, {"nazwa", "Z licznikiem"}});
    a_ = InsertRow(*db, "MASZYNY", {{"symbol", "A-1"}, {"nazwa", "Prasa"}, {"id_w", d1_}, {"id_t", metered}});
    b_ = InsertRow(*db, "MASZYNY", {{"symbol", "B-2"}, {"nazwa", "Tokarka"}, {"id_w", d1_}});
    c_ = InsertRow(*db, "MASZYNY", {{"symbol", "C-3"}, {"nazwa", "Frezarka"}, {"id_w", d2_}});
    InsertRow(*db, "maszyny_i", {{"idm", a_}, {"ids", index_}});

    // One EV row. Modes 0 and 4 are the March failures (the plant count of 8 includes the mode 4
    // row), 6 are inspections and 7 planned work. Modes 1 and 5 land among jobs and mode 3 among
    // requests, while mode 2 counts as neither. The times a, b and e are written to timea, timeb
    // and timee.
    struct Row {
      int mode, machine, ok, state, p_status;
      double a, b, e;  // 0: not set
    };
    // t is 10 March 00:00, so t + 1 + 6 * kHour is 11 March 06:00, where B's first March failure
    // starts.
    const double t = At(3, 10, 0);
    // Read once, so the backlog rows and today's rows sit at fixed ages relative to the moment the
    // suite is seeded.
    const double now = Now();
    const Row rows[] = {
        // Failures in March: wait, work and down hours in the comments.
        {0, a_, 1, 8, 0, t + 8 * kHour, t + 9 * kHour, t + 12 * kHour},                  // 1, 3, 4
        {4, a_, 1, 8, 0, t + 2 + 8 * kHour, t + 2 + 8.5 * kHour, t + 2 + 10.5 * kHour},  // 0.5, 2, 2.5
        {0, a_, 0, 2, 0, t + 5 + 8 * kHour, t + 5 + 10 * kHour, 0},                      // 2, never ended
        {0, b_, 1, 8, 0, t + 1 + 6 * kHour, 0, t + 1 + 7 * kHour},                       // never started, down 1
        {0, b_, 0, 2, 0, t + 3 + 6 * kHour, t + 3 + 7 * kHour, t + 3 + 9 * kHour},       // 1, reopened
        {0, b_, 0, 0, 0, At(3, 31, 23), 0, 0},                                           // the period's last day
        {0, c_, 1, 8, 0, t + 4, t + 4 + 2 * kHour, t + 4 + 8 * kHour},                   // 2, 6, 8: C's only one
        {0, 0, 0, 0, 0, t + 6, 0, 0},                                                    // no machine
        // Outside March, and not failures.
        {0, b_, 1, 8, 0, At(2, 28, 23, 59, 59), At(3, 1, 1), At(3, 1, 2)},
        {0, b_, 1, 8, 0, At(4, 1, 0), At(4, 1, 1), At(4, 1, 2)},
        {1, a_, 1, 3, 0, t + 1, t + 1 + kHour, t + 2},
        // Inspections and planned work due in March, one planned after it.
        {6, a_, 1, 0, 2, At(3, 5, 8), 0, At(3, 5, 0)},   // on time
        {6, a_, 1, 0, 2, At(3, 6, 8), 0, At(3, 8, 0)},   // late
        {6, b_, 0, 0, 0, At(3, 7, 8), 0, 0},             // overdue
        {6, c_, 1, 0, 2, At(3, 9, 8), 0, 0},             // done without a date
        {7, b_, 1, 0, 0, At(3, 12, 8), 0, At(3, 12, 15)},  // on time, later the same day
        {7, c_, 0, 0, 0, At(3, 20, 8), 0, 0},            // overdue
        {7, c_, 0, 0, 0, At(4, 2, 8), 0, 0},             // after the period
        // The backlog now: by age from the report.
        {1, c_, 0, 1, 0, now - 2 * kHour, 0, 0},
        {5, c_, 0, 1, 0, now - 3, 0, 0},
        {3, c_, 0, 0, 0, now - 10, 0, 0},
        {2, c_, 0, 0, 0, now - 10, 0, 0},  // a note is no work
        {0, 0, 0, 0, 0, 0, 0, 0},          // reported without a time
        // Today: a failure of the last 30 days and planned work still ahead.
        {0, a_, 1, 8, 0, now - kHour, now - 0.75 * kHour, now - 0.5 * kHour},
        {7, a_, 0, 0, 0, Today() + 0.99, 0, 0},
    };
    // Zero times are written like any other value; the expected figures treat them as unset, e.g.
    // B's failure without timeb is left out of the repair mean but counted in downtime.
    for (const Row& r : rows)
      InsertRow(*db, "EV", {{"mode", r.mode}, {"id_m", r.machine}, {"ok", r.ok}, {"state", r.state},
                            {"p_status", r.p_status}, {"name", "Zdarzenie"}, {"timea", SqlTime{r.a}},
                            {"timeb", SqlTime{r.b}}, {"timee", SqlTime{r.e}}});
    // The readings at 28 February 23:59 and 1 April 00:00 sit just outside March, leaving three in
    // the period: 100, 150 and 200.
    const std::vector<std::pair<double, double>> readings = {
        {At(2, 28, 23, 59), 90}, {At(3, 1, 0), 100}, {At(3, 15, 12), 150}, {At(3, 31, 23, 59, 59), 200}, {At(4, 1, 0), 210}};
    for (const auto& [time, value] : readings)
      InsertRow(*db, "MASZYNY_LICZNIKI", {{"id_m", a_}, {"stan", value}, {"czas", SqlTime{time}}});
    // The seeding connection is released before the server is constructed.
    db.reset();
    server_ = new TestServer;
  }
  // The server goes before the plant it was started over.
  static void TearDownTestSuite() {
    delete server_;
    delete plant_;
  }

  // args is JSON text, URL-encoded into the query after /x/<command>.
  static HttpReply Call(const std::string& command, const std::string& args) {
    return server_->Get("/x/" + command + "?" + test::UrlEncode(args));
  }
  // A wrong status or a parse error is a non-fatal failure; a non-object body becomes an empty
  // object, so the caller's next at() throws and gtest fails that test instead of reading bad
  // data.
  static json::object Answer(const std::string& command, const std::string& args) {
    const HttpReply reply = Call(command, args);
    EXPECT_EQ(reply.status, 200) << command << " " << args << ": " << reply.body;
    json::error_code ec;
    json::value value = json::parse(reply.body, ec);
    EXPECT_FALSE(ec) << reply.body;
    return value.is_object() ? value.as_object() : json::object();
  }

  // Created in SetUpTestSuite and deleted in TearDownTestSuite, so one plant and one server serve
  // every test of the suite.
  static test::RunPlant* plant_;
  static TestServer* server_;
  // Row ids from the seeding, used to build scope arguments and expected machine ids.
  static int d1_, d2_, index_, a_, b_, c_;
};
test::RunPlant* Figures::plant_ = nullptr;
TestServer* Figures::server_ = nullptr;
int Figures::d1_ = 0, Figures::d2_ = 0, Figures::index_ = 0, Figures::a_ = 0, Figures::b_ = 0, Figures::c_ = 0;

// One figure as the answer carries it: its mean (null: nothing to rest on), the events it rests
// on and those left out.
struct Figure {
  std::optional<double> hours;
  int64_t events, left_out;
};

// Hours are compared with EXPECT_DOUBLE_EQ, so the answer must already carry them rounded to two
// places: the plant's repair mean 11/3 is expected as 3.67. For downtime, hours is the total (4 +
// 2.5 + 1 + 8 = 15.5 for the plant), not a mean.
void ExpectFigure(const json::object& failures, const char* name, const Figure& want, const std::string& scope) {
  const json::object& got = failures.at(name).as_object();
  if (want.hours) {
    EXPECT_DOUBLE_EQ(got.at("hours").to_number<double>(), *want.hours) << name << " " << scope;
  } else {
    EXPECT_TRUE(got.at("hours").is_null()) << name << " " << scope;
  }
  EXPECT_EQ(got.at("events").as_int64(), want.events) << name << " " << scope;
  EXPECT_EQ(got.at("left_out").as_int64(), want.left_out) << name << " " << scope;
}

// Wait takes every failure with timea and timeb, unended and reopened ones included: (1 + 0.5 + 2
// + 1 + 2) / 5 = 1.3, with the three lacking timeb left out. Repair and downtime take only the
// closed failures (ok 1, state 8): repair from 3, 2 and 6 hours, and B's failure without timeb
// adds its 1 hour to downtime only.
TEST_F(Figures, FailureFiguresOfEachScopeMatchTheHandWorkedOnes) {
  struct Case {
    std::string scope;
    int64_t count;
    Figure mtbf, mttr, wait, downtime;
    int64_t spans, single_machines;
  };
  const std::string d1 = std::to_string(d1_), d2 = std::to_string(d2_), a = std::to_string(a_);
  // MTBF pools the gaps of machines with at least two failures, 120 + 497 hours over 4 spans =
  // 154.25, leaving out C's single failure and the machineless one; department 2 keeps only C, so
  // its mean is null. Department 1's wait is 4.5 / 4 = 1.125, expected as 1.13. A scope matching
  // no machine gives null means but a downtime of 0.
  const Case cases[] = {
      // A: 3 failures over 120 h, B: 3 over 497 h (11 March 06:00 to 31 March 23:00); C one only.
      {"", 8, {154.25, 6, 2}, {3.67, 3, 5}, {1.3, 5, 3}, {15.5, 4, 4}, 4, 1},
      {R"("department":)" + d1, 6, {154.25, 6, 0}, {2.5, 2, 4}, {1.13, 4, 2}, {7.5, 3, 3}, 4, 0},
      {R"("department":)" + d2, 1, {std::nullopt, 0, 1}, {6, 1, 0}, {2, 1, 0}, {8, 1, 0}, 0, 1},
      {R"("index":)" + std::to_string(index_), 3, {60, 3, 0}, {2.5, 2, 1}, {1.17, 3, 0}, {6.5, 2, 1}, 2, 0},
      {R"("machine":)" + a + R"(,"department":)" + d1, 3, {60, 3, 0}, {2.5, 2, 1}, {1.17, 3, 0}, {6.5, 2, 1}, 2, 0},
      {R"("machine":)" + a + R"(,"department":)" + d2, 0, {std::nullopt, 0, 0}, {std::nullopt, 0, 0},
       {std::nullopt, 0, 0}, {0, 0, 0}, 0, 0},
  };
  for (const Case& c : cases) {
    // The comma is added only with a scope, since a trailing comma would make the JSON unreadable.
    const std::string args = "{" + std::string(kMarch) + (c.scope.empty() ? "" : ",") + c.scope + "}";
    const json::object answer = Answer("get_figures", args);
    const json::object& failures = answer.at("failures").as_object();
    EXPECT_EQ(failures.at("count").as_int64(), c.count) << args;
    ExpectFigure(failures, "mtbf", c.mtbf, args);
    ExpectFigure(failures, "mttr", c.mttr, args);
    ExpectFigure(failures, "wait", c.wait, args);
    ExpectFigure(failures, "downtime", c.downtime, args);
    // spans and single_failure_machines sit in the mtbf object beside the fields every figure has.
    EXPECT_EQ(failures.at("mtbf").as_object().at("spans").as_int64(), c.spans) << args;
    EXPECT_EQ(failures.at("mtbf").as_object().at("single_failure_machines").as_int64(), c.single_machines) << args;
  }
}

// The period runs from the start of from to the midnight after to, so a row at 1 April 00:00 falls
// outside March but inside a period ending on 1 April.
TEST_F(Figures, ThePeriodTakesItsFirstAndLastDayWhole) {
  const json::object period = Answer("get_figures", "{" + std::string(kMarch) + "}").at("period").as_object();
  EXPECT_EQ(period.at("from").as_string(), "2025-03-01T00:00:00");
  EXPECT_EQ(period.at("to").as_string(), "2025-04-01T00:00:00");
  // One day either side takes in B's failure just before midnight or the one at midnight after.
  for (const auto& [dates, count] : std::vector<std::pair<std::string, int64_t>>{
           {R"("from":"2025-02-28","to":"2025-03-31")", 9},
           {R"("from":"2025-03-01","to":"2025-04-01")", 9},
           {R"("from":"2025-03-31","to":"2025-03-31")", 1},
           {R"("from":"2025-03-11","to":"2025-03-11")", 1}}) {
    // A single day still takes that day's one failure: B's unstarted one at 11 March 06:00, or B's
    // at 31 March 23:00.
    EXPECT_EQ(Answer("get_figures", "{" + dates + "}").at("failures").as_object().at("count").as_int64(), count)
        << dates;
  }
  // The last days: today's failure, and planned work due later today is still ahead.
  const json::object recent = Answer("get_figures", R"({"days":30,"machine":)" + std::to_string(a_) + "}");
  EXPECT_EQ(recent.at("failures").as_object().at("count").as_int64(), 1);
  // Index 1 is the planned-work row, where the undone item due at Today() + 0.99 is still ahead.
  EXPECT_EQ(recent.at("planned").as_array().at(1).as_object().at("ahead").as_int64(), 1);
}

// Open failures: A's unended one, B's reopened one, B's of 31 March and the machineless one are
// older than a month, and the row without a time goes to no_time. Jobs aged 2 hours and 3 days and
// the request of 10 days fall in their bands.
TEST_F(Figures, BacklogCountsOpenWorkByAgeAndKind) {
  struct Case {
    std::string scope;
    // failures, jobs, requests: under a day, a week, a month, older, without a time
    std::vector<std::vector<int64_t>> bands;
  };
  // Department 1 loses the machineless failure and the row without a time, since neither has a
  // machine; department 2 keeps C's open jobs and request.
  const Case cases[] = {
      {"", {{0, 0, 0, 4, 1}, {1, 1, 0, 0, 0}, {0, 0, 1, 0, 0}}},
      {R"("department":)" + std::to_string(d1_), {{0, 0, 0, 3, 0}, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}}},
      {R"("department":)" + std::to_string(d2_), {{0, 0, 0, 0, 0}, {1, 1, 0, 0, 0}, {0, 0, 1, 0, 0}}},
  };
  const char* const kinds[] = {"failures", "jobs", "requests"};
  const char* const bands[] = {"day", "week", "month", "older", "no_time"};
  for (const Case& c : cases) {
    const json::array backlog = Answer("get_figures", "{" + c.scope + "}").at("backlog").as_array();
    // ASSERT stops the test here, since backlog[k] below would run past a shorter array.
    ASSERT_EQ(backlog.size(), 3u);
    for (size_t k = 0; k < 3; ++k) {
      const json::object& row = backlog[k].as_object();
      EXPECT_EQ(row.at("kind").as_string(), kinds[k]);
      for (size_t b = 0; b < 5; ++b) EXPECT_EQ(row.at(bands[b]).as_int64(), c.bands[k][b]) << c.scope << " " << kinds[k] << " " << bands[b];
    }
  }
}

// A done item counts on time even when finished hours after its due time on the due day (due 12
// March 08:00, done 15:00). Done on a later day is late, done without timee is done_no_date, and
// undone items past due are overdue. The planned work due 2 April lies outside the period.
TEST_F(Figures, InspectionsAndPlannedWorkAreOnTimeLateOrOverdue) {
  struct Case {
    std::string scope;
    // inspections, planned: on time, late, done without a date, overdue, ahead
    std::vector<std::vector<int64_t>> counts;
  };
  // Scopes start with a comma, since they are appended straight after kMarch inside the braces.
  const Case cases[] = {
      {"", {{1, 1, 1, 1, 0}, {1, 0, 0, 1, 0}}},
      {R"(,"department":)" + std::to_string(d1_), {{1, 1, 0, 1, 0}, {1, 0, 0, 0, 0}}},
      {R"(,"machine":)" + std::to_string(c_), {{0, 0, 1, 0, 0}, {0, 0, 0, 1, 0}}},
  };
  const char* const columns[] = {"on_time", "late", "done_no_date", "overdue", "ahead"};
  for (const Case& c : cases) {
    const json::array planned = Answer("get_figures", "{" + std::string(kMarch) + c.scope + "}").at("planned").as_array();
    ASSERT_EQ(planned.size(), 2u);
    EXPECT_EQ(planned[0].as_object().at("kind").as_string(), "inspections");
    EXPECT_EQ(planned[1].as_object().at("kind").as_string(), "planned");
    for (size_t k = 0; k < 2; ++k)
      for (size_t i = 0; i < 5; ++i)
        EXPECT_EQ(planned[k].as_object().at(columns[i]).as_int64(), c.counts[k][i]) << c.scope << " " << k << " " << columns[i];
  }
}

// Machines sort by downtime unless by is failures: the default order C, A, B follows 8, 6.5 and 1
// hours. A and B tie at 3 failures and are expected as A then B. downtime_events counts A's two
// closed failures, B's unstarted one and C's one.
TEST_F(Figures, MachinesComeByDowntimeOrByFailuresAPageAtATime) {
  struct Row {
    int machine;
    int64_t failures, downtime_events;
    double downtime_hours;
  };
  struct Case {
    std::string args;
    std::vector<Row> rows;
    bool more;
  };
  // With limit 2, page 0 holds C and A and more is true; page 1 holds only B and more is false.
  const Case cases[] = {
      {R"("by":"downtime")", {{c_, 1, 1, 8}, {a_, 3, 2, 6.5}, {b_, 3, 1, 1}}, false},
      {R"("by":"failures")", {{a_, 3, 2, 6.5}, {b_, 3, 1, 1}, {c_, 1, 1, 8}}, false},
      {R"("limit":2)", {{c_, 1, 1, 8}, {a_, 3, 2, 6.5}}, true},
      {R"("limit":2,"page":1)", {{b_, 3, 1, 1}}, false},
      {R"("department":)" + std::to_string(d2_), {{c_, 1, 1, 8}}, false},
  };
  for (const Case& c : cases) {
    const std::string args = "{" + std::string(kMarch) + "," + c.args + "}";
    const json::object answer = Answer("get_figures_machines", args);
    const json::array& machines = answer.at("machines").as_array();
    ASSERT_EQ(machines.size(), c.rows.size()) << args;
    for (size_t i = 0; i < machines.size(); ++i) {
      const json::object& got = machines[i].as_object();
      EXPECT_EQ(got.at("id").as_int64(), c.rows[i].machine) << args << " row " << i;
      EXPECT_EQ(got.at("failures").as_int64(), c.rows[i].failures) << args << " row " << i;
      EXPECT_EQ(got.at("downtime_events").as_int64(), c.rows[i].downtime_events) << args << " row " << i;
      EXPECT_DOUBLE_EQ(got.at("downtime_hours").to_number<double>(), c.rows[i].downtime_hours) << args << " row " << i;
    }
    EXPECT_EQ(answer.at("more").as_bool(), c.more) << args;
  }
  // Totals cover the whole period: 7 failures that have a machine and the plant's 15.5 down hours.
  const json::object all = Answer("get_figures_machines", "{" + std::string(kMarch) + "}");
  EXPECT_EQ(all.at("total_failures").as_int64(), 7) << "the failure without a machine is on no bar";
  EXPECT_DOUBLE_EQ(all.at("total_downtime_hours").to_number<double>(), 15.5);
  EXPECT_EQ(all.at("machines").as_array().at(0).as_object().at("symbol").as_string(), "C-3");
}

// Only A's three March readings come back, oldest first. Limit 2 splits them into pages of 2 and
// 1, with more true and then false.
TEST_F(Figures, ReadingsOfTheMachineInThePeriodOldestFirst) {
  const std::string a = std::to_string(a_);
  const json::object answer = Answer("get_figures_readings", R"({"machine":)" + a + "," + kMarch + "}");
  EXPECT_TRUE(answer.at("machine").as_object().at("has_meter").as_bool());
  EXPECT_EQ(answer.at("total").as_int64(), 3);
  std::vector<std::pair<std::string, double>> got;
  for (const auto& r : answer.at("readings").as_array())
    got.emplace_back(r.as_object().at("time").as_string(), r.as_object().at("value").to_number<double>());
  const std::vector<std::pair<std::string, double>> want = {
      {"2025-03-01T00:00:00", 100}, {"2025-03-15T12:00:00", 150}, {"2025-03-31T23:59:59", 200}};
  EXPECT_EQ(got, want);

  const json::object first = Answer("get_figures_readings", R"({"machine":)" + a + "," + kMarch + R"(,"limit":2})");
  EXPECT_EQ(first.at("readings").as_array().size(), 2u);
  EXPECT_TRUE(first.at("more").as_bool());
  const json::object second =
      Answer("get_figures_readings", R"({"machine":)" + a + "," + kMarch + R"(,"limit":2,"page":1})");
  ASSERT_EQ(second.at("readings").as_array().size(), 1u);
  EXPECT_EQ(second.at("readings").as_array()[0].as_object().at("value").to_number<double>(), 200);
  EXPECT_FALSE(second.at("more").as_bool());
}

TEST_F(Figures, APeriodThatIsNoPairOfDatesOrAMachineThatIsNotThereIsRefused) {
  // A date without zero padding, a reversed pair, a lone from, 30 February, a lone to and an
  // unreadable body are refused with 400, and an unknown machine with 404, while a negative days
  // is accepted with 200.
  const struct {
    const char* command;
    std::string args;
    int status;
  } cases[] = {
      {"get_figures", R"({"from":"2025-3-1","to":"2025-03-31"})", 400},
      {"get_figures", R"({"from":"2025-03-31","to":"2025-03-01"})", 400},
      {"get_figures", R"({"from":"2025-03-01"})", 400},
      {"get_figures", R"({"from":"2025-02-30","to":"2025-03-01"})", 400},
      {"get_figures_machines", R"({"to":"2025-03-01"})", 400},
      {"get_figures_readings", R"({"machine":999999})", 404},
      {"get_figures", "{", 400},
      {"get_figures", R"({"days":-5})", 200},
  };
  for (const auto& c : cases) EXPECT_EQ(Call(c.command, c.args).status, c.status) << c.command << " " << c.args;
}

}  // namespace
}  // namespace zentavo
