// The event lists and the event details end to end: real HTTP requests to the server running in
// this process, on a small plant whose times are placed relative to the moment the suite starts.
// Bodies are compared exactly; only the seconds to now ("r32") move with the clock, and they are
// checked within a tolerance.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "common/date_time.h"
#include "db/zel_db.h"
#include "events/insert_row.h"
#include "queries/event_texts.h"
#include "support/http_client.h"
#include "support/http_plant.h"
#include "support/http_read_checks.h"
#include "support/http_test_server.h"

namespace zentavo {
namespace {

using test::HttpReply;
using test::TestPlant;
using test::TestServer;

// Plant times count in days, so an hour is 1/24 of one; n - 1 in the events below is a whole day
// earlier.
constexpr double kHour = 1.0 / 24;
constexpr double kMinute = kHour / 60;

// ---------------------------------------------------------------------------------------------
// Expected texts, written without the server's own helpers

// A JSON string as the writer sends it: only '"' and '\' escaped.
std::string Str(std::string_view text) {
  // For example, Prasa "P-5" comes out with a backslash before each quote.
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string Int(int64_t value) { return std::to_string(value); }

// Members given in the writer's order (for these keys: descending by name, "r50" before "r43").
std::string Object(std::initializer_list<std::pair<const char*, std::string>> members) {
  // A comma goes before every member but the first, which is recognised by out holding only the
  // brace. Values are pasted raw, so they must already be JSON text from Str or Int, true or
  // false, or the # placeholder.
  std::string out = "{";
  for (const auto& [name, value] : members) {
    if (out.size() > 1) out += ",";
    out += "\"" + std::string(name) + "\":" + value;
  }
  return out + "}";
}

// Date, short day name in parentheses, a space and the time; "-- -- --" for no date.
std::string DateText(double t, bool date_only = false) {
  // Exactly 0 means an unset time. kDays has an empty slot 0 because DayOfTheWeek counts from 1,
  // Pn. With date_only the space after the parenthesis remains, so a date-only text ends in a
  // space.
  if (t == 0) return "-- -- --";
  static const char* const kDays[] = {"", "Pn", "Wt", "Śr", "Cz", "Pt", "So", "Nd"};
  return FormatDateTime("yyyy-mm-dd", t) + "(" + kDays[DayOfTheWeek(t)] + ") " +
         (date_only ? "" : FormatDateTime("hh:nn:ss", t));
}

// Seconds since 1970-01-01 on the same clock, for times after 1970 held in whole seconds.
std::string UnixText(double t) { return std::to_string(std::llround((t - 25569) * 86400)); }

// Cuts every "r32" value (seconds between now and time A) out of `body`, leaving "#" in its place,
// and returns them in order.
std::vector<int32_t> CutSeconds(std::string& body) {
  std::vector<int32_t> values;
  const std::string key = "\"r32\":";
  // Searching resumes one past the key just found; each replacement changes the body only after
  // that key, so no key is skipped or seen twice.
  for (size_t at = body.find(key); at != std::string::npos; at = body.find(key, at + 1)) {
    const size_t start = at + key.size();
    size_t end = start;
    while (end < body.size() && (body[end] == '-' || std::isdigit(static_cast<unsigned char>(body[end])))) ++end;
    // Minus signs and digits are taken up to the first other character, so "r32":12345, yields
    // 12345 and leaves "r32":#,; stoll throws if no digit follows the key.
    values.push_back(static_cast<int32_t>(std::stoll(body.substr(start, end - start))));
    body.replace(start, end - start, "#");
  }
  return values;
}

// The low 32 bits of the seconds between now and `t`, as the lists send them, compared within a
// minute of slack (the clock moves between building the plant and the answer).
void ExpectSecondsToNow(int32_t got, double t) {
  // The distance is taken without sign, so a time ahead (the planned list) and a time behind give
  // the same expected count.
  const auto expected = static_cast<int32_t>(std::llround(std::abs(Now() - t) * 86400));
  // Subtracting as unsigned 32-bit numbers and reading the result back as signed gives the wrapped
  // difference, so two counts that agree in their low 32 bits compare as close even when the true
  // count does not fit.
  const auto diff = static_cast<int32_t>(static_cast<uint32_t>(got) - static_cast<uint32_t>(expected));
  // Up to 60 seconds of slack in either direction.
  EXPECT_LE(std::abs(diff), 60) << "got " << got << ", expected about " << expected;
}

// The event ids ("r0") of a list, in order.
std::vector<int> Ids(const std::string& body) {
  std::vector<int> ids;
  // The body must be an array whose rows each carry r0 as an integer; otherwise boost::json throws
  // and the test fails.
  const boost::json::value list = boost::json::parse(body);
  for (const auto& row : list.as_array()) ids.push_back(static_cast<int>(row.at("r0").as_int64()));
  return ids;
}

// ---------------------------------------------------------------------------------------------
// The plant

class EventListsTest : public ::testing::Test {
 public:
  // command is the path after /x/, one of the four in kCommands; the JSON goes URL-encoded as the
  // whole query string.
  static HttpReply Call(const std::string& command, std::string_view json) {
    return server_->Get("/x/" + command + "?" + test::UrlEncode(json));
  }

 protected:
  // One planted EV row, filled positionally in events[] below: id, mode, ok, state, times A, B and
  // E, machine, user, p_prior, p_status, p_podmiot, pp, fp, a_waga, ex, name. Trailing members
  // left out take the defaults here: zero times B and E, no machine or user, priority 0 and the
  // name Zdarzenie.
  struct Ev {
    // Where InsertRow's id is written: the address of one of the static members below.
    int* id;
    int mode, ok, state;
    // SqlValue, so that a time can be given as nullptr as well as a SqlTime.
    SqlValue timea, timeb = SqlTime{0}, timee = SqlTime{0};
    int machine = 0, user = 0;
    // Also SqlValue, so that a NULL priority can be stored (p2).
    SqlValue p_prior = 0;
    int p_status = 0, p_podmiot = 0, pp = 0, fp = 0, a_waga = 0, ex = 0;
    const char* name = "Zdarzenie";
  };

  static void SetUpTestSuite() {
    // Whole seconds, so that times survive the database's 1/10000 s unchanged.
    now_ = std::floor(Now() * 86400) / 86400;
    // The start of today; the closed and planned windows below are written as today_ plus or minus
    // whole days.
    today_ = Today();
    plant_ = new TestPlant;
    auto db = plant_->ConnectMain();
    // Dictionary entries of type 1 serve as departments for q1, and those of type 2 as items
    // linked to machines for q2.
    d1_ = InsertRow(*db, "kp_dict", {{"typ", 1}, {"kod", "WA"}, {"fraza", "Wydział A"}});
    d2_ = InsertRow(*db, "kp_dict", {{"typ", 1}, {"kod", "WB"}, {"fraza", "Wydział\r\nB"}});
    i1_ = InsertRow(*db, "kp_dict", {{"typ", 2}, {"kod", "PT"}, {"fraza", "Przegląd tygodniowy"}});
    i2_ = InsertRow(*db, "kp_dict", {{"typ", 2}, {"kod", "SM"}, {"fraza", "Smarowanie"}});
    kowalski_ = InsertRow(*db, "KP_USERS", {{"nazwisko", "Kowalski"}, {"imie", "Jan"}});
    nowak_ = InsertRow(*db, "KP_USERS", {{"nazwisko", "Nowak"}, {"imie", nullptr}});
    // Machine A carries every column. A-01 and C-03 belong to department A and B-02 to department
    // B, and their ABC codes 1, 5 and 3 show up in r43.
    ma_ = InsertRow(*db, "MASZYNY", {{"symbol", "A-01"}, {"nazwa", "Tokarka\r\nCNC"}, {"id_w", d1_}, {"abc", 1},
                                     {"fid1", 17}, {"n_fab", "SN 42"}, {"n_ewid", "INW/7"}, {"opis", "Linia 1\nhala \"B\""}});
    mb_ = InsertRow(*db, "MASZYNY", {{"symbol", "B-02"}, {"nazwa", "Prasa \"P-5\""}, {"id_w", d2_}, {"abc", 5}});
    mc_ = InsertRow(*db, "MASZYNY", {{"symbol", "C-03"}, {"nazwa", "Frezarka"}, {"id_w", d1_}, {"abc", 3}});
    // Links A to i1, B to i1 and i2, and C to i2. A q2 filter keeps only events of the linked
    // machines, so events without a machine drop out under it.
    for (auto [m, i] : std::initializer_list<std::pair<int, int>>{{ma_, i1_}, {mb_, i1_}, {mb_, i2_}, {mc_, i2_}})
      InsertRow(*db, "maszyny_i", {{"idm", m}, {"ids", i}});

    const double n = now_, d = today_;
    const SqlTime Z{0};  // the zero time: not set
    // Read positionally: c3a carries ex 7, c0a a_waga 2 and a two-line quoted name, c1 a user id
    // 999 with no row, and c5 a NULL time A. o1 has pp 2, fp 1, a_waga 2 and a tab in its name; o2
    // has pp 1 and a NULL time E. p1 has priority 2 and pp 1, p2 a NULL priority, p6 and p7
    // priorities 1 and 3, p10 p_status 2 and p11 p_podmiot 1.
    const Ev events[] = {
        // Open events of modes 0..5 (and two that the current list leaves out).
        {&c3a_, 3, 0, 2, SqlTime{n - 1 * kHour}, SqlTime{n - 30 * kMinute}, Z, ma_, kowalski_, 0, 0, 0, 0, 0, 0, 7, "Zgłoszenie 1"},
        {&c3b_, 3, 0, 2, SqlTime{n - 3 * kHour}, SqlTime{n - 2 * kHour}, Z, mb_, 0},
        {&c0a_, 0, 0, 2, SqlTime{n - 2 * kHour}, SqlTime{n - 90 * kMinute}, Z, ma_, kowalski_, 0, 0, 0, 0, 0, 2, 0,
         "Wyciek\r\noleju \"pilne\""},
        {&c0b_, 0, 0, 0, SqlTime{n - 5 * kHour}, SqlTime{n - 4 * kHour}, Z, mc_},
        {&c4_, 4, 0, 1, SqlTime{n - 6 * kHour}, SqlTime{n - 5 * kHour}, Z, mb_, nowak_},
        {&c1_, 1, 0, 0, SqlTime{n - 1}, Z, Z, 0, 999},
        {&c2_, 2, 0, 1, SqlTime{n - 4 * kHour}, SqlTime{n - 3 * kHour}, Z, mc_},
        {&c5_, 5, 0, 3, nullptr, Z, Z, ma_},
        {&c6_, 6, 0, 0, SqlTime{n - 1 * kHour}, Z, Z, ma_},
        {&c7_, 8, 0, 0, SqlTime{n - 1 * kHour}, Z, Z, ma_},
        // Closed events.
        {&o1_, 0, 1, 8, SqlTime{d - 29 + 10 * kHour}, SqlTime{d - 29 + 11 * kHour}, SqlTime{d - 29 + 13 * kHour}, ma_,
         kowalski_, 0, 0, 0, 2, 1, 2, 0, "Awaria\twrzeciona"},
        {&o2_, 1, 1, 3, SqlTime{n - 2 * kHour}, SqlTime{n - 1 * kHour}, nullptr, mc_, 0, 0, 0, 0, 1, 0},
        {&o3_, 2, 1, 1, SqlTime{n - 1}, SqlTime{n - 1 + kHour}, SqlTime{n - 1 + kHour}, 0, 0},
        {&o4_, 4, 1, 8, SqlTime{d - 30}, SqlTime{d - 30 + kHour}, SqlTime{d - 30 + 2 * kHour}, mb_},
        {&o5_, 5, 1, 3, SqlTime{d - 30 - kMinute}, Z, Z, ma_},
        {&o6_, 0, 1, 8, SqlTime{d - 31 + 12 * kHour}, Z, Z, ma_},
        {&o7_, 3, 1, 0, SqlTime{n - 1}, Z, Z, ma_},
        {&o8_, 6, 1, 0, SqlTime{n - 1}, Z, Z, ma_},
        // Planned maintenance.
        {&p1_, 7, 0, 0, SqlTime{n + 6 * kHour}, Z, Z, ma_, kowalski_, 2, 0, 0, 1, 0, 0, 0, "Wymiana\r\noleju"},
        {&p2_, 7, 0, 0, SqlTime{n + 2}, Z, Z, 0, 0, nullptr},
        {&p3_, 7, 0, 0, SqlTime{d + 30}, Z, Z, mc_},
        {&p4_, 7, 0, 0, SqlTime{d + 30 + kMinute}, Z, Z, mc_},
        {&p5_, 7, 0, 0, SqlTime{d}, Z, Z, ma_},
        {&p6_, 7, 0, 0, SqlTime{n - 1}, Z, Z, mb_, 0, 1},
        {&p7_, 7, 0, 0, SqlTime{n - 3}, Z, Z, mb_, 0, 3},
        {&p8_, 7, 1, 0, SqlTime{n - 400}, Z, Z, mc_},
        {&p9_, 8, 0, 0, SqlTime{n + 1}, Z, Z, ma_},
        {&p10_, 7, 0, 0, SqlTime{n + 1}, Z, Z, ma_, 0, 0, 2},
        {&p11_, 7, 0, 0, SqlTime{n + 1}, Z, Z, ma_, 0, 0, 0, 1},
    };
    // Every column is written for every row, so Ev members left out reach the database as the
    // defaults declared in Ev.
    for (const Ev& e : events) {
      *e.id = InsertRow(*db, "EV",
                        {{"mode", e.mode}, {"ok", e.ok}, {"state", e.state}, {"timea", e.timea}, {"timeb", e.timeb},
                         {"timee", e.timee}, {"id_m", e.machine}, {"id_po", e.user}, {"p_prior", e.p_prior},
                         {"p_status", e.p_status}, {"p_podmiot", e.p_podmiot}, {"pp", e.pp}, {"fp", e.fp},
                         {"a_waga", e.a_waga}, {"ex", e.ex}, {"name", e.name}});
    }
    // The setup connection is released before the server is started.
    db.reset();
    UsePlant(*plant_);
    server_ = new TestServer;
  }
  static void TearDownTestSuite() {
    delete server_;
    delete plant_;
  }
  void SetUp() override {
    UsePlant(*plant_);
    // The windows of the lists count from today's start; a run across midnight proves nothing.
    if (Today() != today_) GTEST_SKIP() << "the day changed while the suite ran";
  }

  // now_ is the suite's start rounded down to a whole second and today_ is the start of that day;
  // every planted time and every expected text derives from them.
  static double now_, today_;
  static TestPlant* plant_;
  static TestServer* server_;
  static int d1_, d2_, i1_, i2_, kowalski_, nowak_, ma_, mb_, mc_;
  // Ids of the open events (c), the closed ones (o) and, on the next line, the planned entries
  // (p), named as in events[].
  static int c3a_, c3b_, c0a_, c0b_, c4_, c1_, c2_, c5_, c6_, c7_;
  static int o1_, o2_, o3_, o4_, o5_, o6_, o7_, o8_;
  static int p1_, p2_, p3_, p4_, p5_, p6_, p7_, p8_, p9_, p10_, p11_;
};
double EventListsTest::now_, EventListsTest::today_;
TestPlant* EventListsTest::plant_ = nullptr;
TestServer* EventListsTest::server_ = nullptr;
int EventListsTest::d1_, EventListsTest::d2_, EventListsTest::i1_, EventListsTest::i2_, EventListsTest::kowalski_,
    EventListsTest::nowak_, EventListsTest::ma_, EventListsTest::mb_, EventListsTest::mc_;
int EventListsTest::c3a_, EventListsTest::c3b_, EventListsTest::c0a_, EventListsTest::c0b_, EventListsTest::c4_,
    EventListsTest::c1_, EventListsTest::c2_, EventListsTest::c5_, EventListsTest::c6_, EventListsTest::c7_;
int EventListsTest::o1_, EventListsTest::o2_, EventListsTest::o3_, EventListsTest::o4_, EventListsTest::o5_,
    EventListsTest::o6_, EventListsTest::o7_, EventListsTest::o8_;
int EventListsTest::p1_, EventListsTest::p2_, EventListsTest::p3_, EventListsTest::p4_, EventListsTest::p5_,
    EventListsTest::p6_, EventListsTest::p7_, EventListsTest::p8_, EventListsTest::p9_, EventListsTest::p10_,
    EventListsTest::p11_;

// Arguments as JSON text and the expected r0 ids in list order.
struct ListCase {
  std::string args;
  std::vector<int> ids;
};

void ExpectIds(const std::string& command, const std::vector<ListCase>& cases) {
  for (const ListCase& c : cases) {
    const HttpReply reply = EventListsTest::Call(command, c.args);
    // ASSERT stops the remaining cases of this command after a non-200 reply and prints its body.
    ASSERT_EQ(reply.status, 200) << command << " " << c.args << ": " << reply.body;
    // An empty list is checked as the literal body, which also pins down its formatting.
    if (c.ids.empty()) {
      EXPECT_EQ(reply.body, "[]") << command << " " << c.args;
    } else {
      EXPECT_EQ(Ids(reply.body), c.ids) << command << " " << c.args;
    }
  }
}

// q1 filters by department and q2 by item; 0 in either leaves that filter off, as the {} and
// Filter(0, 0) cases show.
std::string Filter(int q1, int q2) {
  return "{\"q1\":" + std::to_string(q1) + ",\"q2\":" + std::to_string(q2) + "}";
}

// ---------------------------------------------------------------------------------------------
// Which events, in which order

TEST_F(EventListsTest, CurrentListOrdersByModeThenNewestFirstAndFilters) {
  // Requests first, then modes 0, 4, 1, 2, 5, newest first within a mode; closed events and
  // modes 6 and 8 are never listed.
  const std::vector<int> all = {c3a_, c3b_, c0a_, c0b_, c4_, c1_, c2_, c5_};
  // c3a comes before c3b because both are requests and c3a is an hour old against three.
  // Filter(d1_, 0) keeps machines A and C, and Filter(0, i2_) keeps machines B and C. A numeric
  // string in q1 works like a number, and an unknown key such as p1 is ignored.
  ExpectIds("get_crr_ev", {
                              {"{}", all},
                              {Filter(0, 0), all},
                              {Filter(d1_, 0), {c3a_, c0a_, c0b_, c2_, c5_}},
                              {Filter(0, i2_), {c3b_, c0b_, c4_, c2_}},
                              {Filter(d1_, i2_), {c0b_, c2_}},
                              {Filter(d2_, i1_), {c3b_, c4_}},
                              {"{\"q1\":\"" + std::to_string(d1_) + "\"}", {c3a_, c0a_, c0b_, c2_, c5_}},
                              {"{\"p1\":" + std::to_string(d1_) + "}", all},
                              {Filter(999999, 0), {}},
                              {Filter(0, 999999), {}},
                              {Filter(d2_, i2_ + 1000), {}},
                          });
}

TEST_F(EventListsTest, OldListHoldsClosedEventsFromTheStartOfTheDayThirtyDaysAgo) {
  // o4 at 00:00 thirty days ago is in, o5 a minute earlier is out, o1 (29 days) in, o6 (31) out;
  // closed requests and inspections are never listed.
  const std::vector<int> all = {o2_, o3_, o1_, o4_};
  // The expected order follows time A, newest first, across modes: o2 two hours old, o3 one day,
  // o1 29 days and o4 30 days.
  ExpectIds("get_old_ev", {
                              {"{}", all},
                              {Filter(d1_, 0), {o2_, o1_}},
                              {Filter(0, i1_), {o1_, o4_}},
                              {Filter(d1_, i1_), {o1_}},
                              {Filter(d2_, i2_), {o4_}},
                              {Filter(999999, 999999), {}},
                          });
}

TEST_F(EventListsTest, PlannedListReachesThirtyDaysAheadAndWithQ3AlsoEveryEarlierEntry) {
  // p3 at 00:00 in thirty days is in, p4 a minute later out; done entries (p_status 2), entries
  // of a contractor and planned items (mode 8) are never listed, nor closed ones (p8 is closed but
  // open in p_status, so q3 lists it: the list does not look at ok).
  const std::vector<int> ahead = {p1_, p2_, p3_};
  const std::vector<int> with_overdue = {p8_, p7_, p6_, p5_, p1_, p2_, p3_};
  // Only an absent q3, false, 0, the empty string and null turn q3 off; every other value, even
  // "0" and "false" as strings or an empty array, turns it on. Entries run by time A, oldest
  // first: p8 400 days back through p5 at today's start, then p1 six hours, p2 two days and p3
  // thirty days ahead. Without q3 a department B filter finds nothing, since both B entries are
  // overdue.
  ExpectIds("get_npm_ev", {
                              {"{}", ahead},
                              {"{\"q3\":false}", ahead},
                              {"{\"q3\":0}", ahead},
                              {"{\"q3\":\"\"}", ahead},
                              {"{\"q3\":null}", ahead},
                              {"{\"q3\":true}", with_overdue},
                              {"{\"q3\":1}", with_overdue},
                              {"{\"q3\":\"0\"}", with_overdue},
                              {"{\"q3\":\"false\"}", with_overdue},
                              {"{\"q3\":[]}", with_overdue},
                              {Filter(d1_, 0), {p1_, p3_}},
                              {Filter(0, i2_), {p3_}},
                              {"{\"q1\":" + std::to_string(d2_) + ",\"q2\":" + std::to_string(i2_) + ",\"q3\":true}",
                               {p7_, p6_}},
                              {"{\"q2\":" + std::to_string(i1_) + ",\"q3\":true}", {p7_, p6_, p5_, p1_}},
                              {Filter(d2_, 0), {}},
                          });
}

// ---------------------------------------------------------------------------------------------
// Every key of a row

TEST_F(EventListsTest, CurrentListRowsWithAndWithoutMachineAndUser) {
  // Department A with item i1 leaves machine A only: c3a, c0a and c5, in the current list's order.
  HttpReply reply = Call("get_crr_ev", Filter(d1_, i1_));
  ASSERT_EQ(reply.status, 200);
  // A failure in progress: its start shows in r31; name and machine name converted, the user
  // name as stored.
  const double a = now_ - 2 * kHour, b = now_ - 90 * kMinute;
  // In writer order: r43 is machine A's ABC code, r33 time A as a Unix count, r32 the seconds to
  // now, r13 a_waga, r12 state, r11 ex and r10 mode.
  const std::string c0a = Object({{"r50", Str("Kowalski  Jan")},
                                  {"r43", Int(1)},
                                  {"r42", Str("A-01")},
                                  {"r41", Str("Tokarka<br>CNC")},
                                  {"r40", Int(ma_)},
                                  {"r33", Str(UnixText(a))},
                                  {"r32", "#"},
                                  {"r31", Str(DateText(b))},
                                  {"r30", Str(DateText(a))},
                                  {"r20", Str("Wyciek<br>oleju \"pilne\"")},
                                  {"r13", Int(2)},
                                  {"r12", Int(2)},
                                  {"r11", Int(0)},
                                  {"r10", Int(0)},
                                  {"r0", Int(c0a_)}});
  // A request of the same machine: r31 empty whatever its state and time B.
  const double a3 = now_ - kHour;
  // r11 carries c3a's ex of 7 and r12 its state 2.
  const std::string c3a = Object({{"r50", Str("Kowalski  Jan")},
                                  {"r43", Int(1)},
                                  {"r42", Str("A-01")},
                                  {"r41", Str("Tokarka<br>CNC")},
                                  {"r40", Int(ma_)},
                                  {"r33", Str(UnixText(a3))},
                                  {"r32", "#"},
                                  {"r31", Str("")},
                                  {"r30", Str(DateText(a3))},
                                  {"r20", Str("Zgłoszenie 1")},
                                  {"r13", Int(0)},
                                  {"r12", Int(2)},
                                  {"r11", Int(7)},
                                  {"r10", Int(3)},
                                  {"r0", Int(c3a_)}});
  // A job in a workflow state other than 0 with no time A and the zero time B.
  const std::string c5 = Object({{"r50", Str("  ")},
                                 {"r43", Int(1)},
                                 {"r42", Str("A-01")},
                                 {"r41", Str("Tokarka<br>CNC")},
                                 {"r40", Int(ma_)},
                                 {"r33", Str("2085805696")},
                                 {"r32", "#"},
                                 {"r31", Str("-- -- --")},
                                 {"r30", Str("-- -- --")},
                                 {"r20", Str("Zdarzenie")},
                                 {"r13", Int(0)},
                                 {"r12", Int(3)},
                                 {"r11", Int(0)},
                                 {"r10", Int(5)},
                                 {"r0", Int(c5_)}});
  // The seconds are cut out first, so that the rest of the body can be matched exactly.
  const std::vector<int32_t> seconds = CutSeconds(reply.body);
  EXPECT_EQ(reply.body, "[" + c3a + "," + c0a + "," + c5 + "]");
  ASSERT_EQ(seconds.size(), 3u);
  ExpectSecondsToNow(seconds[0], a3);
  ExpectSecondsToNow(seconds[1], a);
  // c5 has no time A, so its seconds are checked against time 0; that count does not fit in 32
  // bits, and the wrapped comparison in ExpectSecondsToNow handles it.
  ExpectSecondsToNow(seconds[2], 0);

  // No machine and a user id that names nobody: zeros, empty texts and the two spaces alone.
  reply = Call("get_crr_ev", "{}");
  ASSERT_EQ(reply.status, 200);
  // The seconds are dropped here; only the remaining text of c1's row is looked for.
  CutSeconds(reply.body);
  // c1 was planted a whole day before now_.
  const double a1 = now_ - 1;
  // User id 999 names no user, yet r50 still holds the two separating spaces.
  EXPECT_NE(reply.body.find(Object({{"r50", Str("  ")},
                                    {"r43", Int(0)},
                                    {"r42", Str("")},
                                    {"r41", Str("")},
                                    {"r40", Int(0)},
                                    {"r33", Str(UnixText(a1))},
                                    {"r32", "#"},
                                    {"r31", Str("")},
                                    {"r30", Str(DateText(a1))},
                                    {"r20", Str("Zdarzenie")},
                                    {"r13", Int(0)},
                                    {"r12", Int(0)},
                                    {"r11", Int(0)},
                                    {"r10", Int(1)},
                                    {"r0", Int(c1_)}})),
            std::string::npos)
      << reply.body;
}

TEST_F(EventListsTest, OldListRowsCarryAllThreeTimesAndTheFlags) {
  // Department A keeps o2 on machine C and o1 on machine A. Old-list rows add r38 and r37 from fp
  // and pp, and r36 and r35 from times E and B.
  HttpReply reply = Call("get_old_ev", Filter(d1_, 0));
  ASSERT_EQ(reply.status, 200);
  // A finished job with no time E, flag P set and F not.
  const double a2 = now_ - 2 * kHour, b2 = now_ - kHour;
  // pp 1 reads true in r37, fp 0 reads false in r38, and the NULL time E reads -- -- --.
  const std::string o2 = Object({{"r50", Str("  ")},
                                 {"r43", Int(3)},
                                 {"r42", Str("C-03")},
                                 {"r41", Str("Frezarka")},
                                 {"r40", Int(mc_)},
                                 {"r38", "false"},
                                 {"r37", "true"},
                                 {"r36", Str("-- -- --")},
                                 {"r35", Str(DateText(b2))},
                                 {"r33", Str(UnixText(a2))},
                                 {"r32", "#"},
                                 {"r31", Str(DateText(b2))},
                                 {"r30", Str(DateText(a2))},
                                 {"r20", Str("Zdarzenie")},
                                 {"r13", Int(0)},
                                 {"r12", Int(3)},
                                 {"r11", Int(0)},
                                 {"r10", Int(1)},
                                 {"r0", Int(o2_)}});
  // A finished failure of 29 days ago with flag P holding 2 (not set) and flag F set.
  const double a1 = today_ - 29 + 10 * kHour, b1 = a1 + kHour, e1 = a1 + 3 * kHour;
  // The tab in the name is dropped, not converted; r12 shows state 8 and r13 a_waga 2.
  const std::string o1 = Object({{"r50", Str("Kowalski  Jan")},
                                 {"r43", Int(1)},
                                 {"r42", Str("A-01")},
                                 {"r41", Str("Tokarka<br>CNC")},
                                 {"r40", Int(ma_)},
                                 {"r38", "true"},
                                 {"r37", "false"},
                                 {"r36", Str(DateText(e1))},
                                 {"r35", Str(DateText(b1))},
                                 {"r33", Str(UnixText(a1))},
                                 {"r32", "#"},
                                 {"r31", Str(DateText(b1))},
                                 {"r30", Str(DateText(a1))},
                                 {"r20", Str("Awariawrzeciona")},
                                 {"r13", Int(2)},
                                 {"r12", Int(8)},
                                 {"r11", Int(0)},
                                 {"r10", Int(0)},
                                 {"r0", Int(o1_)}});
  const std::vector<int32_t> seconds = CutSeconds(reply.body);
  EXPECT_EQ(reply.body, "[" + o2 + "," + o1 + "]");
  ASSERT_EQ(seconds.size(), 2u);
  ExpectSecondsToNow(seconds[0], a2);
  ExpectSecondsToNow(seconds[1], a1);

  // A closed note (mode 2, state 1): r31 empty, r35 its time B all the same.
  reply = Call("get_old_ev", "{}");
  // o3 was planted a day before now_, with times B and E one hour after A.
  const double a3 = now_ - 1;
  CutSeconds(reply.body);
  // The match runs from r36 to the end of the row, so the members before r36 are not checked.
  EXPECT_NE(reply.body.find("\"r36\":" + Str(DateText(a3 + kHour)) + ",\"r35\":" + Str(DateText(a3 + kHour)) +
                            ",\"r33\":" + Str(UnixText(a3)) + ",\"r32\":#,\"r31\":\"\",\"r30\":" +
                            Str(DateText(a3)) + ",\"r20\":\"Zdarzenie\",\"r13\":0,\"r12\":1,\"r11\":0,\"r10\":2,\"r0\":" +
                            Int(o3_) + "}"),
            std::string::npos)
      << reply.body;
}

TEST_F(EventListsTest, PlannedListRowsCarryTheDateOnlyDistanceAndPriority) {
  // With q3 off the list holds p1, p2 and p3.
  HttpReply reply = Call("get_npm_ev", "{}");
  ASSERT_EQ(reply.status, 200);
  // Six hours ahead reads + 1 dni.
  const double a1 = now_ + 6 * kHour;
  // r39 reads Wysoki from priority 2 and r37 true from pp 1; r30 holds the date alone, and times B
  // and E are unset.
  const std::string p1 = Object({{"r50", Str("Kowalski  Jan")},
                                 {"r43", Int(1)},
                                 {"r42", Str("A-01")},
                                 {"r41", Str("Tokarka<br>CNC")},
                                 {"r40", Int(ma_)},
                                 {"r39", Str("Wysoki")},
                                 {"r38", "false"},
                                 {"r37", "true"},
                                 {"r36", Str("-- -- --")},
                                 {"r35", Str("-- -- --")},
                                 {"r34", Str("+ 1 dni")},
                                 {"r33", Str(UnixText(a1))},
                                 {"r32", "#"},
                                 {"r31", Str("")},
                                 {"r30", Str(DateText(a1, true))},
                                 {"r20", Str("Wymiana<br>oleju")},
                                 {"r13", Int(0)},
                                 {"r12", Int(0)},
                                 {"r11", Int(0)},
                                 {"r10", Int(7)},
                                 {"r0", Int(p1_)}});
  // No machine, no user, a NULL priority (read as 0).
  const double a2 = now_ + 2;
  // Two days ahead reads + 3 dni, and the NULL priority reads Niski.
  const std::string p2 = Object({{"r50", Str("  ")},
                                 {"r43", Int(0)},
                                 {"r42", Str("")},
                                 {"r41", Str("")},
                                 {"r40", Int(0)},
                                 {"r39", Str("Niski")},
                                 {"r38", "false"},
                                 {"r37", "false"},
                                 {"r36", Str("-- -- --")},
                                 {"r35", Str("-- -- --")},
                                 {"r34", Str("+ 3 dni")},
                                 {"r33", Str(UnixText(a2))},
                                 {"r32", "#"},
                                 {"r31", Str("")},
                                 {"r30", Str(DateText(a2, true))},
                                 {"r20", Str("Zdarzenie")},
                                 {"r13", Int(0)},
                                 {"r12", Int(0)},
                                 {"r11", Int(0)},
                                 {"r10", Int(7)},
                                 {"r0", Int(p2_)}});
  const std::vector<int32_t> seconds = CutSeconds(reply.body);
  ASSERT_EQ(seconds.size(), 3u);
  // Only the first two rows and the comma after them are compared: one character for the opening
  // bracket, each row's length, and one per comma.
  EXPECT_EQ(reply.body.substr(0, 1 + p1.size() + 1 + p2.size() + 1), "[" + p1 + "," + p2 + ",");
  ExpectSecondsToNow(seconds[0], a1);
  ExpectSecondsToNow(seconds[1], a2);
}

TEST_F(EventListsTest, PlannedListDistanceAndPriorityOfOverdueEntries) {
  // With q3 the list holds seven rows; the first six are checked below.
  const HttpReply reply = Call("get_npm_ev", "{\"q3\":true}");
  ASSERT_EQ(reply.status, 200);
  const auto rows = boost::json::parse(reply.body).as_array();
  ASSERT_EQ(rows.size(), 7u);
  struct Expected {
    int id;
    const char* distance;
    const char* priority;
  };
  // p8, 400 days back, reads - 399 dni, p6, one day back, reads - 0 dni, and p5, at today's start,
  // reads Dziś; p7's priority 3 has no text.
  const Expected expected[] = {
      {p8_, "- 399 dni", "Niski"}, {p7_, "- 2 dni", ""},       {p6_, "- 0 dni", "Średni"},
      {p5_, "Dziś", "Niski"},      {p1_, "+ 1 dni", "Wysoki"}, {p2_, "+ 3 dni", "Niski"},
  };
  for (size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(rows[i].at("r0").as_int64(), expected[i].id) << i;
    EXPECT_EQ(rows[i].at("r34").as_string(), expected[i].distance) << i;
    EXPECT_EQ(rows[i].at("r39").as_string(), expected[i].priority) << i;
  }
  // Due at 00:00 today: the date alone, with its day name and the space after it.
  EXPECT_EQ(rows[3].at("r30").as_string(), DateText(today_, true));
}

// The distance texts of the planned list at a fixed moment, 2026-03-10 09:00.
TEST(EventDistanceTest, DaysAheadTodayAndBehindWithHalvesToEven) {
  // A fixed now makes every distance independent of the clock; DistanceInDays takes the due time
  // first and now second.
  const double now = EncodeDateTime({2026, 3, 10, 9, 0, 0, 0});
  struct Case {
    DateTimeParts due;
    const char* text;
  };
  // The cases after the first five carry their fractional distance in a note.
  const Case cases[] = {
      {{2026, 3, 10, 15, 0, 0, 0}, "+ 1 dni"},
      {{2026, 3, 12, 9, 0, 0, 0}, "+ 3 dni"},
      {{2026, 3, 10, 0, 0, 0, 0}, "Dziś"},
      {{2026, 3, 9, 9, 0, 0, 0}, "- 0 dni"},
      {{2026, 3, 7, 9, 0, 0, 0}, "- 2 dni"},
      {{2026, 3, 10, 0, 0, 1, 0}, "+ 1 dni"},   // after today's start, before now
      {{2026, 3, 11, 21, 0, 0, 0}, "+ 3 dni"},  // 1.5 days: 2
      {{2026, 3, 12, 21, 0, 0, 0}, "+ 3 dni"},  // 2.5 days: 2, the even neighbour
      {{2026, 3, 13, 3, 0, 0, 0}, "+ 4 dni"},   // 2.75 days: 3
      {{2026, 3, 7, 21, 0, 0, 0}, "- 1 dni"},   // 2.5 days behind: 2
      {{2026, 3, 9, 23, 59, 59, 0}, "- -1 dni"},  // 9 hours behind: 0
  };
  // DateTimeToStr of the due time labels a failing case.
  for (const Case& c : cases) EXPECT_EQ(DistanceInDays(EncodeDateTime(c.due), now), c.text) << DateTimeToStr(EncodeDateTime(c.due));
}

// ---------------------------------------------------------------------------------------------
// Failures

const char* const kCommands[] = {"get_crr_ev", "get_old_ev", "get_npm_ev", "get_aev_info"};

// Bad arguments (text that is not JSON, a lone percent-encoded brace and an empty string) are sent
// to all four commands, with the database path pointing into a directory that does not exist.
TEST_F(EventListsTest, ArgumentsThatAreNotJsonGive400WithoutOpeningTheDatabase) {
  test::ExpectUnreadableArgumentsRefused(*server_, (plant_->dir() / "missing/").string(), kCommands,
                                         {"not%20json", "%7B", ""});
}

TEST_F(EventListsTest, ADatabaseThatCannotBeOpenedGives500WithItsMessage) {
  // A well-formed q1, so that only the database that cannot be opened can cause the failure.
  test::ExpectMissingDatabaseAnswers500(*server_, (plant_->dir() / "missing/").string(), kCommands, "{\"q1\":1}");
}

}  // namespace
}  // namespace zentavo
