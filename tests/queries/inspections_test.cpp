// The inspection lists end to end: real HTTP requests to the server running in this process, on a
// small plant whose dates are placed relative to today, with the exact answers compared.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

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

constexpr double kHour = 1.0 / 24;
constexpr double kMinute = 1.0 / 1440;

// The database's own clock (the list's seven days are counted from it).
double DatabaseNow(db::Database& db) {
  db::Transaction tr(db);
  db::Query q(db, tr);
  q.SetSQL("select current_timestamp from rdb$database");
  q.ExecQuery();
  return q.Fields(0).AsDateTime();
}

struct InspectionRow {
  int id;
  std::string name, index;  // as sent: converted and escaped
  int index_id;
  std::string due;
};

// Row objects in the writer's member order (r5, r4, r2, r1, r0).
std::string Rows(const std::vector<InspectionRow>& rows) {
  std::string out = "[";
  for (const InspectionRow& r : rows) {
    if (out.size() > 1) out += ",";
    out += "{\"r5\":\"" + r.due + "\",\"r4\":" + std::to_string(r.index_id) + ",\"r2\":\"" + r.index +
           "\",\"r1\":\"" + r.name + "\",\"r0\":" + std::to_string(r.id) + "}";
  }
  return out + "]";
}

class InspectionListsTest : public ::testing::Test {
 public:
  static HttpReply Call(const std::string& command, std::string_view json) {
    return server_->Get("/x/" + command + "?" + test::UrlEncode(json));
  }

 protected:
  static void SetUpTestSuite() {
    plant_ = new TestPlant;
    auto db = plant_->ConnectMain();
    daily_ = InsertRow(*db, "kp_dict", {{"typ", 2}, {"kod", "PD"}, {"fraza", "Przegląd \"dzienny\""}});
    oiling_ = InsertRow(*db, "kp_dict", {{"typ", 2}, {"kod", "SM"}, {"fraza", "Smarowanie\r\nprowadnic"}});
    // Completed inspections: never in the list, but their texts are there to be read.
    two_lines_ = InsertRow(*db, "EV", {{"mode", 6}, {"p_status", 2}, {"timea", SqlTime{Today()}},
                                       {"name", "Przegląd"}, {"txt1", "Sprawdź olej\r\nSprawdź pasy\r\n"}});
    odd_text_ = InsertRow(*db, "EV", {{"mode", 6}, {"p_status", 2}, {"timea", SqlTime{Today()}},
                                      {"name", "Przegląd"}, {"txt1", "Osłona \"A\"\tC:\\serwis\nkoniec"}});
    empty_text_ = InsertRow(*db, "EV", {{"mode", 6}, {"p_status", 2}, {"name", "Przegląd"}, {"txt1", nullptr}});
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
  static int daily_, oiling_;
  static int two_lines_, odd_text_, empty_text_;
};
TestPlant* InspectionListsTest::plant_ = nullptr;
TestServer* InspectionListsTest::server_ = nullptr;
int InspectionListsTest::daily_, InspectionListsTest::oiling_;
int InspectionListsTest::two_lines_, InspectionListsTest::odd_text_, InspectionListsTest::empty_text_;

TEST_F(InspectionListsTest, OpenInspectionsOfTheComingWeekEarliestFirstOverdueOnesMarked) {
  // The overdue mark follows the day the server sees: should midnight pass between making the
  // rows and reading the list, the rows are made again for the new day.
  for (int attempt = 0; attempt < 3; ++attempt) {
    const double today = Today();
    auto db = plant_->ConnectMain();
    db->ExecuteImmediate("delete from EV where p_status = 0");
    const double now = DatabaseNow(*db);
    struct Row {
      const char* name;
      int mode, p_status;
      SqlValue p_idi;
      double due;
    };
    const Row rows[] = {
        {"Wczoraj wieczorem", 6, 0, daily_, today - 1 + 23 * kHour},
        {"Dziś\r\nrano", 6, 0, oiling_, today + 8 * kHour},
        {"Za tydzień", 6, 0, 99999, now + 7},  // an index that names no dictionary entry
        {"Minutę za późno", 6, 0, daily_, now + 7 + kMinute},
        {"Bez indeksu", 6, 0, nullptr, today + 2 + 12 * kHour},
        {"Zaległy od dawna", 6, 0, oiling_, today - 40 + 9 * kHour},
        {"Wykonany", 6, 2, daily_, today + 10 * kHour},
        {"Plan", 7, 0, daily_, today + 10 * kHour},
    };
    std::vector<int> ids;
    for (const Row& r : rows)
      ids.push_back(InsertRow(*db, "EV", {{"mode", r.mode}, {"p_status", r.p_status}, {"p_idi", r.p_idi},
                                          {"name", r.name}, {"timea", SqlTime{r.due}}}));
    db.reset();

    // Whatever the request carries: no arguments, or text that is no JSON.
    const HttpReply reply = Call("get_insp_list", "{}");
    const HttpReply garbage = server_->Get("/x/get_insp_list?not%20json");
    if (Today() != today) continue;

    const std::string yesterday = DateToStr(today - 1), day = DateToStr(today);
    const std::string expected = Rows({
        {ids[5], "Zaległy od dawna", "Smarowanie<br>prowadnic", oiling_, DateToStr(today - 40) + " [pt]"},
        {ids[0], "Wczoraj wieczorem", "Przegląd \\\"dzienny\\\"", daily_, yesterday + " [pt]"},
        {ids[1], "Dziś<br>rano", "Smarowanie<br>prowadnic", oiling_, day},
        {ids[4], "Bez indeksu", "", 0, DateToStr(today + 2)},
        {ids[2], "Za tydzień", "", 99999, DateToStr(now + 7)},
    });
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, expected);
    EXPECT_EQ(garbage.status, 200);
    EXPECT_EQ(garbage.body, expected);
    return;
  }
  FAIL() << "the day kept changing";
}

