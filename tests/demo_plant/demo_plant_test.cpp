// The demo plant: what scripts/run-demo shows must be there, placed relative to the day it was made.
#include "demo_plant/demo_plant.h"

#include <gtest/gtest.h>
#include <jpeglib.h>

#include <cmath>
#include <csetjmp>
#include <map>
#include <set>

#include "common/code_ean.h"
#include "common/date_time.h"
#include "events/plant_schema.h"
#include "support/db_temp.h"

namespace zentavo {
namespace {

using test::EmbeddedParams;
using test::TempDir;

struct JpegInfo {
  // ok stays false whenever decoding failed; the sizes are meaningful only when ok is true.
  bool ok = false;
  int width = 0, height = 0;
};

// jpeg_error_mgr is the first member, so the cinfo->err pointer to it can be cast back to the
// whole struct to reach jump.
struct DecodeError {
  jpeg_error_mgr mgr;
  jmp_buf jump;
};

// Replaces libjpeg's default error_exit, which ends the process, with a jump back into Decode.
void OnDecodeError(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<DecodeError*>(cinfo->err)->jump, 1); }

// Decodes the whole picture, as a viewer would.
JpegInfo Decode(const std::string& bytes) {
  // Everything the jump back touches is made before setjmp.
  jpeg_decompress_struct cinfo{};
  DecodeError err{};
  std::vector<unsigned char> row;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = OnDecodeError;
  // setjmp returns nonzero only when OnDecodeError jumps back; the decoder is then destroyed and
  // an empty JpegInfo, with ok false, is returned.
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return {};
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  // TRUE requires an image, so a stream that holds only tables counts as an error.
  jpeg_read_header(&cinfo, TRUE);
  jpeg_start_decompress(&cinfo);
  // Buffer for one scanline: width times components, for example 320 × 3 = 960 bytes for a
  // three-component picture.
  row.resize(static_cast<size_t>(cinfo.output_width) * cinfo.output_components);
  // Every line is read, so damaged data further in fails too, not only a bad header.
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW p = row.data();
    jpeg_read_scanlines(&cinfo, &p, 1);
  }
  jpeg_finish_decompress(&cinfo);
  // The size is read before jpeg_destroy_decompress frees the decoder's state.
  const JpegInfo info{true, static_cast<int>(cinfo.output_width), static_cast<int>(cinfo.output_height)};
  jpeg_destroy_decompress(&cinfo);
  return info;
}

TEST(MakeDemoJpeg, MakesPicturesThatDecode) {
  for (uint32_t seed : {1u, 2u, 77u}) {
    const std::string jpeg = MakeDemoJpeg(320, 200, seed);
    ASSERT_GT(jpeg.size(), 1000u);
    // Each picture must open with the JPEG start-of-image marker followed by the next marker's
    // 0xFF byte.
    EXPECT_EQ(jpeg.substr(0, 3), "\xFF\xD8\xFF");
    const JpegInfo info = Decode(jpeg);
    EXPECT_TRUE(info.ok);
    EXPECT_EQ(info.width, 320);
    EXPECT_EQ(info.height, 200);
  }
  // Different seeds must give different bytes.
  EXPECT_NE(MakeDemoJpeg(64, 64, 1), MakeDemoJpeg(64, 64, 2));
  // A stream that only begins like a JPEG must fail through the jump rather than end the process.
  EXPECT_FALSE(Decode("\xFF\xD8\xFF\xE0 not a picture").ok);
}

class DemoPlantTest : public ::testing::Test {
 protected:
  // The plant is built once for the whole suite. Now() is read before and after the build, so
  // event times can be checked against the span of creation.
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    before_ = Now();
    CreatePlantDatabases(dir_->path().string(), true, EmbeddedParams());
    after_ = Now();
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  // Each test opens its own connections to both files in the shared directory.
  void SetUp() override {
    main_.SetParams(EmbeddedParams());
    main_.SetDatabaseName(*dir_ / kMainDatabaseFile);
    main_.Connect();
    foto_.SetParams(EmbeddedParams());
    foto_.SetDatabaseName(*dir_ / kFotoDatabaseFile);
    foto_.Connect();
  }

