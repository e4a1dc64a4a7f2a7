// The photo upload end to end: JPEG files and other bodies posted over HTTP to the server running in
// this process, the photo and register rows read back from both databases, and the stored photo
// fetched again through the photo service; on a Firebird server, the commit over both databases cut
// between its phases and settled by the limbo recovery.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/date_time.h"
#include "db/limbo_recovery.h"
#include "demo_plant/demo_plant.h"
#include "events/insert_row.h"
#include "events/plant_schema.h"
#include "support/http_client.h"
#include "support/http_plant.h"
#include "support/http_test_server.h"

namespace zentavo {
namespace {

using test::HttpReply;
using test::TestPlant;
using test::TestServer;

constexpr size_t kLimit = 4000000;
constexpr const char* kRefused = "not JPG or too big size file";
constexpr double kSecond = 1.0 / 86400;

// A small JPEG file made by the encoder.
const std::string& Jpeg() {
  static const std::string jpeg = MakeDemoJpeg(48, 32, 7);
  return jpeg;
}

// Where the start-of-scan marker of `jpeg` begins, and where its segment (the last piece of the
// header) ends.
size_t ScanMarker(const std::string& jpeg) { return jpeg.find("\xFF\xDA"); }
size_t HeaderEnd(const std::string& jpeg) {
  const size_t sos = ScanMarker(jpeg);
  const size_t length = (static_cast<unsigned char>(jpeg[sos + 2]) << 8) | static_cast<unsigned char>(jpeg[sos + 3]);
  return sos + 2 + length;
}

// A JPEG file of exactly `size` bytes: the encoder's file, then bytes after its end marker.
std::string JpegOfSize(size_t size) {
  std::string jpeg = Jpeg();
  jpeg.resize(size, '\0');
  return jpeg;
}

HttpReply Upload(uint16_t port, std::string_view body) {
  return test::Request(port, "POST", "/x/fr_upload", body, "image/jpeg");
}

class PhotoUploadTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    plant_ = new TestPlant;
    for (const auto& db : {plant_->ConnectMain(), plant_->ConnectFoto()})
      db->ExecuteImmediate("create exception upload_refused 'upload refused by the test'");
    test::UsePlant(*plant_);
    server_ = new TestServer;
  }
  static void TearDownTestSuite() {
    delete server_;
    delete plant_;
  }
  void SetUp() override {
    test::UsePlant(*plant_);
    main_ = plant_->ConnectMain();
    foto_ = plant_->ConnectFoto();
  }

  static HttpReply Upload(std::string_view body) { return zentavo::Upload(server_->port(), body); }

  struct PhotoRow {
    bool found = false;
    std::string foto, orgfilename;
    int fsize = 0;
  };
  PhotoRow Photo(int id) {
    db::Transaction tr(*foto_);
    db::Query q(*foto_, tr);
    q.SetSQL("select foto, orgfilename, fsize from FOTOG where id = :id");
    q.ParamByName("id").AsInteger(id);
    q.ExecQuery();
    if (q.Eof()) return {};
    return {true, q.Fields(0).AsBytes(), q.Fields(1).AsString(), q.Fields(2).AsInteger()};
  }

  // The register rows of photo `fid`: "fn|fs" each, joined by ";", and the time of the last.
  std::string Register(int fid, double* czas = nullptr) {
    db::Transaction tr(*main_);
    db::Query q(*main_, tr);
    q.SetSQL("select fn, fs, czas from KP_FR where fid = :fid order by id");
    q.ParamByName("fid").AsInteger(fid);
    q.ExecQuery();
    std::string out;
    for (; !q.Eof(); q.Next()) {
      out += (out.empty() ? "" : ";") + q.Fields(0).AsString() + "|" + q.Fields(1).AsString();
      if (czas) *czas = q.Fields(2).AsDateTime();
    }
    return out;
  }

  // How many rows both tables hold, as "FOTOG/KP_FR".
  std::string Counts() {
    auto count = [](db::Database& db, const char* table) {
      db::Transaction tr(db);
      db::Query q(db, tr);
      q.SetSQL(std::string("select count(*) from ") + table);
      q.ExecQuery();
      return q.Fields(0).AsString();
    };
    return count(*foto_, "FOTOG") + "/" + count(*main_, "KP_FR");
  }

  // The key of an upload answered "FID:<key>"; 0 when the answer is anything else.
  static int Key(const HttpReply& reply) {
    if (reply.status != 200 || reply.body.rfind("FID:", 0) != 0) return 0;
    const std::string digits = reply.body.substr(4);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return 0;
    return std::stoi(digits);
  }

