// The event command and the inspection command end to end: real HTTP requests to the server
// running in this process on a fixture plant, with the rows that each call wrote read back.
// Also the pure pieces of the event store: descriptions and spans in hours.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "common/code_ean.h"
#include "common/date_time.h"
#include "events/event_store.h"
#include "events/insert_row.h"
#include "support/http_client.h"
#include "support/http_plant.h"
#include "support/http_test_server.h"

namespace zentavo {
namespace {

using test::HttpReply;
using test::TestPlant;
using test::TestServer;

// ---------------------------------------------------------------------------------------------
// Descriptions and hours

TEST(DescribeEventChange, StateAndTitlePiecesEachEndWithCR) {
  struct Case {
    const char* what;
    int state_old, state;
    const char* nazwa_old;
    const char* nazwa;
    bool failure_names;
    std::string expected;
  };
  const Case cases[] = {
      {"nothing changed", 2, 2, "Pompa", "Pompa", true, ""},
      {"failure state", 0, 2, "Pompa", "Pompa", true, "ST: Zgłoszono  ->  Diagnostyka / Naprawa\r"},
      {"job state", 1, 3, "Pompa", "Pompa", false, "ST: Przygotowanie  ->  Zakończono\r"},
      {"state past the last has no name", 7, 9, "", "", true, "ST: Testy  ->  \r"},
      {"title only", 4, 4, "Pompa", "Pompa P1", true, "NN: \"Pompa\" -> \"Pompa P1\"\r"},
      {"letter case counts", 0, 0, "pompa", "Pompa", false, "NN: \"pompa\" -> \"Pompa\"\r"},
      {"both, state first", 0, 8, "", "Nowa", true, "ST: Zgłoszono  ->  Zakończono\rNN: \"\" -> \"Nowa\"\r"},
  };
  for (const Case& c : cases) {
    TZENTAVO_EVFHRec_sv ev;
    ev.state_old = c.state_old;
    ev.state = c.state;
    ev.nazwa_old = c.nazwa_old;
    ev.nazwa = c.nazwa;
    EXPECT_EQ(DescribeEventChange(ev, c.failure_names), c.expected) << c.what;
  }
}

TEST(DescribeNewEvent, DateAloneAtMidnight) {
  EXPECT_EQ(DescribeNewEvent("Zgłoszono", EncodeDateTime({2026, 1, 5, 8, 30, 0, 0})),
            "ST: Zgłoszono\rTA:2026-01-05 08:30:00");
  EXPECT_EQ(DescribeNewEvent("Testy", EncodeDate(2026, 1, 5)), "ST: Testy\rTA:2026-01-05");
}

TEST(SpanHours, WholeSecondsWithoutSignInSinglePrecision) {
  const double t = EncodeDateTime({2026, 3, 10, 8, 0, 0, 0});
  const double minute = 1.0 / 1440;
  struct Case {
    double from, to;
    double hours;
  };
  const Case cases[] = {
      {t, t + 90 * minute, 1.5},
      {t, t + 20 * minute, 0.3333333432674408},
      {t + 20 * minute, t, 0.3333333432674408},  // no sign
      {t, t, 0},
      {0, t, 0},  // an unset time gives no span
      {t, 0, 0},
      {t, t + 30 * 1440 * minute, 720},
  };
  for (const Case& c : cases) EXPECT_EQ(static_cast<double>(SpanHours(c.from, c.to)), c.hours) << c.from << " " << c.to;
}

TEST(ClearEvent, KeepsOnlyTheLoadedValues) {
  TZENTAVO_EVFHRec_sv ev;
  ev.mode = ev.mode_old = 4;
  ev.state = ev.state_old = 3;
  ev.nazwa = ev.nazwa_old = "Pompa";
  ev.mb = false;
  ev.ok = ev.p_cm = true;
  ev.EX = 7;
  ev.timeA = ev.timeA_old = 46000;
  ClearEvent(ev);
  EXPECT_EQ(ev.mode, 0);
  EXPECT_EQ(ev.state, 0);
  EXPECT_EQ(ev.nazwa, "");
  EXPECT_TRUE(ev.mb);
  EXPECT_FALSE(ev.ok || ev.p_cm);
  EXPECT_EQ(ev.EX, 0);
  EXPECT_EQ(ev.timeA, 0);
  EXPECT_EQ(ev.mode_old, 4);
  EXPECT_EQ(ev.state_old, 3);
  EXPECT_EQ(ev.nazwa_old, "Pompa");
  EXPECT_EQ(ev.timeA_old, 46000);
}

// ---------------------------------------------------------------------------------------------
// End to end

// One EV row as the commands write it.
struct EvRow {
  int id = 0, mode = 0, state = 0, ok = 0, mb = 0, gorder = 0, id_m = 0, id_pw = 0, id_po = 0;
  double timea = 0, timeb = 0, timee = 0, hwait = 0, hwork = 0, hdown = 0;
  std::string name, txt1, txt2, txt3, barcode, ex_pp;
  int ex = 0, ex_idp = 0, ex_pw = 0, ex_pr = 0;
  double ex_time = 0;
  int p_status = 0, p_cm = 0, p_count = 0, p_idi = 0;
};

struct LogRow {
  int id_user = 0, typ = 0;
  std::string name, prx;
  double czas = 0;
};

constexpr double kSecond = 1.0 / 86400;

class EventCommandsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    plant_ = new TestPlant;
    auto db = plant_->ConnectMain();
    machine_ = InsertRow(*db, "MASZYNY", {{"symbol", "PR-01"}, {"nazwa", "Prasa"}});
    // A trigger that refuses the history entry of an event titled REFUSE-LOG, to see a command
    // roll back whole.
    db->ExecuteImmediate(
        "create exception test_refused 'history refused by the test'");
    db->ExecuteImmediate(
        "create trigger test_refuse_log for EV_LOG before insert as begin "
        "if (exists(select 1 from EV where id = new.id_ev and name containing 'REFUSE-LOG')) "
        "then exception test_refused; end");
    db.reset();
    UsePlant(*plant_);
    server_ = new TestServer;
  }
  static void TearDownTestSuite() {
    delete server_;
    delete plant_;
  }
  void SetUp() override { UsePlant(*plant_); }

