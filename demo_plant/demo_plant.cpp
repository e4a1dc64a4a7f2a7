/*
 * Fills a fresh pair of plant databases with a demo installation. It writes dictionaries, machine
 * types, users with rights, and machines with generated photos and meter readings. It then adds
 * events of several modes with history entries, a stored text and two photo uploads. DemoWriter
 * starts one transaction on each database in its constructor, and Run commits both at the end, so
 * a throw part-way leaves nothing committed. The order of Run's steps matters because later steps
 * index the id vectors that earlier steps fill. Times are day numbers with fractions placed
 * relative to `now`, and every random choice comes from one fixed-seed generator.
 */
#include "demo_plant/demo_plant.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <stdexcept>
#include <vector>

#include "common/code_ean.h"
#include "common/date_time.h"
#include "demo_plant/demo_tables.h"
#include "events/event_history.h"
#include "events/event_store.h"
#include "events/insert_row.h"
#include "events/plant_schema.h"

namespace zentavo {

// ---------------------------------------------------------------------------------------------
// The plant

namespace {

using namespace demo_tables;

// The pieces of one EV row; everything not set keeps the schema's default.
struct Event {
  int mode = 0;
  int state = 0;
  bool ok = false;
  int gorder = 0;
  // Day numbers; 0 means unset, and History then falls back to timea or now_.
  double timea = 0, timeb = 0, timee = 0;
  int id_m = 0, id_pw = 0, id_po = 0;
  std::string name, txt1, txt2, txt3;
  int a_waga = 0;
  int p_status = 0, p_cm = 0, p_count = 0, p_idi = 0, p_prior = 0, p_podmiot = 0;
  int ex = 0, ex_idp = 0, ex_pw = 0, ex_pr = 0;
  double ex_time = 0;
  std::string ex_name, ex_pp;
  int fp = 0, fp_idp = 0, pp = 0, pp_idp = 0;
  double fp_time = 0, pp_time = 0;
  std::string fp_name, pp_name;
  bool mb = false;
};

class DemoWriter {
 public:
  DemoWriter(db::Database& main_db, db::Database& foto_db, double now)
      : main_tr_(main_db), foto_tr_(foto_db), log_q_(main_db, main_tr_), now_(now),
        today_(std::floor(now)), rng_(20240611) {
    main_tr_.StartTransaction();
    foto_tr_.StartTransaction();
  }

  void Run() {
    // Dictionaries, Types and Users run before Machines, which reads dept, index, type and user
    // ids. Machines must fill machine_ids_ before any event step, because Machine() takes a modulo
    // by its size. The photo transaction is committed first.
    Dictionaries();
    Types();
    Users();
    Machines();
    Failures();
    Jobs();
    Requests();
    Notes();
    Inspections();
    Plans();
    StoredText();
    Uploads();
    foto_tr_.Commit();
    main_tr_.Commit();
  }

 private:
  // Returns 0..n-1; n must be positive.
  int Pick(int n) { return static_cast<int>(rng_() % static_cast<unsigned>(n)); }
  // A moment `days` from today at the given time of day.
  double At(int days, int hour, int minute = 0) const {
    // For example, At(-1, 14, 30) is today_ - 1 + 870/1440, yesterday at 14:30.
    return today_ + days + (hour * 60 + minute) / 1440.0;
  }
  // The same, moved back to an hour ago when it would lie in the future.
  double PastAt(int days, int hour, int minute = 0) const {
    double t = At(days, hour, minute);
    // If now is 10:00 and At(0, 14) is asked, the result is now_ - 1/24, i.e. 09:00.
    return t > now_ ? now_ - 1.0 / 24 : t;
  }
  std::string UserName(int user) const {
    return std::string(kUsers[user].nazwisko) + " " + kUsers[user].imie;
  }
  // Indices wrap: with 12 active machines, Machine(25) is entry 1.
  int Machine(int i) const { return machine_ids_[static_cast<size_t>(i) % machine_ids_.size()]; }
  int RandomMachine() { return machine_ids_[static_cast<size_t>(Pick(static_cast<int>(machine_ids_.size())))]; }

