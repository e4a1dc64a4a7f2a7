// The event details end to end: real HTTP requests to the server running in this process, on a
// small plant built for the purpose, with the exact answers compared.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <iterator>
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

// Every member of a details object, in the order the writer sends them.
struct Details {
  // Members are filled positionally in the order below, which is the writer's descending key
  // order, so a new member must go in at its place here, in Json and in every initializer. In the
  // failure's data, r53 is the department text and r52 and r51 are txt2 and txt1 with every <br>
  // as two spaces. r50 is the surname, two spaces and the first name, r49 the priority text, r48
  // the ABC class text and r47 the machine description.
  std::string r53, r52, r51, r50, r49, r48, r47;
  // The machine's fid1 number, 17 for the press.
  int r46;
  // Serial number with control characters dropped, then the inventory number, symbol and name of
  // the machine; all are empty when the event has no machine.
  std::string r44, r43, r42, r41;
  // The machine id, 0 for no machine.
  int r40;
  // Times E, B and A as date text, then txt1 converted with any typed <br> kept as it is, the
  // converted name and the severity text.
  std::string r32, r31, r30, r21, r20, r13;
  // State, ex, mode, the machine id again and the event id.
  int r12, r11, r10, r1, r0;

  // Texts go in as the writer sends them (already escaped).
  std::string Json() const {
    // Neither key nor value is escaped here, so a quote in a text must already carry its
    // backslash, as the press name does in the first test.
    auto s = [](const char* key, const std::string& v) { return "\"" + std::string(key) + "\":\"" + v + "\""; };
    // Numbers go out bare, with no quotes.
    auto i = [](const char* key, int v) { return "\"" + std::string(key) + "\":" + std::to_string(v); };
    // No spaces and a fixed member order, because the tests compare the whole body as a string,
    // not as parsed JSON.
    return "{" + s("r53", r53) + "," + s("r52", r52) + "," + s("r51", r51) + "," + s("r50", r50) + "," +
           s("r49", r49) + "," + s("r48", r48) + "," + s("r47", r47) + "," + i("r46", r46) + "," + s("r44", r44) +
           "," + s("r43", r43) + "," + s("r42", r42) + "," + s("r41", r41) + "," + i("r40", r40) + "," +
           s("r32", r32) + "," + s("r31", r31) + "," + s("r30", r30) + "," + s("r21", r21) + "," + s("r20", r20) +
           "," + s("r13", r13) + "," + i("r12", r12) + "," + i("r11", r11) + "," + i("r10", r10) + "," +
           i("r1", r1) + "," + i("r0", r0) + "}";
  }
};

// Builds a plant time from calendar parts with zero milliseconds; the rows store it through
// SqlTime.
double At(int year, int month, int day, int hour, int minute, int second) {
  return EncodeDateTime({year, month, day, hour, minute, second, 0});
}

class EventDetailsTest : public ::testing::Test {
 public:
  // The arguments travel as URL-encoded JSON forming the whole query string of get_aev_info; the
  // callers check the status.
  static HttpReply Call(std::string_view json) { return server_->Get("/x/get_aev_info?" + test::UrlEncode(json)); }
  // Sends the id as a JSON number under q1; the job test sends it as a string instead.
  static HttpReply Event(int id) { return Call("{\"q1\":" + std::to_string(id) + "}"); }

