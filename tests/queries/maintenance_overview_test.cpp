// The maintenance overview and the stored text end to end: real HTTP requests to the server
// running in this process, on a small plant whose dates are placed relative to today, with the
// exact answers compared. The failure cases of the inspection lists are here too.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/date_time.h"
#include "db/zel_db.h"
#include "events/insert_row.h"
#include "support/http_client.h"
#include "support/http_plant.h"
#include "support/http_read_checks.h"
#include "support/http_test_server.h"

namespace zentavo {
namespace {

using test::HttpReply;
using test::OtherAttachments;
using test::TestPlant;
using test::TestServer;

// The date text of the overview: "yyyy-mm-dd(Dd) hh:nn:ss", or up to the space after the day
// name for the plan.
std::string DateText(double dt, bool date_only) {
  static const char* const kDays[] = {"Pn", "Wt", "Śr", "Cz", "Pt", "So", "Nd"};
  std::string text = DateToStr(dt) + "(" + kDays[DayOfTheWeek(dt) - 1] + ") ";
  if (!date_only) text += TimeToStr(dt);
  return text;
}

const char kWrench[] = R"(<i class="mdi i24 mdi-wrench" ></i>)";
const char kElevator[] = R"(<i class="mdi i24 mdi-elevator" ></i>)";
const char kComment[] = R"(<i class="mdi i24 mdi-comment-alert-outline" ></i>)";
const char kSecurity[] = R"(<i class="mdi i24 mdi-security" ></i>)";
const char kTooltip[] = R"(<i class="mdi i24 mdi-tooltip-outline-plus" ></i>)";
const char kCalendarCheck[] = R"(<i class="mdi i24 mdi-calendar-check" ></i>)";
const char kCalendar[] = R"(<i class="mdi i24 mdi-calendar" ></i>)";

// One entry as the fragment holds it; the texts are given as they must arrive (escaped).
struct Entry {
  std::string symbol, nazwa, icon, date, name;
};

std::string Fragment(const std::vector<Entry>& entries) {
  std::string out = R"(<div class="smlc">)";
  for (const Entry& e : entries)
    out += "[" + e.symbol + "] " + e.nazwa + "<br>" + e.icon + R"(<div class="smlm" >)" + e.date + "</div><br>" +
           e.name + R"(<hr class="smlhr">)";
  return out + "</div>";
}

class MaintenanceOverviewTest : public ::testing::Test {
 public:
  static HttpReply Call(const std::string& command, std::string_view json) {
    return server_->Get("/x/" + command + "?" + test::UrlEncode(json));
  }

 protected:
  // Whole days from today plus a time of day: every window bound (now - 20 days, now, now + 30
  // days) falls between two such moments whatever the hour, also after midnight has passed.
  static double At(int days, int hour, int minute, int second = 0) {
    return today_ + days + (hour * 3600 + minute * 60 + second) / 86400.0;
  }

  static void SetUpTestSuite() {
    today_ = Today();
    plant_ = new TestPlant;
    auto db = plant_->ConnectMain();
    d1_ = InsertRow(*db, "kp_dict", {{"typ", 1}, {"kod", "WA"}, {"fraza", "Wydział A"}});
    d2_ = InsertRow(*db, "kp_dict", {{"typ", 1}, {"kod", "WB"}, {"fraza", "Wydział B"}});
    i1_ = InsertRow(*db, "kp_dict", {{"typ", 2}, {"kod", "PT"}, {"fraza", "Przegląd tygodniowy"}});
    const int user = InsertRow(*db, "KP_USERS", {{"nazwisko", "Nowak"}, {"imie", "Anna"}});
    const int m1 = InsertRow(*db, "MASZYNY", {{"symbol", "<M&1>"}, {"nazwa", "Prasa \"duża\" & 'mała'"}, {"id_w", d1_}});
    const int m2 = InsertRow(*db, "MASZYNY", {{"symbol", "T-02"}, {"nazwa", "Tokarka"}, {"id_w", d2_}});
    const int m3 = InsertRow(*db, "MASZYNY", {{"symbol", "F-03"}, {"nazwa", "Frezarka\r\npionowa"}, {"id_w", d1_}});
    InsertRow(*db, "maszyny_i", {{"idm", m1}, {"ids", i1_}});

    struct Row {
      int mode, id_m, ok;
      double timea;
      const char* name;
    };
    const Row rows[] = {
        // Events (modes 0 to 5).
        {0, m2, 0, At(6, 9, 15), "Awaria zgłoszona na przyszłość"},
        {1, m1, 1, At(-1, 14, 5, 9), "<script>alert('x')</script> & \"cytat\"\r\ndruga linia"},
        {3, m1, 0, At(-2, 10, 0), "Prośba: wymiana lampy"},
        {2, m3, 0, At(-3, 11, 30), "Uwaga"},
        {4, m2, 0, At(-4, 7, 45), "Awaria bezpieczeństwa"},
        {5, m1, 0, At(-5, 13, 0), "Zadanie"},
        {0, 0, 0, At(-6, 6, 0), "Awaria bez maszyny"},
        {0, m1, 0, At(-21, 12, 0), "Awaria sprzed 21 dni"},
        {6, m1, 0, At(-1, 8, 0), "Przegląd"},
        // Planned entries (modes 7 and 8).
        {7, m1, 0, At(1, 8, 0), "Przegląd <roczny>"},
        {8, m2, 0, At(10, 12, 30), "Wymiana filtrów"},
        {7, m3, 0, At(29, 7, 0), "Kalibracja"},
        {7, 0, 0, At(2, 8, 0), "Plan bez maszyny"},
        {7, m1, 1, At(3, 8, 0), "Plan zamknięty"},
        {8, m2, 0, At(-1, 8, 0), "Plan zaległy"},
        {7, m1, 0, At(31, 8, 0), "Plan za 31 dni"},
        {6, m1, 0, At(2, 8, 0), "Przegląd w planie"},
    };
    for (const Row& r : rows)
      InsertRow(*db, "EV", {{"mode", r.mode}, {"id_m", r.id_m}, {"ok", r.ok}, {"timea", SqlTime{r.timea}},
                            {"name", r.name}, {"id_po", user}});
    InsertRow(*db, "PRIK", {{"id", 11}, {"memo", "Inny tekst"}});
    db.reset();
    UsePlant(*plant_);
    server_ = new TestServer;
  }
  static void TearDownTestSuite() {
    delete server_;
    delete plant_;
  }
  void SetUp() override { UsePlant(*plant_); }