  void Dictionaries() {
    for (const Dict& d : kDepartments)
      dept_ids_.push_back(InsertRow(main_tr_, "kp_dict", {{"typ", kDictDepartment}, {"kod", d.kod}, {"fraza", d.fraza}}));
    for (const Dict& d : kIndexes)
      index_ids_.push_back(InsertRow(main_tr_, "kp_dict", {{"typ", kDictIndex}, {"kod", d.kod}, {"fraza", d.fraza}}));
    for (const Dict& d : kCauses)
      InsertRow(main_tr_, "kp_dict", {{"typ", kDictCause}, {"kod", d.kod}, {"fraza", d.fraza}});
  }

  void Types() {
    for (const MachineType& t : kTypes)
      type_ids_.push_back(InsertRow(main_tr_, "maszyna_typ", {{"cmode", t.cmode}, {"nazwa", t.nazwa}}));
  }

  void Users() {
    for (const User& u : kUsers) {
      // The rights columns are set by a second statement that builds "u1 = :u1, u2 = :u2, …" up to
      // u30. Each column gets 1 when the rights string has '1' at that position, so the string
      // needs at least 30 characters.
      const int id = InsertRow(main_tr_, "KP_USERS",
                               {{"nazwisko", u.nazwisko}, {"imie", u.imie}, {"pass", u.pass},
                                {"passa", u.passa}, {"uc4", u.uc4}, {"status", u.status},
                                {"profil", u.profil}});
      user_ids_.push_back(id);
      db::Query q(main_tr_.database(), main_tr_);
      std::string set;
      for (int i = 1; i <= 30; ++i) set += (i > 1 ? ", u" : "u") + std::to_string(i) + " = :u" + std::to_string(i);
      q.Add("update KP_USERS set " + set);
      q.Add("where id = :id");
      for (int i = 1; i <= 30; ++i) q.ParamByName("u" + std::to_string(i)).AsInteger(u.rights[i - 1] == '1');
      q.ParamByName("id").AsInteger(id);
      q.ExecQuery();
    }
  }

  int Photo(const std::string& jpeg, const char* file_name) {
    // Goes through the photo transaction; the returned id ends up in fid1 or KP_FR.
    return InsertRow(foto_tr_, "FOTOG", {{"foto", SqlBlob{jpeg}}, {"orgfilename", file_name},
                                         {"fsize", static_cast<int>(jpeg.size())}});
  }

  // Seeds start at 1, so each machine gets its own picture. Every machine is inserted, but only
  // status-0 machines enter machine_ids_ and receive events.
  void Machines() {
    uint32_t seed = 1;
    for (const auto& m : kMachines) {
      const std::string jpeg = MakeDemoJpeg(480, 360, seed++);
      const std::string file_name = std::string(m.symbol) + ".jpg";
      const int fid = Photo(jpeg, file_name.c_str());
      double counter = 0;
      const bool metered = kTypes[m.type].cmode != 0;
      // A metered counter lies in 1000..20999, optionally plus 0.5.
      if (metered) counter = 1000 + Pick(20000) + (Pick(2) ? 0.5 : 0.0);
      const int serial = 100000 + Pick(900000);
      // The register number uses the count of active machines so far plus 100, 200 or 300.
      const int id = InsertRow(
          main_tr_, "MASZYNY",
          {{"nazwa", m.nazwa}, {"symbol", m.symbol}, {"status", m.status}, {"lm", m.lm},
           {"id_w", dept_ids_[m.dept]}, {"id_t", type_ids_[m.type]}, {"counter", counter},
           {"abc", m.abc}, {"fid1", fid},
           {"n_fab", "SN " + std::to_string(serial) + "/" + std::to_string(2008 + Pick(16))},
           {"n_ewid", "ST-" + std::string(kDepartments[m.dept].kod) + "-" + std::to_string(100 + machine_ids_.size() + Pick(3) * 100)},
           {"opis", m.opis}});
      if (m.status == 0) machine_ids_.push_back(id);
      for (int index : m.indexes) InsertRow(main_tr_, "maszyny_i", {{"idm", id}, {"ids", index_ids_[index]}});
      if (metered) Readings(id, counter);
    }
  }