  // Runs sql in a transaction of its own and returns the first column of the first row, so sql has
  // to be a single-row count.
  int Count(const std::string& sql) {
    db::Transaction tr(main_);
    db::Query q(main_, tr);
    q.SetSQL(sql);
    q.ExecQuery();
    return q.Fields(0).AsInteger();
  }

  static TempDir* dir_;
  // The moments just before and just after the plant was created, as date-time values.
  static double before_, after_;
  db::Database main_, foto_;
};
TempDir* DemoPlantTest::dir_ = nullptr;
double DemoPlantTest::before_ = 0;
double DemoPlantTest::after_ = 0;

TEST_F(DemoPlantTest, MachinesAreCompleteAndHaveRealPhotos) {
  // Machines with status 0 and lm 0 are counted apart from the rest: at least 35 of them, and at
  // least one machine with a nonzero status and one with a nonzero lm.
  EXPECT_GE(Count("select count(*) from MASZYNY where status = 0 and lm = 0"), 35);
  EXPECT_GE(Count("select count(*) from MASZYNY where status <> 0"), 1);
  EXPECT_GE(Count("select count(*) from MASZYNY where lm <> 0"), 1);
  EXPECT_EQ(Count("select count(*) from MASZYNY m where not exists "
                  "(select 1 from kp_dict d where d.id = m.id_w and d.typ = 1)"), 0)
      << "every machine belongs to a department";
  EXPECT_EQ(Count("select count(*) from MASZYNY m where not exists "
                  "(select 1 from maszyna_typ t where t.id = m.id_t)"), 0);
  // Machines with and without meters; metered ones carry a reading and its history.
  EXPECT_GE(Count("select count(*) from MASZYNY m join maszyna_typ t on t.id = m.id_t where t.cmode <> 0"), 5);
  EXPECT_GE(Count("select count(*) from MASZYNY m join maszyna_typ t on t.id = m.id_t where t.cmode = 0"), 5);
  // Every metered type needs a positive counter.
  EXPECT_EQ(Count("select count(*) from MASZYNY m join maszyna_typ t on t.id = m.id_t "
                  "where t.cmode <> 0 and m.counter <= 0"), 0);
  EXPECT_GT(Count("select count(*) from MASZYNY_LICZNIKI"), 0);

  db::Transaction tr(main_);
  db::Query q(main_, tr);
  q.SetSQL("select id, symbol, nazwa, n_fab, n_ewid, opis, fid1 from MASZYNY");
  // The photo query lives on its own connection to the photo file and is re-run for each machine
  // with a new id.
  db::Transaction ftr(foto_);
  db::Query photo(foto_, ftr);
  photo.SetSQL("select foto, fsize from FOTOG where id = :id");
  std::set<std::string> symbols;
  for (q.ExecQuery(); !q.Eof(); q.Next()) {
    const std::string symbol = q.FieldByName("symbol").AsString();
    // set::insert returns false in second when the symbol is already there.
    EXPECT_TRUE(symbols.insert(symbol).second) << "symbol used twice: " << symbol;
    for (const char* column : {"nazwa", "n_fab", "n_ewid", "opis"})
      EXPECT_FALSE(q.FieldByName(column).AsString().empty()) << symbol << " has no " << column;
    photo.ParamByName("id").AsInteger(q.FieldByName("fid1").AsInteger());
    photo.ExecQuery();
    ASSERT_FALSE(photo.Eof()) << symbol << " has no photo";
    const std::string bytes = photo.FieldByName("foto").AsBytes();
    // The stored size must equal the number of bytes actually held.
    EXPECT_EQ(static_cast<int>(bytes.size()), photo.FieldByName("fsize").AsInteger());
    EXPECT_TRUE(Decode(bytes).ok) << symbol;
  }
}