  static HttpReply Call(const std::string& command, const std::string& json) {
    return server_->Get("/x/" + command + "?" + test::UrlEncode(json));
  }
  // An /ev_command that must succeed.
  static void Ev(const std::string& json) {
    const HttpReply reply = Call("ev_command", json);
    ASSERT_EQ(reply.status, 200) << json << " -> " << reply.body;
    ASSERT_EQ(reply.body, "{ok:200}");
  }

  // Reads rows through a connection of the test's own (the server shares this process).
  template <class F>
  static void Read(const std::string& sql, std::initializer_list<SqlValue> params, F&& each_row) {
    auto db = plant_->ConnectMain();
    db::Transaction tr(*db);
    db::Query q(*db, tr);
    q.SetSQL(sql);
    size_t i = 0;
    for (const SqlValue& p : params) p.BindTo(q.Params(i++));
    for (q.ExecQuery(); !q.Eof(); q.Next()) each_row(q);
  }
  static int Count(const std::string& table) {
    int n = 0;
    Read("select count(*) from " + table, {}, [&](db::Query& q) { n = q.Fields(0).AsInteger(); });
    return n;
  }
  static int IdByName(const std::string& name) {
    int id = 0;
    // The first event of that title.
    Read("select id from EV where name = ? order by id", {name}, [&](db::Query& q) {
      if (id == 0) id = q.Fields(0).AsInteger();
    });
    return id;
  }
  static EvRow Event(int id) {
    EvRow r;
    Read("select * from EV where id = ?", {id}, [&](db::Query& q) {
      auto i = [&](const char* c) { return q.FieldByName(c).AsInteger(); };
      auto t = [&](const char* c) { return q.FieldByName(c).AsDateTime(); };
      auto f = [&](const char* c) { return q.FieldByName(c).AsFloat(); };
      auto s = [&](const char* c) { return q.FieldByName(c).AsString(); };
      r = {i("ID"), i("MODE"), i("STATE"), i("OK"), i("MB"), i("GORDER"), i("ID_M"), i("ID_PW"), i("ID_PO"),
           t("TIMEA"), t("TIMEB"), t("TIMEE"), f("HWAIT"), f("HWORK"), f("HDOWN"),
           s("NAME"), s("TXT1"), s("TXT2"), s("TXT3"), s("BARCODE"), s("EX_PP"),
           i("EX"), i("EX_IDP"), i("EX_PW"), i("EX_PR"), t("EX_TIME"),
           i("P_STATUS"), i("P_CM"), i("P_COUNT"), i("P_IDI")};
    });
    return r;
  }
  static std::vector<LogRow> History(int id) {
    std::vector<LogRow> rows;
    Read("select id_user, typ, name, prx, czas from EV_LOG where id_ev = ? order by id", {id}, [&](db::Query& q) {
      rows.push_back({q.Fields(0).AsInteger(), q.Fields(1).AsInteger(), q.Fields(2).AsString(),
                      q.Fields(3).AsString(), q.Fields(4).AsDateTime()});
    });
    return rows;
  }