  // A few meter readings over the last weeks, ending at the machine's current reading.
  void Readings(int machine, double counter) {
    // Starts 120..880 below the counter. Weeks 4..1 each add 24..176, and week 0 lands exactly on
    // the counter. ostan carries the previous value, so the first row's ostan is the start value.
    double value = counter - 40 * (3 + Pick(20));
    for (int week = 4; week >= 0; --week) {
      const double previous = value;
      value = week == 0 ? counter : value + 8 * (3 + Pick(20));
      InsertRow(main_tr_, "MASZYNY_LICZNIKI",
                {{"id_m", machine}, {"stan", value}, {"ostan", previous},
                 {"id_p", user_ids_[kMechanic + Pick(3)]}, {"golem", 0},
                 {"czas", SqlTime{PastAt(-7 * week, 7 + Pick(8), Pick(60))}}});
    }
  }

  int Write(const Event& e) {
    // The EV row is inserted first because the barcode is an EAN-13 of the new id, set by a second
    // statement. Then come the history entries. HWAIT, HWORK and HDOWN span timea–timeb,
    // timeb–timee and timea–timee.
    const int id = InsertRow(
        main_tr_, "EV",
        {{"timea", SqlTime{e.timea}}, {"timeb", SqlTime{e.timeb}}, {"timee", SqlTime{e.timee}},
         {"id_m", e.id_m}, {"id_pw", e.id_pw}, {"id_po", e.id_po}, {"gorder", e.gorder},
         {"mode", e.mode}, {"ok", e.ok ? 1 : 0}, {"mb", e.mb ? 1 : 0}, {"name", e.name},
         {"txt1", e.txt1}, {"txt2", e.txt2}, {"txt3", e.txt3},
         {"HWAIT", SpanHours(e.timea, e.timeb)}, {"HWORK", SpanHours(e.timeb, e.timee)},
         {"HDOWN", SpanHours(e.timea, e.timee)}, {"a_waga", e.a_waga}, {"state", e.state},
         {"p_podmiot", e.p_podmiot}, {"p_status", e.p_status}, {"p_cm", e.p_cm},
         {"p_count", e.p_count}, {"p_idi", e.p_idi}, {"p_prior", e.p_prior}, {"ex", e.ex},
         {"EX_TIME", SqlTime{e.ex_time}}, {"EX_IDP", e.ex_idp}, {"ex_name", e.ex_name},
         {"ex_pp", e.ex_pp}, {"ex_pw", e.ex_pw}, {"ex_pr", e.ex_pr}, {"fp", e.fp},
         {"fp_time", SqlTime{e.fp_time}}, {"fp_name", e.fp_name}, {"fp_idp", e.fp_idp},
         {"pp", e.pp}, {"pp_time", SqlTime{e.pp_time}}, {"pp_name", e.pp_name},
         {"pp_idp", e.pp_idp}});
    db::Query q(main_tr_.database(), main_tr_);
    q.Add("update EV set barcode = :code where id = :id");
    q.ParamByName("code").AsString(TCode_Ean::Ean13Create(id));
    q.ParamByName("id").AsInteger(id);
    q.ExecQuery();
    History(id, e);
    return id;
  }

  // History as the event command writes it: the entry of the new event, then one entry per
  // state change (only the start and the end of the work are known here).
  void History(int id, const Event& e) {
    // Only failures (modes 0 and 4) and jobs (modes 1 and 5) get history; the state names come
    // from the matching function.
    const bool failure = e.mode == 0 || e.mode == 4;
    const bool job = e.mode == 1 || e.mode == 5;
    if (!failure && !job) return;
    auto name = [&](int state) { return failure ? FailureStateName(state) : JobStateName(state); };
    const std::string first = DescribeNewEvent(name(0), e.timea);
    WriteEventLog(log_q_, {id, e.timea, e.id_po, 0, first, "M[+]"});
    if (e.state == 0) return;
    // State 8 gives entries 0, then 0→2 at timeb, then 2→8 at timee. State 1 gives only 0→1. State
    // 2 gives only 0→2.
    const int mid = std::min(e.state, 2);  // diagnosis / repair, or work in progress
    const std::string change = DescribeStateChange(name(0), name(mid));
    WriteEventLog(log_q_, {id, e.timeb ? e.timeb : e.timea, e.id_po, 0, change, "M[E]"});
    if (e.state != mid) {
      const std::string last = DescribeStateChange(name(mid), name(e.state));
      // A missing timee is logged at now_.
      WriteEventLog(log_q_, {id, e.timee ? e.timee : now_, e.id_po, 0, last, "M[E]"});
    }
  }