TEST_F(DemoPlantTest, UsersCanLogInByPinOrPassword) {
  EXPECT_GE(Count("select count(*) from KP_USERS where status = 0 and uc4 <> 0"), 3);
  EXPECT_GE(Count("select count(*) from KP_USERS where status = 0 and uc4 = 0 and pass <> ''"), 1);
  EXPECT_GE(Count("select count(*) from KP_USERS where status <> 0"), 1);
  EXPECT_GE(Count("select count(*) from KP_USERS where u1 = 1 and u30 = 1 and status = 0"), 1);
  // The inner query lists every PIN used more than once, and the outer one counts them, so the
  // count must be zero.
  EXPECT_EQ(Count("select count(*) from (select uc4 from KP_USERS where uc4 <> 0 group by uc4 having count(*) > 1)"), 0)
      << "PINs are unique";
}

TEST_F(DemoPlantTest, EventsOfEveryModeAndStateOverTheLastFortyDays) {
  // Every mode from 0 to 8 has events, failure modes 0 and 4 cover states 0 to 8, and job modes 1
  // and 5 cover states 0 to 3.
  for (int mode = 0; mode <= 8; ++mode)
    EXPECT_GT(Count("select count(*) from EV where mode = " + std::to_string(mode)), 0) << "mode " << mode;
  for (int state = 0; state <= 8; ++state)
    EXPECT_GT(Count("select count(*) from EV where mode in (0, 4) and state = " + std::to_string(state)), 0)
        << "failure state " << state;
  for (int state = 0; state <= 3; ++state)
    EXPECT_GT(Count("select count(*) from EV where mode in (1, 5) and state = " + std::to_string(state)), 0)
        << "job state " << state;

  db::Transaction tr(main_);
  db::Query q(main_, tr);
  q.SetSQL("select * from EV");
  // Date-times are day counts with the time of day as the fraction, so floor gives midnight of the
  // day of creation.
  const double today = std::floor(before_);
  for (q.ExecQuery(); !q.Eof(); q.Next()) {
    const int id = q.FieldByName("id").AsInteger();
    const int mode = q.FieldByName("mode").AsInteger();
    const double a = q.FieldByName("timea").AsDateTime();
    // Each event's barcode is the EAN-13 built from its id.
    EXPECT_EQ(q.FieldByName("barcode").AsString(), TCode_Ean::Ean13Create(id));
    // Modes up to 5 lie in the past, between 41 days before the day of creation and the end of
    // creation, which leaves a day's margin over forty.
    if (mode <= 5) {
      EXPECT_LE(a, after_) << "event " << id << " lies in the future";
      EXPECT_GE(a, today - 41) << "event " << id << " is older than forty days";
      const bool closed = q.FieldByName("ok").AsInteger() != 0;
      const int state = q.FieldByName("state").AsInteger();
      if (mode == 0 || mode == 4) {
        // A failure is closed exactly when it reaches state 8, the highest one.
        EXPECT_EQ(closed, state == 8) << id;
      }
      if (mode == 1 || mode == 5) {
        // A job is closed exactly when it reaches state 3.
        EXPECT_EQ(closed, state == 3) << id;
      }
      if (closed && mode != 2) {
        // For closed events other than mode 2, the times run in the order timea ≤ timeb ≤ timee.
        EXPECT_GE(q.FieldByName("timee").AsDateTime(), q.FieldByName("timeb").AsDateTime()) << id;
        EXPECT_GE(q.FieldByName("timeb").AsDateTime(), a) << id;
      }
    } else if (mode == 7 || mode == 8) {
      // Planned items in modes 7 and 8 lie at most 41 days ahead. Only those whose name contains
      // zaległy may lie before today.
      if (q.FieldByName("name").AsString().find("zaległy") == std::string::npos) {
        EXPECT_GE(a, today) << "planned item " << id;
      }
      EXPECT_LE(a, today + 41) << "planned item " << id;
    }
  }
  // Every failure and job has its history, opened with the "new event" marker.
  EXPECT_EQ(Count("select count(*) from EV e where e.mode in (0, 1, 4, 5) and not exists "
                  "(select 1 from EV_LOG l where l.id_ev = e.id and l.prx = 'M[+]')"), 0);
  // At least one log entry carries the M[E] marker.
  EXPECT_GT(Count("select count(*) from EV_LOG where prx = 'M[E]'"), 0);
}