  // Uploads `photo` and checks everything a stored upload leaves; returns its key.
  int ExpectStored(const std::string& photo) {
    const double before = Now();
    const HttpReply reply = Upload(photo);
    const double after = Now();
    const int fid = Key(reply);
    EXPECT_GT(fid, 0) << reply.status << " " << reply.body.substr(0, 200);
    const PhotoRow row = Photo(fid);
    EXPECT_TRUE(row.found);
    EXPECT_TRUE(row.foto == photo) << row.foto.size() << " bytes stored of " << photo.size();
    EXPECT_EQ(row.orgfilename, "FRP");
    EXPECT_EQ(row.fsize, static_cast<int>(photo.size()));
    double czas = 0;
    EXPECT_EQ(Register(fid, &czas), "|0");
    EXPECT_GE(czas, before - kSecond);
    EXPECT_LE(czas, after + kSecond);
    // The photo service hands back exactly the bytes sent.
    const HttpReply fetched = server_->Get("/x/zel_fotobase?idf=" + std::to_string(fid));
    EXPECT_EQ(fetched.status, 200);
    EXPECT_TRUE(fetched.body == photo) << fetched.body.size() << " bytes fetched of " << photo.size();
    return fid;
  }

  static TestPlant* plant_;
  static TestServer* server_;
  std::unique_ptr<db::Database> main_, foto_;
};
TestPlant* PhotoUploadTest::plant_ = nullptr;
TestServer* PhotoUploadTest::server_ = nullptr;

TEST_F(PhotoUploadTest, AJpegWithACompleteHeaderUpToTheLimitIsStored) {
  const std::string& jpeg = Jpeg();
  const struct {
    const char* name;
    std::string body;
  } cases[] = {
      {"a JPEG file", jpeg},
      {"exactly 4,000,000 bytes", JpegOfSize(kLimit)},
      {"image data cut short after a complete header", jpeg.substr(0, HeaderEnd(jpeg) + 10)},
      {"nothing after the header", jpeg.substr(0, HeaderEnd(jpeg))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectStored(c.body);
  }
}

TEST_F(PhotoUploadTest, EveryOtherBodyIsRefusedWithOneTextAndNothingIsWritten) {
  const std::string& jpeg = Jpeg();
  const std::string png("\x89PNG\r\n\x1A\n\0\0\0\x0DIHDR\0\0\0\x10\0\0\0\x10\x08\x02\0\0\0\x90\x91\x68\x36", 33);
  const struct {
    const char* name;
    std::string body;
  } cases[] = {
      {"one byte over 4,000,000", JpegOfSize(kLimit + 1)},
      {"three times 4,000,000 (only the first bytes are held)", JpegOfSize(3 * kLimit)},
      {"a PNG file", png},
      {"a text", "To nie jest zdjęcie."},
      {"an empty body", ""},
      {"the start-of-image marker alone", "\xFF\xD8"},
      {"the header cut before the start of scan", jpeg.substr(0, ScanMarker(jpeg))},
      {"the header cut halfway", jpeg.substr(0, ScanMarker(jpeg) / 2)},
      {"the start-of-scan segment cut short", jpeg.substr(0, HeaderEnd(jpeg) - 2)},
      {"a JPEG file behind one other byte", " " + jpeg},
  };
  const std::string counts = Counts();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const HttpReply reply = Upload(c.body);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, kRefused);
  }
  EXPECT_EQ(Counts(), counts);
  EXPECT_EQ(server_->server().BufferedBytes(), 0u);
}

TEST_F(PhotoUploadTest, UploadsGetIncreasingKeysEachWithItsRegisterRow) {
  const int cmd = server_->counters().cmd;
  const int first = ExpectStored(Jpeg());
  const int second = ExpectStored(MakeDemoJpeg(40, 40, 8));
  EXPECT_GT(second, first);
  EXPECT_EQ(server_->counters().cmd, cmd);  // uploads are not counted as commands
}

TEST_F(PhotoUploadTest, TheKeyIsTheInsertedPhotosNotTheLargestInTheTable) {
  // Another program stored a photo under a key of its own choosing, above the generator's.
  const std::string foreign = "not ours";
  const int high = 900000;
  InsertRow(*foto_, "FOTOG", {{"id", high}, {"foto", SqlBlob{foreign}}, {"orgfilename", "x.jpg"}});
  const int fid = ExpectStored(Jpeg());
  EXPECT_NE(fid, high);
  EXPECT_EQ(Register(high), "");
  EXPECT_EQ(Photo(high).foto, foreign);
}