  void Failures() {
    // Closed failures spread over the last forty days, open ones over the last week in every state.
    for (int i = 0; i < 22; ++i) {
      Event e;
      e.mode = i % 5 == 4 ? 4 : 0;
      e.state = 8;
      e.ok = true;
      e.gorder = 40;
      e.timea = PastAt(-(2 + i * 38 / 22), 6 + Pick(14), Pick(60));
      e.timeb = e.timea + (10 + Pick(120)) / 1440.0;
      e.timee = std::min(now_, e.timeb + (30 + Pick(600)) / 1440.0);
      e.id_m = RandomMachine();
      e.id_pw = user_ids_[kOperator];
      e.id_po = user_ids_[kMechanic + Pick(2)];
      e.name = kFailureTitles[Pick(std::size(kFailureTitles))];
      e.txt1 = "Zgłoszenie z produkcji.\nMaszyna zatrzymana do czasu naprawy.";
      e.txt2 = "Usunięto przyczynę, maszyna sprawdzona na biegu jałowym.";
      e.a_waga = Pick(4);
      // Every third failure gets an fp sign-off 0.1 day (2.4 h) after the end, and every fourth a
      // pp sign-off 0.2 day after. i=0 gets both.
      if (i % 3 == 0) {
        e.fp = 1;
        e.fp_idp = user_ids_[kManager];
        e.fp_name = UserName(kManager);
        e.fp_time = e.timee + 0.1;
      }
      if (i % 4 == 0) {
        e.pp = 1;
        e.pp_idp = user_ids_[kPlanner];
        e.pp_name = UserName(kPlanner);
        e.pp_time = e.timee + 0.2;
      }
      Write(e);
    }
    // One open failure per state 0..7, with mode 4 for states 2 and 5, reported 0..5 days back.
    // timeb is set only for states above 0, and timee is never set.
    for (int state = 0; state <= 7; ++state) {
      Event e;
      e.mode = state % 3 == 2 ? 4 : 0;
      e.state = state;
      e.gorder = 5;
      e.timea = PastAt(-(state % 6), 6 + Pick(10), Pick(60));
      if (state > 0) e.timeb = std::min(now_, e.timea + (15 + Pick(90)) / 1440.0);
      e.id_m = Machine(state * 5 + 1);
      e.id_pw = user_ids_[kOperator];
      e.id_po = user_ids_[state % 2 ? kElectrician : kMechanic];
      e.name = kFailureTitles[(state * 7 + 3) % std::size(kFailureTitles)];
      e.txt1 = "Operator zgłosił problem podczas zmiany " + std::to_string(1 + state % 3) + ".";
      e.a_waga = state % 4;
      Write(e);
    }
  }

  void Jobs() {
    for (int i = 0; i < 14; ++i) {
      Event e;
      e.mode = i % 4 == 3 ? 5 : 1;
      // i<8 gives state 3. i=8..11 give states 0, 1, 2, 0, and i=12, 13 give state 2. Only state 3
      // counts as done, with ok set and gorder 45.
      e.state = i < 8 ? 3 : i - 8 < 4 ? (i - 8) % 3 : 2;
      e.ok = e.state == 3;
      e.gorder = e.ok ? 45 : 10;
      // Days back run from 1 to 37.
      e.timea = PastAt(-(1 + i * 39 / 14), 7 + Pick(8), Pick(60));
      if (e.state > 0) e.timeb = e.timea + (60 + Pick(600)) / 1440.0;
      if (e.ok) e.timee = std::min(now_, e.timeb + (60 + Pick(900)) / 1440.0);
      // timeb is capped at now_ after timee was taken from the uncapped value; done jobs already
      // have timee capped.
      if (e.timeb > now_) e.timeb = now_;
      e.id_m = RandomMachine();
      e.id_pw = user_ids_[kPlanner];
      e.id_po = user_ids_[kMechanic + Pick(2)];
      e.name = kJobTitles[i % std::size(kJobTitles)];
      e.txt1 = "Zlecenie działu utrzymania ruchu.";
      Write(e);
    }
  }