  static TestPlant* plant_;
  static TestServer* server_;
  static int machine_;
};
TestPlant* EventCommandsTest::plant_ = nullptr;
TestServer* EventCommandsTest::server_ = nullptr;
int EventCommandsTest::machine_ = 0;

// A time written by a call that ran between `before` and `after`.
#define EXPECT_WRITTEN_BETWEEN(t, before, after) \
  EXPECT_TRUE((t) >= (before) - kSecond && (t) <= (after) + kSecond) << #t << " " << (t)

TEST_F(EventCommandsTest, NewFailureClosedAtOnce) {
  const double before = Now();
  Ev(R"({"q0":0,"q10":3,"q11":0,"q12":8,"q17":)" + std::to_string(machine_) +
     R"(,"q20":"Zerwany pas","q21":"Wymieniono pas"})");
  const double after = Now();
  const EvRow e = Event(IdByName("Zerwany pas"));
  ASSERT_NE(e.id, 0);
  EXPECT_EQ(e.mode, 0);
  EXPECT_EQ(e.state, 8);
  EXPECT_EQ(e.ok, 1);
  EXPECT_EQ(e.gorder, 40);
  EXPECT_EQ(e.mb, 1);
  EXPECT_EQ(e.id_m, machine_);
  EXPECT_EQ(e.id_pw, 3);
  EXPECT_EQ(e.id_po, 3);
  EXPECT_EQ(e.txt1, "Wymieniono pas");
  EXPECT_WRITTEN_BETWEEN(e.timea, before, after);
  EXPECT_EQ(e.timeb, e.timea);
  EXPECT_EQ(e.timee, e.timea);
  EXPECT_EQ(e.hwait + e.hwork + e.hdown, 0);
  EXPECT_EQ(e.barcode, TCode_Ean::Ean13Create(e.id));

  const auto log = History(e.id);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].prx, "M[+]");
  EXPECT_EQ(log[0].name, "ST: Zakończono\rTA:" + DateTimeToStr(e.timea));
  EXPECT_EQ(log[0].id_user, 3);
  EXPECT_EQ(log[0].typ, 0);
  EXPECT_WRITTEN_BETWEEN(log[0].czas, before, after);
}