 protected:
  // Builds the plant once for the whole suite; the ids from InsertRow are kept in static members
  // because the expected bodies contain them.
  static void SetUpTestSuite() {
    plant_ = new TestPlant;
    auto db = plant_->ConnectMain();
    // A type 1 dictionary entry used as the department; its CRLF checks the conversion to <br> in
    // r53.
    dept_ = InsertRow(*db, "kp_dict", {{"typ", 1}, {"kod", "WM"}, {"fraza", "Wydział\r\nMechaniczny"}});
    // A user whose first name is NULL, shown in r50 as Nowak followed by two spaces.
    nowak_ = InsertRow(*db, "KP_USERS", {{"nazwisko", "Nowak"}, {"imie", nullptr}});
    // A bare LF in the surname also becomes <br>, so r50 reads Kowal<br>ski, two spaces, Jan.
    kowalski_ = InsertRow(*db, "KP_USERS", {{"nazwisko", "Kowal\nski"}, {"imie", "Jan"}});
    // Every machine column the details show, with a quote, a tab and a trailing CRLF, to cover
    // escaping, the dropping of control characters and the description losing its final line
    // break.
    press_ = InsertRow(*db, "MASZYNY", {{"symbol", "PRS-01"}, {"nazwa", "Prasa \"P-5\""}, {"id_w", dept_}, {"abc", 5},
                                        {"fid1", 17}, {"n_fab", "SN\t42"}, {"n_ewid", "INW/7"},
                                        {"opis", "Linia 1\r\nhala B\r\n"}});
    // A failure and a job with the same severity code, on one machine or none.
    failure_ = InsertRow(*db, "EV", {{"mode", 0}, {"state", 2}, {"ex", 5}, {"a_waga", 3}, {"p_prior", nullptr},
                                     {"id_m", press_}, {"id_po", nowak_}, {"name", "Awaria\r\nprasy"},
                                     {"txt1", "Wyciek oleju\r\nz siłownika<BR>pilne"},
                                     {"txt2", "Uszczelka\n<Br>zamówiona"},
                                     {"timea", SqlTime{At(2026, 1, 12, 14, 5, 9)}},
                                     {"timeb", SqlTime{At(2026, 1, 12, 15, 0, 0)}}, {"timee", nullptr}});
    // The same a_waga as the failure but mode 1 and no machine, so r13 is empty, r48 reads
    // nieokreślona and priority 2 reads Wysoki.
    job_ = InsertRow(*db, "EV", {{"mode", 1}, {"state", 3}, {"a_waga", 3}, {"p_prior", 2}, {"id_po", kowalski_},
                                 {"name", "Przegląd \\ smarowanie"}, {"txt1", "Wykonano"},
                                 {"timea", SqlTime{At(2026, 1, 18, 8, 0, 0)}},
                                 {"timeb", SqlTime{At(2026, 1, 18, 9, 30, 0)}},
                                 {"timee", SqlTime{At(2026, 1, 19, 0, 0, 0)}}});
    // Severity by mode and code, priority by code, ABC class by code.
    for (int mode = 0; mode <= 8; ++mode)
      by_mode_.push_back(InsertRow(*db, "EV", {{"mode", mode}, {"a_waga", 3}}));
    // Mode 4 with each severity code; the order 0, 1, 2, 4, -1 must match by_code in
    // SeverityShowsOnlyForFailureModes.
    for (int code : {0, 1, 2, 4, -1})
      by_severity_.push_back(InsertRow(*db, "EV", {{"mode", 4}, {"a_waga", code}}));
    // Mode 7 rows with priority codes 0 to 3 and NULL, in the order of the priority table in
    // PriorityAndAbcClassTexts.
    for (SqlValue code : {SqlValue(0), SqlValue(1), SqlValue(2), SqlValue(3), SqlValue(nullptr)})
      by_priority_.push_back(InsertRow(*db, "EV", {{"mode", 7}, {"p_prior", code}}));
    // The ABC class belongs to the machine, so each code gets its own machine and a mode 0 event
    // pointing at it.
    for (SqlValue code : {SqlValue(0), SqlValue(1), SqlValue(2), SqlValue(3), SqlValue(4), SqlValue(5), SqlValue(nullptr)}) {
      const int machine = InsertRow(*db, "MASZYNY", {{"symbol", "M"}, {"abc", code}});
      by_abc_.push_back(InsertRow(*db, "EV", {{"mode", 0}, {"id_m", machine}}));
    }
    // The setup connection is released before the server is started over this plant.
    db.reset();
    UsePlant(*plant_);
    server_ = new TestServer;
  }
  // The server is deleted before the plant it reads from.
  static void TearDownTestSuite() {
    delete server_;
    delete plant_;
  }
  // Makes this suite's plant current before every test, not only when the suite starts.
  void SetUp() override { UsePlant(*plant_); }

  // The text of member `key` of the details of event `id`.
  static std::string Member(int id, const char* key) {
    const HttpReply reply = Event(id);
    // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value;
    // a bad status is reported with the id.
    EXPECT_EQ(reply.status, 200) << id;
    // at throws when the key is missing and as_string throws when the member is not a string, so
    // only text members can be read this way.
    return std::string(boost::json::parse(reply.body).at(key).as_string());
  }

  // Owned by the suite: created in SetUpTestSuite and deleted in TearDownTestSuite.
  static TestPlant* plant_;
  static TestServer* server_;
  static int dept_, nowak_, kowalski_, press_, failure_, job_;
  // Event ids in the order of the codes inserted for them; the tests index them by position.
  static std::vector<int> by_mode_, by_severity_, by_priority_, by_abc_;
};
TestPlant* EventDetailsTest::plant_ = nullptr;
TestServer* EventDetailsTest::server_ = nullptr;
int EventDetailsTest::dept_, EventDetailsTest::nowak_, EventDetailsTest::kowalski_, EventDetailsTest::press_,
    EventDetailsTest::failure_, EventDetailsTest::job_;
std::vector<int> EventDetailsTest::by_mode_, EventDetailsTest::by_severity_, EventDetailsTest::by_priority_,
    EventDetailsTest::by_abc_;