TEST_F(DemoPlantTest, InspectionsAreDueThisWeekSomeOverdueSomeRepeating) {
  // An open inspection has mode 6, p_status 0 and ok 0. The trailing space lets further conditions
  // be appended.
  const std::string open = "select count(*) from EV where mode = 6 and p_status = 0 and ok = 0 ";
  // In Firebird, adding a number to a timestamp adds days, so + 7 means a week ahead.
  EXPECT_GE(Count(open + "and timea <= current_timestamp + 7"), 4);
  EXPECT_GE(Count(open + "and timea < current_date"), 1) << "an overdue inspection";
  EXPECT_GE(Count(open + "and timea >= current_date"), 1);
  // A repeating inspection has p_cm set to 1 and a positive p_count.
  EXPECT_GE(Count(open + "and p_cm = 1 and p_count > 0"), 1) << "a repeating inspection";
  // At least one inspection is already done, with p_status 2 and ok 1.
  EXPECT_GE(Count("select count(*) from EV where mode = 6 and p_status = 2 and ok = 1"), 1);
  // Each open inspection names an index that has machines.
  EXPECT_EQ(Count(open + "and not exists (select 1 from kp_dict d where d.id = EV.p_idi and d.typ = 2)"), 0);
  // The index also needs at least one machine in maszyny_i.
  EXPECT_EQ(Count(open + "and not exists (select 1 from maszyny_i i where i.ids = EV.p_idi)"), 0);
}

TEST_F(DemoPlantTest, PlannedMaintenanceFillsTheNextFortyDays) {
  EXPECT_GE(Count("select count(*) from EV where mode = 7 and p_status = 0 and p_podmiot = 0 "
                  "and timea > current_timestamp and timea <= current_date + 30"), 5);
  // At least one mode-8 item lies in the future.
  EXPECT_GE(Count("select count(*) from EV where mode = 8 and timea > current_timestamp"), 1);
  EXPECT_GE(Count("select count(*) from EV where mode in (7, 8) and id_m <> 0 and ok = 0 "
                  "and timea >= current_timestamp and timea <= current_timestamp + 30"), 5);
  // At least one planned item is already overdue.
  EXPECT_GE(Count("select count(*) from EV where mode = 7 and p_status = 0 and timea < current_date"), 1);
}

TEST_F(DemoPlantTest, DictionariesStoredTextAndUploads) {
  // Dictionary types 1, 2 and 3 each hold at least four entries.
  EXPECT_GE(Count("select count(*) from kp_dict where typ = 1"), 4);
  EXPECT_GE(Count("select count(*) from kp_dict where typ = 2"), 4);
  EXPECT_GE(Count("select count(*) from kp_dict where typ = 3"), 4);
  // The memo stored under id 10 in PRIK is longer than 20 characters.
  EXPECT_EQ(Count("select count(*) from PRIK where id = 10 and char_length(memo) > 20"), 1);
  // At least one upload is recorded in KP_FR.
  EXPECT_GE(Count("select count(*) from KP_FR"), 1);
}

TEST_F(DemoPlantTest, IndexesHaveStatisticsForTheOptimizer) {
  // Made on empty tables an index has none, and the event lists would scan the whole history.
  EXPECT_EQ(Count("select count(*) from rdb$indices where rdb$relation_name = 'EV' and "
                  "coalesce(rdb$system_flag, 0) = 0 and coalesce(rdb$statistics, 0) = 0"), 0);
}

}  // namespace
}  // namespace zentavo