TEST_F(EventCommandsTest, FailureMovesThroughItsStatesWithSpansAtTheEnd) {
  Ev(R"({"q0":0,"q10":4,"q11":4,"q12":0,"q20":"Awaria pompy"})");
  const int id = IdByName("Awaria pompy");
  EvRow e = Event(id);
  EXPECT_EQ(e.mode, 4);
  EXPECT_EQ(e.gorder, 5);
  EXPECT_EQ(e.ok, 0);
  EXPECT_EQ(e.timeb, 0);
  EXPECT_EQ(e.timee, 0);

  // To diagnosis: time B stamped, still open, no spans; booked to the stored responsible user.
  const double before = Now();
  Ev(R"({"q0":)" + std::to_string(id) + R"(,"q10":5,"q11":4,"q12":2,"q20":"Awaria pompy","q21":"opis"})");
  const double after = Now();
  e = Event(id);
  EXPECT_EQ(e.state, 2);
  EXPECT_EQ(e.gorder, 5);
  EXPECT_EQ(e.ok, 0);
  EXPECT_WRITTEN_BETWEEN(e.timeb, before, after);
  EXPECT_EQ(e.timee, 0);
  EXPECT_EQ(e.hwait + e.hwork + e.hdown, 0);
  EXPECT_EQ(e.id_po, 4);
  EXPECT_EQ(e.txt1, "opis");
  const double timeb = e.timeb;

  // A later state never moves time B.
  Ev(R"({"q0":)" + std::to_string(id) + R"(,"q10":5,"q11":4,"q12":8,"q20":"Awaria pompy"})");
  e = Event(id);
  EXPECT_EQ(e.state, 8);
  EXPECT_EQ(e.ok, 1);
  EXPECT_EQ(e.gorder, 40);
  EXPECT_EQ(e.timeb, timeb);
  EXPECT_GE(e.timee, e.timeb);
  EXPECT_EQ(e.txt1, "");  // every call writes the description it sends
  EXPECT_EQ(e.hwait, SpanHours(e.timea, e.timeb));
  EXPECT_EQ(e.hwork, SpanHours(e.timeb, e.timee));
  EXPECT_EQ(e.hdown, SpanHours(e.timea, e.timee));

  const auto log = History(id);
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].prx, "M[+]");
  EXPECT_EQ(log[0].name, "ST: Zgłoszono\rTA:" + DateTimeToStr(e.timea));
  EXPECT_EQ(log[1].prx, "M[E]");
  EXPECT_EQ(log[1].name, "ST: Zgłoszono  ->  Diagnostyka / Naprawa\r");
  EXPECT_EQ(log[1].id_user, 4);
  EXPECT_EQ(log[2].name, "ST: Diagnostyka / Naprawa  ->  Zakończono\r");
}

TEST_F(EventCommandsTest, JobAndTitleChanges) {
  Ev(R"({"q0":0,"q10":2,"q11":1,"q12":1,"q20":"Smarowanie osi"})");
  const int id = IdByName("Smarowanie osi");
  EvRow e = Event(id);
  EXPECT_EQ(e.gorder, 10);
  EXPECT_NE(e.timeb, 0);  // state 1 is past the start

  // The title alone: one title piece, marker M[E].
  Ev(R"({"q0":)" + std::to_string(id) + R"(,"q11":1,"q12":1,"q20":"Smarowanie osi X"})");
  // Into the job's final state and, by q11, into mode 5: marker M[+FN].
  Ev(R"({"q0":)" + std::to_string(id) + R"(,"q11":5,"q12":3,"q20":"Smarowanie osi X"})");
  e = Event(id);
  EXPECT_EQ(e.mode, 5);
  EXPECT_EQ(e.ok, 1);
  EXPECT_EQ(e.gorder, 45);
  EXPECT_NE(e.timee, 0);
  EXPECT_EQ(e.hwork, SpanHours(e.timeb, e.timee));

  const auto log = History(id);
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].name, "ST: Przygotowanie\rTA:" + DateTimeToStr(e.timea));
  EXPECT_EQ(log[1].prx, "M[E]");
  EXPECT_EQ(log[1].name, "NN: \"Smarowanie osi\" -> \"Smarowanie osi X\"\r");
  EXPECT_EQ(log[2].prx, "M[+FN]");
  EXPECT_EQ(log[2].name, "ST: Przygotowanie  ->  Zakończono\r");
}