// The failure has state 2, ex 5 and a_waga 3 in mode 0, which give r12 2, r11 5 and r13 4 -
// krytyczna. Its NULL p_prior reads Niski, ABC code 5 reads empty and the NULL time E reads -- --
// --.
TEST_F(EventDetailsTest, FailureWithMachineDepartmentAndAUserWithoutFirstName) {
  // Texts converted (line breaks as <br>, control characters gone); in r51 and r52 every <br>,
  // typed or converted, whatever its letter case, is two spaces.
  const Details expected{"Wydział<br>Mechaniczny",
                         "Uszczelka    zamówiona",
                         "Wyciek oleju  z siłownika  pilne",
                         "Nowak  ",
                         "Niski",
                         "",
                         "Linia 1<br>hala B",
                         17,
                         "SN42",
                         "INW/7",
                         "PRS-01",
                         "Prasa \\\"P-5\\\"",
                         press_,
                         "-- -- --",
                         "2026-01-12(Pn) 15:00:00",
                         "2026-01-12(Pn) 14:05:09",
                         "Wyciek oleju<br>z siłownika<BR>pilne",
                         "Awaria<br>prasy",
                         "4 - krytyczna",
                         2,
                         5,
                         0,
                         press_,
                         failure_};
  // In r52 the LF of Uszczelka then <Br> becomes a <br>, and it and the typed <Br> become two
  // spaces each, hence four. In r21 the CRLF turns into <br> while the typed <BR> stays as it is.
  const HttpReply reply = Event(failure_);
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, expected.Json());
}

// The id is sent as a JSON string here and is read like a number.
TEST_F(EventDetailsTest, JobWithTheSameSeverityCodeAndNoMachine) {
  // The stored name holds one backslash, escaped twice here: once for C++ and once for the JSON
  // body.
  const Details expected{"",
                         "",
                         "Wykonano",
                         "Kowal<br>ski  Jan",
                         "Wysoki",
                         "nieokreślona",
                         "",
                         0,
                         "",
                         "",
                         "",
                         "",
                         0,
                         "2026-01-19(Pn) 00:00:00",
                         "2026-01-18(Nd) 09:30:00",
                         "2026-01-18(Nd) 08:00:00",
                         "Wykonano",
                         "Przegląd \\\\ smarowanie",
                         "",
                         3,
                         0,
                         1,
                         0,
                         job_};
  const HttpReply reply = Call("{\"q1\":\"" + std::to_string(job_) + "\"}");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, expected.Json());
}

// Each of these arguments yields a mode 0 event with every column empty: an id with no row, no q1,
// a negative id, and a q1 that is not a number.
TEST_F(EventDetailsTest, AnIdWithoutEventGivesTheObjectOfAnEmptyEventOfMode0) {
  // Only r50's two spaces, the default priority and ABC texts and the mode 0 severity text of code
  // 0 differ from empty; every time reads -- -- --.
  const std::string empty =
      "{\"r53\":\"\",\"r52\":\"\",\"r51\":\"\",\"r50\":\"  \",\"r49\":\"Niski\",\"r48\":\"nieokreślona\","
      "\"r47\":\"\",\"r46\":0,\"r44\":\"\",\"r43\":\"\",\"r42\":\"\",\"r41\":\"\",\"r40\":0,"
      "\"r32\":\"-- -- --\",\"r31\":\"-- -- --\",\"r30\":\"-- -- --\",\"r21\":\"\",\"r20\":\"\","
      "\"r13\":\"1 - niska\",\"r12\":0,\"r11\":0,\"r10\":0,\"r1\":0,\"r0\":0}";
  for (const char* args : {"{\"q1\":999999}", "{}", "{\"q1\":-1}", "{\"q1\":\"x\"}"}) {
    const HttpReply reply = Call(args);
    EXPECT_EQ(reply.status, 200) << args;
    EXPECT_EQ(reply.body, empty) << args;
  }
}

// The severity text appears only for modes 0 and 4, checked across modes 0 to 8 at the same code
// 3.
TEST_F(EventDetailsTest, SeverityShowsOnlyForFailureModes) {
  const char* const by_mode[] = {"4 - krytyczna", "", "", "", "4 - krytyczna", "", "", "", ""};
  for (int mode = 0; mode <= 8; ++mode) EXPECT_EQ(Member(by_mode_[mode], "r13"), by_mode[mode]) << "mode " << mode;
  // Each code maps to the text numbered one above it; 4 and -1 give nothing.
  const char* const by_code[] = {"1 - niska", "2 - średnia", "3 - poważna", "", ""};  // 0, 1, 2, 4, -1
  for (size_t i = 0; i < std::size(by_code); ++i) EXPECT_EQ(Member(by_severity_[i], "r13"), by_code[i]) << i;
}

TEST_F(EventDetailsTest, PriorityAndAbcClassTexts) {
  // Code 3 has no text, while NULL reads like 0.
  const char* const priority[] = {"Niski", "Średni", "Wysoki", "", "Niski"};  // 0, 1, 2, 3, NULL
  for (size_t i = 0; i < std::size(priority); ++i) EXPECT_EQ(Member(by_priority_[i], "r49"), priority[i]) << i;
  // Codes 1 to 4 give A to D, 0 and NULL give nieokreślona, and 5 gives nothing.
  const char* const abc[] = {"nieokreślona", "A - krytyczna", "B - bardzo ważna", "C - ważna",
                             "D - mało istotna", "", "nieokreślona"};  // 0..5, NULL
  for (size_t i = 0; i < std::size(abc); ++i) EXPECT_EQ(Member(by_abc_[i], "r48"), abc[i]) << i;
}

}  // namespace
}  // namespace zentavo