// A failure in either database, at the insert or only when the transaction commits, answers 500
// with the database's message and leaves neither the photo nor its register row.
TEST_F(PhotoUploadTest, AFailureInEitherDatabaseLeavesNothingAndAnswers500) {
  // A commit trigger that refuses the transactions that inserted into the table.
  auto refuse_commit_after_insert = [](const char* table) {
    return std::vector<std::string>{
        std::string("create trigger mark_insert for ") + table +
            " after insert as declare r integer; begin r = rdb$set_context('USER_TRANSACTION', 'refuse', '1'); end",
        "create trigger refuse_commit on transaction commit as begin"
        " if (rdb$get_context('USER_TRANSACTION', 'refuse') is not null) then exception upload_refused; end"};
  };
  const struct {
    const char* name;
    bool in_foto;
    std::vector<std::string> create, drop;
  } cases[] = {
      {"photo insert refused", true,
       {"create trigger refuse for FOTOG before insert as begin exception upload_refused; end"},
       {"drop trigger refuse"}},
      {"register insert refused", false,
       {"create trigger refuse for KP_FR before insert as begin exception upload_refused; end"},
       {"drop trigger refuse"}},
      {"photo database refuses the commit", true, refuse_commit_after_insert("FOTOG"),
       {"drop trigger refuse_commit", "drop trigger mark_insert"}},
      {"main database refuses the commit", false, refuse_commit_after_insert("KP_FR"),
       {"drop trigger refuse_commit", "drop trigger mark_insert"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    db::Database& db = c.in_foto ? *foto_ : *main_;
    const std::string counts = Counts();
    for (const std::string& ddl : c.create) db.ExecuteImmediate(ddl);
    const HttpReply reply = Upload(Jpeg());
    for (const std::string& ddl : c.drop) db.ExecuteImmediate(ddl);
    EXPECT_EQ(reply.status, 500);
    EXPECT_NE(reply.body.find("upload refused by the test"), std::string::npos) << reply.body;
    EXPECT_EQ(Counts(), counts);
  }
  // Nothing stayed locked or in doubt: the next upload goes through.
  ExpectStored(Jpeg());
}

// The upload on a Firebird server whose connection to one of the two databases is cut between the
// phases of the commit (the database shut down under it and brought back at once): whatever the
// answer, after one pass of the limbo recovery every photo has its register row and every register
// row its photo, and nothing stays in limbo.
class PhotoUploadServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* host = std::getenv("ZEN_FB_SERVER");
    const char* password = std::getenv("ZEN_FB_PASSWORD");
    if (!host || !password || !*host) GTEST_SKIP() << "no Firebird server in this run";
    std::filesystem::permissions(dir_.path(), std::filesystem::perms::all);  // the server's user
    password_ = password;
    params_ = {"SYSDBA", password, "UTF8"};
    prefix_ = std::string(host) + ":" + dir_.path().string() + "/";
    CreatePlantDatabases(prefix_, false, params_);
    test::UsePlantFolder(prefix_, params_);
    server_ = std::make_unique<TestServer>();
  }
  void TearDown() override { db::Transaction::SetCommitStepHook({}); }

  std::string Name(const char* file) const { return prefix_ + file; }

  std::unique_ptr<db::Database> Connect(const char* file) const {
    auto db = std::make_unique<db::Database>(params_);
    db->SetDatabaseName(Name(file));
    db->Connect();
    return db;
  }

  // The keys of `column` in `table`, in order.
  std::vector<int> Keys(const char* file, const std::string& table, const std::string& column) const {
    auto db = Connect(file);
    db::Transaction tr(*db);
    db::Query q(*db, tr);
    q.SetSQL("select " + column + " from " + table + " order by 1");
    std::vector<int> keys;
    for (q.ExecQuery(); !q.Eof(); q.Next()) keys.push_back(q.Fields(0).AsInteger());
    return keys;
  }

  void Gfix(const std::string& args, const char* file) {
    const std::string command = "gfix -user SYSDBA -password '" + password_ + "' " + args + " " + Name(file) + " 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
  }

  test::TempDir dir_;
  std::string password_, prefix_;
  db::ConnectParams params_;
  std::unique_ptr<TestServer> server_;
};