TEST_F(EventCommandsTest, RequestsAreCreatedAndConverted) {
  const double before = Now();
  Ev(R"({"q0":0,"q10":5,"q11":3,"q12":4,"q13":257,"q14":-1,"q15":3,"q16":"Pilne","q17":)" +
     std::to_string(machine_) + R"(,"q20":"Hałas łożyska","q21":"Słychać stuki"})");
  const double after = Now();
  const int id = IdByName("Hałas łożyska");
  EvRow e = Event(id);
  EXPECT_EQ(e.mode, 3);
  EXPECT_EQ(e.state, 0);
  EXPECT_EQ(e.ok, 0);
  EXPECT_EQ(e.gorder, 0);
  EXPECT_EQ(e.ex, 1);      // low 8 bits of 257
  EXPECT_EQ(e.ex_pw, 255);  // low 8 bits of -1
  EXPECT_EQ(e.ex_pr, 3);
  EXPECT_EQ(e.ex_pp, "Pilne");
  EXPECT_EQ(e.ex_idp, 5);
  EXPECT_EQ(e.id_pw, 5);
  EXPECT_EQ(e.id_po, 5);
  EXPECT_EQ(e.txt1, "Słychać stuki");
  EXPECT_EQ(e.txt3, "Słychać stuki");
  EXPECT_WRITTEN_BETWEEN(e.ex_time, before, after);
  EXPECT_EQ(e.barcode, TCode_Ean::Ean13Create(id));
  EXPECT_TRUE(History(id).empty());

  // Into a failure in state 0 with its title unchanged: nothing to describe, no entry.
  Ev(R"({"q0":)" + std::to_string(id) + R"(,"q1":0,"q10":2,"q11":3,"q12":0,"q20":"Hałas łożyska"})");
  e = Event(id);
  EXPECT_EQ(e.mode, 0);
  EXPECT_EQ(e.gorder, 5);
  EXPECT_EQ(e.id_po, 2);
  EXPECT_EQ(e.txt3, "Słychać stuki");
  EXPECT_TRUE(History(id).empty());

  // A second request turned into a finished job: closed by the job's rule, but time E waits for
  // state 8; the entry is booked to the acting user.
  Ev(R"({"q0":0,"q10":5,"q11":3,"q20":"Wymiana filtra"})");
  const int id2 = IdByName("Wymiana filtra");
  Ev(R"({"q0":)" + std::to_string(id2) + R"(,"q1":1,"q10":6,"q11":3,"q12":3,"q20":"Wymiana filtra"})");
  e = Event(id2);
  EXPECT_EQ(e.mode, 1);
  EXPECT_EQ(e.ok, 1);
  EXPECT_EQ(e.gorder, 45);
  EXPECT_NE(e.timeb, 0);
  EXPECT_EQ(e.timee, 0);
  const auto log = History(id2);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].prx, "M[+FN]");
  EXPECT_EQ(log[0].name, "ST: Zgłoszono  ->  Zakończono\r");
  EXPECT_EQ(log[0].id_user, 6);
}