TEST_F(InspectionListsTest, NoOpenInspectionGivesAnEmptyList) {
  auto db = plant_->ConnectMain();
  db->ExecuteImmediate("delete from EV where p_status = 0");
  db.reset();
  const HttpReply reply = Call("get_insp_list", "{}");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "[]");
}

TEST_F(InspectionListsTest, StoredTextOfOneInspection) {
  const std::string two_lines = std::to_string(two_lines_);
  const struct {
    std::string args, body;
  } cases[] = {
      // A final line break adds no "<br>".
      {"{\"p1\":" + two_lines + "}", "{\"r1\":\"Sprawdź olej<br>Sprawdź pasy\",\"r0\":" + two_lines + "}"},
      {"{\"p1\":\"" + two_lines + "\"}", "{\"r1\":\"Sprawdź olej<br>Sprawdź pasy\",\"r0\":" + two_lines + "}"},
      // Tabs are dropped; quotes and backslashes escaped for JSON.
      {"{\"p1\":" + std::to_string(odd_text_) + "}",
       "{\"r1\":\"Osłona \\\"A\\\"C:\\\\serwis<br>koniec\",\"r0\":" + std::to_string(odd_text_) + "}"},
      {"{\"p1\":" + std::to_string(empty_text_) + "}", "{\"r1\":\"\",\"r0\":" + std::to_string(empty_text_) + "}"},
      // No such event: an id of 0 and no text.
      {"{\"p1\":999999}", "{\"r1\":\"\",\"r0\":0}"},
      {"{}", "{\"r1\":\"\",\"r0\":0}"},
  };
  for (const auto& c : cases) {
    const HttpReply reply = Call("get_insp_lc", c.args);
    EXPECT_EQ(reply.status, 200) << c.args;
    EXPECT_EQ(reply.body, c.body) << c.args;
  }
}

}  // namespace
}  // namespace zentavo