  void Requests() {
    // Mode 3 is not a history mode, so these requests get no history entries.
    for (int i = 0; i < static_cast<int>(std::size(kRequestTitles)); ++i) {
      Event e;
      e.mode = 3;
      e.timea = PastAt(-i, 8 + i, 15);
      e.id_m = Machine(i * 7 + 2);
      e.id_pw = user_ids_[kOperator];
      e.id_po = user_ids_[kOperator];
      e.name = kRequestTitles[i];
      e.txt1 = e.name;
      e.txt3 = "Zgłoszono z aplikacji mobilnej.";
      e.ex = 1 + i % 3;
      e.ex_time = e.timea;
      e.ex_idp = user_ids_[kOperator];
      e.ex_pp = "Proszę o kontakt po zakończeniu zmiany.";
      e.ex_pw = i % 2;
      e.ex_pr = i % 3;
      e.mb = true;
      Write(e);
    }
  }

  void Notes() {
    for (int i = 0; i < static_cast<int>(std::size(kNoteTitles)); ++i) {
      Event e;
      e.mode = 2;
      // States alternate 0, 1, and ok follows state 1; each note lies 6 days before the previous
      // one.
      e.state = i % 2;
      e.ok = e.state == 1;
      e.timea = PastAt(-(i * 6), 9 + i, 0);
      e.id_m = Machine(i * 3 + 4);
      e.id_pw = user_ids_[kPlanner];
      e.id_po = user_ids_[kPlanner];
      e.name = kNoteTitles[i];
      e.txt1 = e.name;
      Write(e);
    }
  }

  void Inspections() {
    // Open inspections of every index over the coming week, some repeating, some already overdue;
    // and the completed ones they followed.
    static const int kRepeat[] = {1, 7, 7, 30, 30, 7};
    // kRepeat has six entries, so at most six indexes are read. At is used rather than PastAt, so
    // due times may lie ahead.
    for (size_t i = 0; i < index_ids_.size(); ++i) {
      const int days = static_cast<int>(i) - 2;  // two indexes are overdue
      Event e;
      e.mode = 6;
      e.gorder = 30;
      e.timea = At(days, 6 + static_cast<int>(i), 0);
      e.id_pw = user_ids_[kPlanner];
      e.id_po = user_ids_[kMechanic + static_cast<int>(i) % 3];
      e.name = std::string(kIndexes[i].fraza) + " – grupa " + kIndexes[i].kod;
      e.txt1 = "Sprawdzić:\n- stan osłon i wyłączników awaryjnych\n- poziom oleju\n- szczelność przewodów";
      e.p_idi = index_ids_[i];
      // Every third index (i%3==2) does not repeat, and its p_count is 0.
      e.p_cm = i % 3 != 2;
      e.p_count = e.p_cm ? kRepeat[i] : 0;
      Write(e);
      if (e.p_cm) {
        // The completed copy lies p_count days before the due time. For i=3, due in 1 day with a
        // 30-day repeat, the copy was done 29 days ago. It is written only if it lies in the past.
        Event done = e;
        done.timea = e.timea - e.p_count;
        done.ok = true;
        done.p_status = 2;
        done.gorder = 50;
        done.txt2 = "Bez uwag.";
        done.txt3 = "Wykonał: " + UserName(kMechanic + static_cast<int>(i) % 3);
        if (done.timea < now_) Write(done);
      }
    }
    // A one-off inspection of a single machine later this week.
    Event e;
    e.mode = 6;
    e.timea = At(4, 10, 0);
    e.id_m = Machine(0);
    e.id_pw = user_ids_[kManager];
    e.id_po = user_ids_[kElectrician];
    e.name = "Pomiar rezystancji izolacji";
    e.txt1 = "Pomiary zgodnie z protokołem PE-3.";
    e.p_idi = index_ids_[kElectric];
    Write(e);
  }