TEST_F(EventCommandsTest, ModeTwoEventsOpenAndClose) {
  Ev(R"({"q0":0,"q10":1,"q11":2,"q12":5,"q20":"Notatka"})");
  const int id = IdByName("Notatka");
  EvRow e = Event(id);
  EXPECT_EQ(e.mode, 2);
  EXPECT_EQ(e.state, 0);  // q12 is not used for a new one
  EXPECT_EQ(e.ok, 0);
  EXPECT_EQ(e.gorder, 0);
  EXPECT_EQ(e.timeb, 0);

  Ev(R"({"q0":)" + std::to_string(id) + R"(,"q11":2,"q12":1,"q20":"Notatka gotowa"})");
  e = Event(id);
  EXPECT_EQ(e.state, 1);
  EXPECT_EQ(e.ok, 1);
  EXPECT_EQ(e.gorder, 0);
  EXPECT_EQ(e.timeb, 0);
  EXPECT_TRUE(History(id).empty());
}

TEST_F(EventCommandsTest, CallsThatWriteNothing) {
  const int events = Count("EV"), entries = Count("EV_LOG");
  Ev(R"({"q0":0,"q11":6,"q12":1,"q20":"Nic"})");  // no case for a new event of mode 6
  Ev(R"({"q0":0,"q11":-1,"q20":"Nic"})");
  EXPECT_EQ(Count("EV"), events);
  EXPECT_EQ(Count("EV_LOG"), entries);

  // A key that names no event: 404 for every change case, and for the inspection command.
  const std::string missing = "999999";
  for (int mode : {3, 0, 4, 1, 5, 2}) {
    const HttpReply reply = Call("ev_command", R"({"q0":)" + missing + R"(,"q11":)" + std::to_string(mode) +
                                                   R"(,"q12":8,"q20":"Nowy tytuł"})");
    EXPECT_EQ(reply.status, 404) << mode;
    EXPECT_FALSE(reply.body.empty());
    EXPECT_EQ(reply.Header("Content-Type"), "text/plain; charset=utf-8");
  }
  EXPECT_EQ(Call("insp_command", R"({"q0":)" + missing + R"(,"q1":"ok","q3":2})").status, 404);
  EXPECT_EQ(Count("EV"), events);
  EXPECT_EQ(Count("EV_LOG"), entries);

  EXPECT_EQ(Call("ev_command", "not json").status, 400);
  EXPECT_EQ(Call("insp_command", "").status, 400);
}

TEST_F(EventCommandsTest, AFailingStatementLeavesNothingBehind) {
  const int events = Count("EV"), entries = Count("EV_LOG");
  // The history entry is the last statement of a new failure; it fails, and the event row and
  // its barcode written before it go as well.
  const HttpReply created = Call("ev_command", R"({"q0":0,"q10":3,"q11":0,"q12":0,"q20":"REFUSE-LOG"})");
  EXPECT_EQ(created.status, 500);
  EXPECT_NE(created.body.find("history refused by the test"), std::string::npos) << created.body;
  EXPECT_EQ(Count("EV"), events);
  EXPECT_EQ(Count("EV_LOG"), entries);

  // A change whose entry fails leaves the event as it was.
  Ev(R"({"q0":0,"q10":3,"q11":0,"q12":0,"q20":"Przeciek"})");
  const int id = IdByName("Przeciek");
  const EvRow before = Event(id);
  const HttpReply changed = Call("ev_command", R"({"q0":)" + std::to_string(id) +
                                                  R"(,"q11":0,"q12":8,"q20":"REFUSE-LOG"})");
  EXPECT_EQ(changed.status, 500);
  const EvRow after = Event(id);
  EXPECT_EQ(after.state, before.state);
  EXPECT_EQ(after.name, "Przeciek");
  EXPECT_EQ(after.timeb, 0);
  EXPECT_EQ(History(id).size(), 1u);
}