TEST_F(PhotoUploadServerTest, ACutBetweenThePhasesLeavesThePhotoAndItsRegisterRowTogether) {
  using Step = db::Transaction::CommitStep;
  const struct {
    const char* name;
    Step step;
    const char* cut;
    int status;     // of the answer
    bool stored;    // the photo and its register row, after the recovery
  } cases[] = {
      {"photo database cut with both prepared", Step::prepared, kFotoDatabaseFile, 500, false},
      {"main database cut with both prepared", Step::prepared, kMainDatabaseFile, 200, true},
      {"photo database cut after the photo's commit", Step::decisive_committed, kFotoDatabaseFile, 200, true},
      {"main database cut after the photo's commit", Step::decisive_committed, kMainDatabaseFile, 200, true},
  };
  db::LimboRecovery recovery({"photo", Name(kFotoDatabaseFile)}, {"main", Name(kMainDatabaseFile)}, params_,
                             "photo commit");
  std::vector<std::string> lines;
  recovery.SetErrorSink([&](const std::string& line) { lines.push_back(line); });
  size_t stored = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    db::Transaction::SetCommitStepHook([&](Step step) {
      if (step != c.step) return;
      Gfix("-shut full -force 0", c.cut);
      Gfix("-online", c.cut);
    });
    const HttpReply reply = Upload(server_->port(), Jpeg());
    db::Transaction::SetCommitStepHook({});
    EXPECT_EQ(reply.status, c.status) << reply.body;
    if (c.status == 200) {
      EXPECT_EQ(reply.body.rfind("FID:", 0), 0u) << reply.body;
    }

    const db::LimboRecovery::Pass pass = recovery.RunPass();
    EXPECT_EQ(pass.error, "");
    EXPECT_EQ(pass.left, 0);
    EXPECT_TRUE(db::ListLimboTransactions(Name(kFotoDatabaseFile), params_).empty());
    EXPECT_TRUE(db::ListLimboTransactions(Name(kMainDatabaseFile), params_).empty());
    stored += c.stored ? 1 : 0;
    const std::vector<int> photos = Keys(kFotoDatabaseFile, "FOTOG", "id");
    EXPECT_EQ(photos.size(), stored);
    EXPECT_EQ(Keys(kMainDatabaseFile, "KP_FR", "fid"), photos);
  }
  // Each recovery said what it did.
  for (const std::string& line : lines) EXPECT_EQ(line.rfind("photo commit recovered: transaction ", 0), 0u) << line;
  EXPECT_EQ(lines.size(), 4u);  // both parts of the first upload, the register part of the second and fourth
  // The server goes on storing uploads.
  EXPECT_EQ(Upload(server_->port(), Jpeg()).status, 200);
  EXPECT_EQ(Keys(kMainDatabaseFile, "KP_FR", "fid"), Keys(kFotoDatabaseFile, "FOTOG", "id"));
}

// A photo sent with an Idempotency-Key whose decisive commit lost its answer: nobody can know yet
// whether it was stored, so the answer says to ask again (503, Retry-After) instead of 500; once
// the recovery has settled the commit, the same request with the same key gets the true outcome,
// here the photo stored now, exactly once.
TEST_F(PhotoUploadServerTest, AKeyedUploadOfUnknownOutcomeIsAskedAgainAndThenToldTheTruth) {
  using Step = db::Transaction::CommitStep;
  const std::string request = "POST /x/fr_upload HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                              "Idempotency-Key: 5b0e2f7c9d1a4e36b8c2d0f1a3e5c7b9\r\nContent-Type: image/jpeg\r\n"
                              "Content-Length: " + std::to_string(Jpeg().size()) + "\r\n\r\n" + Jpeg();
  db::Transaction::SetCommitStepHook([&](Step step) {
    if (step != Step::prepared) return;
    Gfix("-shut full -force 0", kFotoDatabaseFile);
    Gfix("-online", kFotoDatabaseFile);
  });
  const HttpReply unknown = test::SendRaw(server_->port(), request);
  db::Transaction::SetCommitStepHook({});
  EXPECT_EQ(unknown.status, 503) << unknown.body;
  EXPECT_EQ(unknown.Header("Retry-After"), "5");

  db::LimboRecovery recovery({"photo", Name(kFotoDatabaseFile)}, {"main", Name(kMainDatabaseFile)}, params_,
                             "photo commit");
  recovery.SetErrorSink([](const std::string&) {});
  const db::LimboRecovery::Pass pass = recovery.RunPass();
  EXPECT_EQ(pass.rolled_back, 2) << "the photo had not committed: neither had the whole";
  EXPECT_TRUE(Keys(kFotoDatabaseFile, "FOTOG", "id").empty());

  const HttpReply truth = test::SendRaw(server_->port(), request);
  EXPECT_EQ(truth.status, 200) << truth.body;
  ASSERT_EQ(truth.body.rfind("FID:", 0), 0u) << truth.body;
  const HttpReply again = test::SendRaw(server_->port(), request);
  EXPECT_EQ(again.body, truth.body) << "answered as the first time, not stored twice";
  const std::vector<int> photos = Keys(kFotoDatabaseFile, "FOTOG", "id");
  EXPECT_EQ(photos, std::vector<int>{std::stoi(truth.body.substr(4))});
  EXPECT_EQ(Keys(kMainDatabaseFile, "KP_FR", "fid"), photos);
}

}  // namespace
}  // namespace zentavo