  // The machines as the fragment shows them.
  static constexpr const char* kM1Symbol = "&lt;M&amp;1&gt;";
  static constexpr const char* kM1Nazwa = "Prasa &quot;duża&quot; &amp; &#39;mała&#39;";
  static constexpr const char* kM3Nazwa = "Frezarka\r\npionowa";

  static TestPlant* plant_;
  static TestServer* server_;
  static double today_;
  static int d1_, d2_, i1_;
};
TestPlant* MaintenanceOverviewTest::plant_ = nullptr;
TestServer* MaintenanceOverviewTest::server_ = nullptr;
double MaintenanceOverviewTest::today_;
int MaintenanceOverviewTest::d1_, MaintenanceOverviewTest::d2_, MaintenanceOverviewTest::i1_;

struct Case {
  std::string args, body;
};

void Expect(const std::string& command, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    const HttpReply reply = MaintenanceOverviewTest::Call(command, c.args);
    EXPECT_EQ(reply.status, 200) << command << " " << c.args;
    EXPECT_EQ(reply.body, c.body) << command << " " << c.args;
    EXPECT_EQ(reply.Header("Content-Type"), "text/html; charset=utf-8") << command << " " << c.args;
  }
}

TEST_F(MaintenanceOverviewTest, RecentViewNewestFirstWithoutRequestsFilteredByDepartmentAndIndex) {
  // The event of next week comes first; the request (mode 3) is left out; an event without
  // machine has empty machine texts; inspections, plans and events older than 20 days are not
  // selected. User texts are escaped, their line breaks kept.
  const Entry future{"T-02", "Tokarka", kWrench, DateText(At(6, 9, 15), false), "Awaria zgłoszona na przyszłość"};
  const Entry job{kM1Symbol, kM1Nazwa, kElevator, DateText(At(-1, 14, 5, 9), false),
                  "&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt; &amp; &quot;cytat&quot;\r\ndruga linia"};
  const Entry note{"F-03", kM3Nazwa, kComment, DateText(At(-3, 11, 30), false), "Uwaga"};
  const Entry safety{"T-02", "Tokarka", kSecurity, DateText(At(-4, 7, 45), false), "Awaria bezpieczeństwa"};
  const Entry task{kM1Symbol, kM1Nazwa, kTooltip, DateText(At(-5, 13, 0), false), "Zadanie"};
  const Entry no_machine{"", "", kWrench, DateText(At(-6, 6, 0), false), "Awaria bez maszyny"};
  const std::string d1 = std::to_string(d1_), d2 = std::to_string(d2_), i1 = std::to_string(i1_);
  Expect("get_asset_pmrm", {
                               {"{}", Fragment({future, job, note, safety, task, no_machine})},
                               {"{\"q3\":0,\"q1\":0,\"q2\":0}", Fragment({future, job, note, safety, task, no_machine})},
                               {"{\"q1\":" + d1 + "}", Fragment({job, note, task})},
                               {"{\"q2\":" + i1 + "}", Fragment({job, task})},
                               {"{\"q1\":\"" + d1 + "\",\"q2\":" + i1 + "}", Fragment({job, task})},
                               {"{\"q1\":" + d2 + ",\"q2\":" + i1 + "}", Fragment({})},
                               {"{\"q1\":999999}", R"(<div class="smlc"></div>)"},
                           });
}

TEST_F(MaintenanceOverviewTest, PlanViewOpenEntriesWithMachineOfTheNext30DaysEarliestFirst) {
  // Left out: an entry without machine, a closed one, one already past, one 31 days ahead and an
  // inspection. Dates without time.
  const Entry yearly{kM1Symbol, kM1Nazwa, kCalendarCheck, DateText(At(1, 8, 0), true), "Przegląd &lt;roczny&gt;"};
  const Entry filters{"T-02", "Tokarka", kCalendar, DateText(At(10, 12, 30), true), "Wymiana filtrów"};
  const Entry calibration{"F-03", kM3Nazwa, kCalendarCheck, DateText(At(29, 7, 0), true), "Kalibracja"};
  const std::string d1 = std::to_string(d1_), d2 = std::to_string(d2_), i1 = std::to_string(i1_);
  Expect("get_asset_pmrm", {
                               {"{\"q3\":1}", Fragment({yearly, filters, calibration})},
                               {"{\"q3\":-7}", Fragment({yearly, filters, calibration})},
                               {"{\"q3\":true,\"q1\":" + d1 + "}", Fragment({yearly, calibration})},
                               {"{\"q3\":1,\"q1\":" + d2 + "}", Fragment({filters})},
                               {"{\"q3\":1,\"q2\":" + i1 + "}", Fragment({yearly})},
                               {"{\"q3\":1,\"q1\":" + d2 + ",\"q2\":" + i1 + "}", Fragment({})},
                           });
}

TEST_F(MaintenanceOverviewTest, StoredTextIsRowTenOfPrik) {
  const std::string nothing = "{\"r1\":\"\",\"r0\":0}";
  Expect("get_lpk", {{"{}", nothing}, {"{\"p1\":11}", nothing}});

  auto db = plant_->ConnectMain();
  InsertRow(*db, "PRIK", {{"id", 10}, {"memo", "Zasady\r\n1. \"Stop\"\r\n2. C:\\UR\r\n"}});
  db.reset();
  const std::string text = "{\"r1\":\"Zasady<br>1. \\\"Stop\\\"<br>2. C:\\\\UR\",\"r0\":10}";
  Expect("get_lpk", {{"{}", text}, {"{\"p1\":11}", text}, {"{\"p1\":\"abc\"}", text}});

  db = plant_->ConnectMain();
  db->ExecuteImmediate("delete from PRIK where id = 10");
}

// ---------------------------------------------------------------------------------------------
// Failures, for the inspection lists as well

const char* const kCommands[] = {"get_asset_pmrm", "get_lpk", "get_insp_lc", "get_insp_list"};
// The commands that read their arguments ("/get_insp_list" does not).
const char* const kParsingCommands[] = {"get_asset_pmrm", "get_lpk", "get_insp_lc"};

TEST_F(MaintenanceOverviewTest, ArgumentsThatAreNotJsonGive400WithoutOpeningTheDatabase) {
  // A database folder that does not exist: any database work would answer 500.
  test::ExpectUnreadableArgumentsRefused(*server_, (plant_->dir() / "missing/").string(), kParsingCommands,
                                         {"not%20json", "%7B", "%7B%22q3%22%3A", ""});
}

TEST_F(MaintenanceOverviewTest, ADatabaseThatCannotBeOpenedGives500WithItsMessage) {
  test::ExpectMissingDatabaseAnswers500(*server_, (plant_->dir() / "missing/").string(), kCommands, "{}");
}

TEST_F(MaintenanceOverviewTest, EveryConnectionIsClosedAfterEachAnswer) {
  for (const char* command : kCommands) {
    EXPECT_EQ(Call(command, "{\"q3\":1,\"p1\":1}").status, 200) << command;
    EXPECT_EQ(Call(command, "{\"q3\":0,\"q1\":" + std::to_string(d1_) + "}").status, 200) << command;
  }
  auto db = plant_->ConnectMain();
  EXPECT_EQ(OtherAttachments(*db), 0);
}

// A plant whose event table is gone: every statement fails after the connection was opened.
class MaintenanceOverviewBrokenPlantTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    plant_ = new TestPlant;
    auto db = plant_->ConnectMain();
    for (const char* table : {"EV", "PRIK"}) db->ExecuteImmediate(std::string("drop table ") + table);
    db.reset();
    UsePlant(*plant_);
    server_ = new TestServer;
  }
  static void TearDownTestSuite() {
    delete server_;
    delete plant_;
  }
  void SetUp() override { UsePlant(*plant_); }

  static TestPlant* plant_;
  static TestServer* server_;
};
TestPlant* MaintenanceOverviewBrokenPlantTest::plant_ = nullptr;
TestServer* MaintenanceOverviewBrokenPlantTest::server_ = nullptr;

TEST_F(MaintenanceOverviewBrokenPlantTest, AFailingSelectGives500WithTheDatabaseMessageAndFreesTheConnection) {
  for (const char* command : kCommands) {
    for (const char* args : {"{\"q3\":0}", "{\"q3\":1}"}) {
      const HttpReply reply = server_->Get(std::string("/x/") + command + "?" + test::UrlEncode(args));
      EXPECT_EQ(reply.status, 500) << command;
      EXPECT_NE(reply.body.find("Table unknown"), std::string::npos) << command << ": " << reply.body;
    }
  }
  auto db = plant_->ConnectMain();
  EXPECT_EQ(OtherAttachments(*db), 0);
}

}  // namespace
}  // namespace zentavo