TEST_F(EventCommandsTest, ANewEventNeverTouchesARowItDidNotWrite) {
  // Another program's row with a key above the identity generator's: the largest key in the
  // table, yet not the row that the next insert writes.
  auto db = plant_->ConnectMain();
  const int foreign = InsertRow(*db, "EV", {{"id", 900000}, {"name", "Obcy wpis"}, {"mode", 0}});
  db.reset();
  ASSERT_EQ(foreign, 900000);
  Ev(R"({"q0":0,"q10":3,"q11":0,"q12":0,"q20":"Po obcym wpisie"})");
  const EvRow mine = Event(IdByName("Po obcym wpisie"));
  EXPECT_LT(mine.id, foreign);
  EXPECT_EQ(mine.barcode, TCode_Ean::Ean13Create(mine.id));
  EXPECT_EQ(History(mine.id).size(), 1u);
  EXPECT_EQ(Event(foreign).barcode, "");
  EXPECT_TRUE(History(foreign).empty());
}

TEST_F(EventCommandsTest, InspectionsAreCompletedAndRepeated) {
  const double due = Today() - 2 + 8.0 / 24;
  auto db = plant_->ConnectMain();
  struct Inspection {
    const char* name;
    int p_cm, p_count;
    int next_instances;
  };
  const Inspection cases[] = {
      {"Przegląd miesięczny", 1, 30, 1},
      {"Przegląd jednorazowy", 0, 30, 0},
      {"Przegląd bez okresu", 1, 0, 0},
  };
  for (const Inspection& c : cases) {
    InsertRow(*db, "EV", {{"mode", 6}, {"name", c.name}, {"txt1", "Sprawdzić"}, {"id_m", machine_},
                          {"timea", SqlTime{due}}, {"state", 0}, {"gorder", 30}, {"p_cm", c.p_cm},
                          {"p_count", c.p_count}, {"p_idi", 7}, {"id_po", 9}, {"id_pw", 9}});
  }
  db.reset();

  for (const Inspection& c : cases) {
    const int id = IdByName(c.name);
    const int events = Count("EV"), entries = Count("EV_LOG");
    const HttpReply reply = Call("insp_command", R"({"q0":)" + std::to_string(id) +
                                                     R"(,"q1":"Wynik 1","q2":"Wynik 2","q3":3})");
    EXPECT_EQ(reply.status, 200) << c.name;
    EXPECT_EQ(reply.body, "");
    EXPECT_EQ(Count("EV"), events + c.next_instances) << c.name;
    EXPECT_EQ(Count("EV_LOG"), entries) << c.name;

    const EvRow done = Event(id);
    EXPECT_EQ(done.p_status, 2);
    EXPECT_EQ(done.ok, 1);
    EXPECT_EQ(done.gorder, 50);
    EXPECT_EQ(done.timee, Today());
    EXPECT_NEAR(done.timea, due, kSecond);
    EXPECT_EQ(done.txt3, "Wynik 1");
    EXPECT_EQ(done.txt2, "Wynik 2");
    EXPECT_EQ(done.id_po, 3);
    EXPECT_EQ(done.id_pw, 3);
    EXPECT_EQ(done.mode, 6);
  }

  // The next instance of the repeating one: due 30 days after today, open, without the results.
  std::vector<int> next;
  Read("select id from EV where name = ? and p_status = 0 order by id", {"Przegląd miesięczny"},
       [&](db::Query& q) { next.push_back(q.Fields(0).AsInteger()); });
  ASSERT_EQ(next.size(), 1u);
  const EvRow n = Event(next[0]);
  EXPECT_EQ(n.mode, 6);
  EXPECT_EQ(n.gorder, 30);
  EXPECT_EQ(n.ok, 0);
  EXPECT_EQ(n.timea, Today() + 30);
  EXPECT_EQ(n.timee, 0);
  EXPECT_EQ(n.txt1, "Sprawdzić");
  EXPECT_EQ(n.txt2, "");
  EXPECT_EQ(n.txt3, "");
  EXPECT_EQ(n.id_po, 0);
  EXPECT_EQ(n.id_pw, 0);
  EXPECT_EQ(n.id_m, machine_);
  EXPECT_EQ(n.p_cm, 1);
  EXPECT_EQ(n.p_count, 30);
  EXPECT_EQ(n.p_idi, 7);
  EXPECT_EQ(n.barcode, TCode_Ean::Ean13Create(n.id));

  // Completing the same inspection again (a repeated request, a second device) is answered as
  // the first completion was, and changes nothing: its results and its one next instance stand.
  const int first = IdByName("Przegląd miesięczny");
  const int events = Count("EV"), entries = Count("EV_LOG");
  const HttpReply again = Call("insp_command", R"({"q0":)" + std::to_string(first) + R"(,"q1":"Inny","q3":4})");
  EXPECT_EQ(again.status, 200);
  EXPECT_EQ(again.body, "");
  EXPECT_EQ(Count("EV"), events);
  EXPECT_EQ(Count("EV_LOG"), entries);
  EXPECT_EQ(Event(first).txt3, "Wynik 1");
  EXPECT_EQ(Event(first).id_po, 3);
}