  void Plans() {
    // Planned maintenance (mode 7) and planned items (mode 8) over the next forty days, a few
    // overdue ones, one due at midnight today and one given to an outside contractor.
    for (int i = 0; i < 24; ++i) {
      // i*39/24 places items 1..38 days ahead at quarter-hour minutes, and every fourth is mode 8.
      Event e;
      e.mode = i % 4 == 3 ? 8 : 7;
      e.timea = At(1 + i * 39 / 24, 6 + Pick(10), Pick(4) * 15);
      e.id_m = Machine(i * 11 + 5);
      e.id_pw = user_ids_[kPlanner];
      e.id_po = user_ids_[kMechanic + i % 3];
      e.name = e.mode == 7 ? kPlanTitles[i % std::size(kPlanTitles)] : kItemTitles[i % std::size(kItemTitles)];
      e.txt1 = "Wg harmonogramu rocznego.";
      e.p_prior = i % 3;
      Write(e);
    }
    // Due at 09:00 1, 3 and 6 days ago, on machines 4, 12 and 24 after wrapping.
    for (int days : {-1, -3, -6}) {
      Event e;
      e.mode = 7;
      e.timea = At(days, 9);
      e.id_m = Machine(-days * 4);
      e.id_pw = user_ids_[kPlanner];
      e.id_po = user_ids_[kMechanic];
      e.name = "Przegląd okresowy (zaległy)";
      e.p_prior = 2;
      Write(e);
    }
    Event midnight;
    midnight.mode = 7;
    // Exactly 00:00 of today.
    midnight.timea = today_;
    midnight.id_m = Machine(9);
    midnight.id_pw = user_ids_[kPlanner];
    midnight.id_po = user_ids_[kElectrician];
    midnight.name = "Pomiary elektryczne";
    midnight.p_prior = 1;
    Write(midnight);
    Event contractor;
    // No id_po is set; p_podmiot marks the outside party.
    contractor.mode = 7;
    contractor.timea = At(12, 8);
    contractor.id_m = Machine(20);
    contractor.id_pw = user_ids_[kPlanner];
    contractor.name = "Serwis producenta (firma zewnętrzna)";
    contractor.p_podmiot = 1;
    Write(contractor);
  }

  void StoredText() {
    // The memo uses CR LF line breaks.
    InsertRow(main_tr_, "PRIK",
              {{"id", 10},
               {"memo",
                "Zasady zgłaszania awarii\r\n"
                "1. Zatrzymaj maszynę i zabezpiecz miejsce pracy.\r\n"
                "2. Zgłoś awarię w aplikacji, podając maszynę i opis objawów.\r\n"
                "3. Nie usuwaj osłon i nie naprawiaj maszyny samodzielnie.\r\n"
                "4. W sprawach pilnych dzwoń do dyżuru UR: wewn. 215."}});
  }

  // Two photos taken with the mobile application and their register rows.
  void Uploads() {
    // Seeds 100 and 101, 640×480, dated today and yesterday at 11:20.
    for (int i = 0; i < 2; ++i) {
      const std::string jpeg = MakeDemoJpeg(640, 480, 100 + i);
      const int fid = Photo(jpeg, "FRP");
      InsertRow(main_tr_, "KP_FR", {{"fid", fid}, {"czas", SqlTime{PastAt(-i, 11, 20)}}, {"fn", ""}, {"fs", 0}});
    }
  }

  db::Transaction main_tr_;
  db::Transaction foto_tr_;
  db::Query log_q_;
  double now_;
  double today_;
  std::mt19937 rng_;
  std::vector<int> dept_ids_, index_ids_, type_ids_, user_ids_, machine_ids_;
};

}  // namespace

void FillDemoPlant(db::Database& main_db, db::Database& foto_db, double now) {
  // The temporary writer starts both transactions and Run commits them.
  DemoWriter(main_db, foto_db, now).Run();
}

void CreatePlantDatabases(const std::string& dir_or_host_path, bool demo,
                          const db::ConnectParams& params) {
  // fill stays empty unless demo; the lambda reads Now() only when it is called.
  PlantFiller fill;
  if (demo) {
    fill = [](db::Database& main_db, db::Database& foto_db) { FillDemoPlant(main_db, foto_db, Now()); };
  }
  CreatePlantDatabases(dir_or_host_path, params, fill);
}

}  // namespace zentavo