// What a write brings must be one JSON object, with no control character in its texts but tab, LF
// and CR: anything else is refused whole, for every command that writes.
TEST_F(EventCommandsTest, UnsoundArgumentsOfAWriteAnswer400AndStoreNothing) {
  auto db = plant_->ConnectMain();
  const int inspection = InsertRow(*db, "EV", {{"mode", 6}, {"name", "Przegląd nietknięty"}, {"p_cm", 1},
                                               {"p_count", 7}, {"p_status", 0}});
  const int event = InsertRow(*db, "EV", {{"mode", 0}, {"name", "Zdarzenie nietknięte"}});
  db.reset();
  const std::string ev = std::to_string(event), insp = std::to_string(inspection);
  const std::string m = std::to_string(machine_);
  const int events = Count("EV"), entries = Count("EV_LOG"), readings = Count("MASZYNY_LICZNIKI");
  const struct {
    const char* command;
    std::string args;
  } cases[] = {
      // Not an object: each used to store a blank event (machine 0, user 0, no title).
      {"ev_command", "1"}, {"ev_command", "[]"}, {"ev_command", "null"}, {"ev_command", "true"},
      {"ev_command", "\"x\""}, {"ev_command", R"([{"q0":0,"q11":0,"q20":"W liście"}])"},
      {"insp_command", "[" + insp + "]"}, {"count_command", "5"}, {"update_ppfp", "\"q1\""},
      // A control character in a text.
      {"ev_command", R"({"q0":0,"q10":3,"q11":0,"q17":)" + m + R"(,"q20":"Pion\u000bowy"})"},
      {"ev_command", R"({"q0":)" + ev + R"(,"q11":0,"q12":1,"q20":"Zdarzenie","q21":"a\u0000b"})"},
      {"ev_command", R"({"q0":0,"q10":3,"q11":3,"q16":"\u001f","q20":"Prośba"})"},
      {"insp_command", R"({"q0":)" + insp + R"(,"q1":"ok\u0007","q3":3})"},
      {"update_ppfp", R"({"q0":0,"q1":)" + ev + R"(,"q2":3,"q3":"Nowak\u001b[2J"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args);
    const HttpReply reply = Call(c.command, c.args);
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.body, "");
  }
  EXPECT_EQ(Count("EV"), events);
  EXPECT_EQ(Count("EV_LOG"), entries);
  EXPECT_EQ(Count("MASZYNY_LICZNIKI"), readings);
  EXPECT_EQ(Event(inspection).p_status, 0);
  EXPECT_EQ(Event(event).name, "Zdarzenie nietknięte");

  // Tab, LF and CR are ordinary text, stored as sent.
  Ev(R"({"q0":0,"q10":3,"q11":0,"q12":0,"q17":)" + m + R"(,"q20":"Z\tznakami","q21":"wiersz 1\r\nwiersz 2\n"})");
  const EvRow stored = Event(IdByName("Z\tznakami"));
  EXPECT_EQ(stored.txt1, "wiersz 1\r\nwiersz 2\n");
}

}  // namespace
}  // namespace zentavo
