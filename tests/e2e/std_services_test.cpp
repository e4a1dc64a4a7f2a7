// The standard services over HTTP with a real client, on a test plant: mobile login by PIN and
// by password, the two dictionary forms, stored photos and the server information with the
// language settings of the program folder.
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <future>
#include <ostream>
#include <mutex>
#include <string>
#include <vector>

#include "common/app_folder.h"
#include "common/base64.h"
#include "common/codepage.h"
#include "db/zel_db.h"
#include "server/login_guard.h"
#include "server/server_identity.h"
#include "server/server_lang.h"
#include "support/http_plant.h"
#include "support/http_test_server.h"

namespace zentavo {
namespace {

using test::HttpReply;
using test::TestPlant;
using test::TestServer;
using test::UrlEncode;

// Every login answer starts with this key, and kPin1 is reported as "p1" by the server
// information; IdentifyServer hands both to the server through SetMobileSettings.
constexpr int32_t kKey = 417;
constexpr int32_t kPin1 = 352;
// Thirty '0' flags, one per right, each granted right turned to '1'; not-found and anonymous
// answers carry it unchanged.
const std::string kNoRights(30, '0');

// "1" at the given 1-based positions of the thirty rights flags.
std::string Rights(std::initializer_list<int> granted) {
  // Positions are 1-based: Rights({1, 3, 30}) sets indices 0, 2 and 29, giving "101" followed by
  // twenty-six '0' and a final '1'.
  std::string flags = kNoRights;
  for (int i : granted) flags[i - 1] = '1';
  return flags;
}

// Answers are compared as whole strings, so the key order key, id, user, uprs, prof and the
// absence of spaces must match the server's output exactly.
std::string LoginAnswer(int id, const std::string& user, const std::string& uprs, int prof) {
  return "{\"key\":" + std::to_string(kKey) + ",\"id\":" + std::to_string(id) + ",\"user\":\"" + user +
         "\",\"uprs\":\"" + uprs + "\",\"prof\":" + std::to_string(prof) + "}";
}
// A secret that matches nobody still gets id 0, a user of one space and prof 1, unlike kAnonymous,
// which has an empty user and no prof at all.
const std::string kNotFound = LoginAnswer(0, " ", kNoRights, 1);
const std::string kAnonymous =
    "{\"key\":" + std::to_string(kKey) + ",\"id\":0,\"user\":\"\",\"uprs\":\"" + kNoRights + "\"}";

// The target of a JSON command: the object percent-encoded as the whole query string.
std::string Command(const std::string& path, const std::string& json) { return path + "?" + UrlEncode(json); }

// The token of a PIN or password, as the application builds it in the machine's code page.
std::string LoginTarget(const std::string& secret) {
  // The secret goes from UTF-8 into the current system code page before Base64, so the token's
  // bytes change whenever SetSystemCodePage changes it.
  return Command("/x/zel_login_a", "{\"token\":\"" + Base64Encode(ToSystemCodePage(secret)) + "\"}");
}

// Sets the server information the way the program does at start.
void IdentifyServer() {
  // ThisServer() is shared by every server in the process, so the suite setup, each
  // ServerInformation case and the lock test all call this before the server answers; host_version
  // and lib_base_id_srv come back as "ver" and "cver" from /x/zel_si.
  ServerIdentity& identity = ThisServer();
  identity.info.host_version = "Zentavo AppServer PID:10.0";
  identity.info.lib_base_id_srv = 23;
  identity.SetMobileSettings({kKey, kPin1});
}

// One test plant for the suite, with users, dictionary entries and photos.
class StdServices : public ::testing::Test {
 protected:
  struct User {
    int id;
    std::string name;
  };

  // The plant is made current before any row is inserted, and the server is started last, once all
  // rows exist; the statics are shared by every test, so tests that point the database elsewhere
  // restore the path themselves.
  static void SetUpTestSuite() {
    plant_ = new TestPlant();
    test::UsePlant(*plant_);
    IdentifyServer();
    // These tests try many wrong secrets on purpose; the throttle has tests of its own.
    LoginGuardSettings lenient;
    // Both limits at 1000 keep the many wrong secrets in LoginByPinAndByPassword from locking
    // anyone out.
    lenient.max_failures = 1000;
    lenient.total_failures = 1000;
    Logins().Configure(lenient);
    // InsertRow returns the new row's id, which the tests put into the expected answers.
    auto main = plant_->ConnectMain();
    auto user = [&](std::initializer_list<SqlColumn> columns) { return InsertRow(*main, "KP_USERS", columns); };
    // uc4 is what "1234" and "01234" match as a PIN, pass and passa are matched regardless of
    // case, and the answers expect prof one above profil (0 gives 1, 2 gives 3, 4 gives 5, none
    // gives 1).
    kowalski_ = user({{"nazwisko", "Kowalski"}, {"imie", "Jan"}, {"pass", "Tajne1"}, {"passa", "ZAPAS"},
                      {"uc4", 1234}, {"profil", 0}, {"u1", 1}, {"u3", 1}, {"u30", 1}});
    // Rights columns holding other values than 1, and NULL, are not granted.
    nowak_ = user({{"nazwisko", "Nowak"}, {"imie", "Anna"}, {"pass", "haslo"}, {"uc4", 0}, {"profil", 2},
                   {"u2", 2}, {"u4", nullptr}, {"u5", 1}, {"u7", -1}, {"u10", 10}});
    // status 1 makes this user inactive, so neither the password nor the PIN 4321 finds him; his
    // id is not needed.
    user({{"nazwisko", "Wiśniewski"}, {"imie", "Piotr"}, {"pass", "nieaktywny"}, {"uc4", 4321}, {"status", 1},
          {"u1", 1}});
    // Six digits, which the cases expect to be looked up as a password.
    zielinska_ = user({{"nazwisko", "Zielińska"}, {"imie", "Ewa"}, {"pass", "123456"}, {"profil", 4}});
    // Five digits, which the cases expect to be taken as a PIN, so this password is never reached.
    user({{"nazwisko", "Lis"}, {"imie", "Adam"}, {"pass", "54321"}});
    // Polish letters in the alternative password check that case is ignored beyond ASCII ("żÓŁW"
    // finds "Żółw").
    zak_ = user({{"nazwisko", "Żak"}, {"imie", "Łucja"}, {"pass", "x1x"}, {"passa", "Żółw"}});

    auto dict = [&](int typ, const char* kod, const char* fraza) {
      return InsertRow(*main, "kp_dict", {{"typ", typ}, {"kod", kod}, {"fraza", fraza}});
    };
    // The quotes, the newline, the backslash and the slash in the code exercise JSON escaping;
    // other_ has type 4 so type 3 lookups must leave it out.
    quoted_ = dict(3, "A1", "Zakład \"Północ\"");
    broken_ = dict(3, "B/2", "linia1\nlinia2\\koniec");
    other_ = dict(4, "X", "inny słownik");

    auto foto = plant_->ConnectFoto();
    // 200000 bytes from (i * 7 + i / 256) & 0xFF, e.g. i = 0 gives 0, i = 1 gives 7, i = 256 gives
    // 1793 & 0xFF = 1; the zero bytes make the body comparison check binary handling.
    for (int i = 0; i < 200000; ++i) photo_ += static_cast<char>((i * 7 + i / 256) & 0xFF);
    photo_id_ = InsertRow(*foto, "FOTOG", {{"foto", SqlBlob{photo_}}, {"orgfilename", "a.jpg"},
                                            {"fsize", static_cast<int>(photo_.size())}});
    server_ = new TestServer();
  }

  // The server goes before the plant it reads, and the login throttle returns to its defaults for
  // later suites.
  static void TearDownTestSuite() {
    delete server_;
    delete plant_;
    Logins().Configure({});
  }

  static HttpReply Get(const std::string& target) { return server_->Get(target); }

  static TestPlant* plant_;
  static TestServer* server_;
  // Row ids returned by InsertRow, filled in by SetUpTestSuite.
  static int kowalski_, nowak_, zielinska_, zak_, quoted_, broken_, other_, photo_id_;
  static std::string photo_;
};

TestPlant* StdServices::plant_ = nullptr;
TestServer* StdServices::server_ = nullptr;
int StdServices::kowalski_, StdServices::nowak_, StdServices::zielinska_, StdServices::zak_;
int StdServices::quoted_, StdServices::broken_, StdServices::other_, StdServices::photo_id_;
std::string StdServices::photo_;

TEST_F(StdServices, LoginByPinAndByPassword) {
  // Rights 1, 3 and 30 come from the columns u1, u3 and u30 set to 1.
  const std::string kowalski = LoginAnswer(kowalski_, "Kowalski Jan", Rights({1, 3, 30}), 1);
  const struct {
    const char* name;
    const char* secret;
    std::string answer;
  } cases[] = {
      {"PIN", "1234", kowalski},
      {"PIN with leading zeros", "01234", kowalski},
      {"password, letter case differs", "tAJNE1", kowalski},
      {"alternative password", "zapas", kowalski},
      {"stored in lower case, sent in upper case", "HASLO", LoginAnswer(nowak_, "Nowak Anna", Rights({5}), 3)},
      {"six digits are a password", "123456", LoginAnswer(zielinska_, "Zielińska Ewa", kNoRights, 5)},
      {"Polish letters in another case", "żÓŁW", LoginAnswer(zak_, "Żak Łucja", kNoRights, 1)},
      {"five digits are always a PIN", "54321", kNotFound},
      {"inactive user by password", "nieaktywny", kNotFound},
      {"inactive user by PIN", "4321", kNotFound},
      {"no PIN is never found by PIN", "0", kNotFound},
      {"no PIN, five zeros", "00000", kNotFound},
      {"part of a password", "Tajne", kNotFound},
      {"unknown password", "nikt", kNotFound},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const HttpReply reply = Get(LoginTarget(c.secret));
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, c.answer);
    // The login answer is JSON, yet the test expects this HTML content type.
    EXPECT_EQ(reply.Header("Content-Type"), "text/html; charset=utf-8");
  }
}

// The first request runs under UTF-8 and must miss; only after the switch do the CP1250 bytes
// decode back to "Żółw".
TEST_F(StdServices, LoginTokenInTheConfiguredCodePage) {
  // A site with Windows devices: the application encodes the password's CP1250 bytes.
  const std::string cp1250_token = Base64Encode(Utf8ToCodePage("Żółw", "CP1250"));
  const std::string target = Command("/x/zel_login_a", "{\"token\":\"" + cp1250_token + "\"}");
  EXPECT_EQ(Get(target).body, kNotFound);  // read as UTF-8 the bytes spell something else

  SetSystemCodePage("CP1250");
  const HttpReply reply = Get(target);
  // The code page goes back to UTF-8 before any check, so the other tests always run with UTF-8.
  SetSystemCodePage("UTF-8");
  EXPECT_EQ(reply.body, LoginAnswer(zak_, "Żak Łucja", kNoRights, 1));
}

// Empty, missing and null tokens all give the anonymous answer; a token whose length is not a
// multiple of four (six characters here) is a 500 with the decoder's message, and JSON that cannot
// be parsed is a 400 with no body.
TEST_F(StdServices, LoginWithoutTokenOrWithBadArguments) {
  const struct {
    const char* name;
    std::string target;
    int status;
    std::string body;
  } cases[] = {
      {"empty token", Command("/x/zel_login_a", "{\"token\":\"\"}"), 200, kAnonymous},
      {"no token", Command("/x/zel_login_a", "{}"), 200, kAnonymous},
      {"null token", Command("/x/zel_login_a", "{\"token\":null}"), 200, kAnonymous},
      {"length not a multiple of four", Command("/x/zel_login_a", "{\"token\":\"MTIzNA\"}"), 500,
       "Base64: Incorrect string format"},
      {"unfinished object", Command("/x/zel_login_a", "{\"token\":"), 400, ""},
      {"no arguments at all", "/x/zel_login_a", 400, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const HttpReply reply = Get(c.target);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.body, c.body);
  }
}

// The database path points at a folder that does not exist only for the two requests and is
// restored before any check.
TEST_F(StdServices, AnonymousLoginNeedsNoDatabase) {
  TZEL_DBTool& tool = ZelDbTool();
  const std::string baza = tool.config.path_SerwerDataBase;
  tool.config.path_SerwerDataBase = plant_->prefix() + "missing/";
  const HttpReply anonymous = Get(Command("/x/zel_login_a", "{\"token\":\"\"}"));
  const HttpReply login = Get(LoginTarget("1234"));
  tool.config.path_SerwerDataBase = baza;

  EXPECT_EQ(anonymous.status, 200);
  EXPECT_EQ(anonymous.body, kAnonymous);
  EXPECT_EQ(login.status, 500);  // a real login does open the database
  EXPECT_NE(login.body.find("missing"), std::string::npos) << login.body;
}

// The table form returns ids as strings and escapes '/' as "\/" and the newline as "\n"; the list
// form returns ids as numbers, keeps '/' and puts the newline in raw, while backslashes are
// doubled in both; keys r2, r1, r0 come in that order.
TEST_F(StdServices, DictionaryInBothForms) {
  const std::string q = std::to_string(quoted_), b = std::to_string(broken_);
  const struct {
    const char* name;
    std::string target;
    std::string body;
  } cases[] = {
      {"table, labelled with the code", Command("/x/zel_getdict", R"({"action":1,"p1":3,"p2":7})"),
       R"({"data":[["[<b>A1<\/b>] Zakład \"Północ\"",")" + q + R"("],["[<b>B\/2<\/b>] linia1\nlinia2\\koniec",")" +
           b + R"("]]})"},
      {"table, phrase only", Command("/x/zel_getdict", R"({"action":0,"p1":3})"),
       R"({"data":[["Zakład \"Północ\"",")" + q + R"("],["linia1\nlinia2\\koniec",")" + b + R"("]]})"},
      {"table, type given as a string", Command("/x/zel_getdict", R"({"action":"1","p1":"4"})"),
       R"({"data":[["[<b>X<\/b>] inny słownik",")" + std::to_string(other_) + R"("]]})"},
      {"table, no entries", Command("/x/zel_getdict", R"({"action":1,"p1":9})"), R"({"data":[]})"},
      {"list", Command("/x/zel_getdict2", R"({"p1":3,"action":1})"),
       R"([{"r2":"A1","r1":"Zakład \"Północ\"","r0":)" + q + R"(},{"r2":"B/2","r1":"linia1)" "\n" R"(linia2\\koniec","r0":)" +
           b + "}]"},
      {"list, no entries", Command("/x/zel_getdict2", R"({"p1":9})"), "[]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const HttpReply reply = Get(c.target);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, c.body);
  }
  // The query decodes to the unfinished object {"p1":, which both forms reject with 400 and an
  // empty body.
  for (const char* path : {"/x/zel_getdict", "/x/zel_getdict2"}) {
    SCOPED_TRACE(path);
    const HttpReply reply = Get(std::string(path) + "?%7B%22p1%22%3A");
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.body, "");
  }
}

// Both forms report 500 with the missing path in the body, rather than an empty list.
TEST_F(StdServices, DictionaryWithoutDatabaseIsAnError) {
  TZEL_DBTool& tool = ZelDbTool();
  const std::string baza = tool.config.path_SerwerDataBase;
  tool.config.path_SerwerDataBase = plant_->prefix() + "missing/";
  const HttpReply table = Get(Command("/x/zel_getdict", R"({"p1":3})"));
  const HttpReply list = Get(Command("/x/zel_getdict2", R"({"p1":3})"));
  tool.config.path_SerwerDataBase = baza;
  for (const HttpReply& reply : {table, list}) {
    EXPECT_EQ(reply.status, 500);
    EXPECT_NE(reply.body.find("missing"), std::string::npos) << reply.body;
  }
}

// Every case expects 200 and image/jpeg; a photo that is absent, an id that is not a number or no
// id at all give an empty body of length 0, and the parameter name is matched in any case.
TEST_F(StdServices, StoredPhotos) {
  const std::string id = std::to_string(photo_id_);
  const struct {
    const char* name;
    std::string target;
    bool photo;
  } cases[] = {
      {"stored photo", "/x/zel_fotobase?idf=" + id, true},
      {"parameter name in another case, among others", "/x/zel_fotobase?a=1&IDF=" + id, true},
      {"no such photo", "/x/zel_fotobase?idf=" + std::to_string(photo_id_ + 1000), false},
      {"not a number", "/x/zel_fotobase?idf=" + id + "x", false},
      {"no id", "/x/zel_fotobase", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const HttpReply reply = Get(c.target);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.Header("Content-Type"), "image/jpeg");
    EXPECT_EQ(reply.Header("Content-Length"), std::to_string(c.photo ? photo_.size() : 0));
    // EXPECT_TRUE on the comparison prints only the size on failure, not 200000 bytes.
    EXPECT_TRUE(reply.body == (c.photo ? photo_ : std::string())) << reply.body.size() << " bytes";
  }
}

TEST_F(StdServices, PhotoThatCannotBeReadIsAnErrorNotAnEmptyPhoto) {
  {
    // The connection lives only in this block, so it is closed before the server reads the photo.
    auto foto = plant_->ConnectFoto();
    foto->ExecuteImmediate("drop table FOTOG");
  }
  const HttpReply reply = Get("/x/zel_fotobase?idf=" + std::to_string(photo_id_));
  EXPECT_EQ(reply.status, 500);
  EXPECT_NE(reply.body.find("FOTOG"), std::string::npos) << reply.body;

  // The lock was given back and the other services carry on.
  EXPECT_EQ(Get(LoginTarget("1234")).status, 200);
}

// A program folder with or without a "slang" folder, and what a server started there sends.
struct ServerInfoCase {
  // name is used by PrintTo and the instantiation for test names, so it must be a valid
  // identifier.
  const char* name;
  const char* slang_ini;  // nullptr: no "slang" folder
  // use and all are the expected "l_use" and "l_all"; prefix, table and summary the expected
  // "l_px", "l_sl" and ServerLangSummary().
  bool use, all;
  std::string prefix, table, summary;
};

// Makes gtest print only the case name instead of the struct's bytes.
void PrintTo(const ServerInfoCase& c, std::ostream* os) { *os << c.name; }

class ServerInformation : public ::testing::TestWithParam<ServerInfoCase> {
 protected:
  void SetUp() override { IdentifyServer(); }
  void TearDown() override {
    // Back to an empty program folder and language settings reloaded from it, so later tests never
    // see the temporary folder.
    SetAppFolder("");
    CServerHTTP_lang().create(AppFolder());
  }
};

TEST_P(ServerInformation, MembersAndBanner) {
  const ServerInfoCase& c = GetParam();
  test::TempDir home;
  if (c.slang_ini) {
    std::filesystem::create_directory(home.path() / "slang");
    test::WriteFile(home.path() / "slang" / "slang.ini", c.slang_ini);
    // Entry 1 is missing from pl.txt, so it stays empty between two '^' in "Start^^Koniec".
    test::WriteFile(home.path() / "slang" / "pl.txt", "[txt]\n0=Start\n2=Koniec\n");
  }
  SetAppFolder(home.path());
  CServerHTTP_lang().create(AppFolder());
  // No database anywhere: the information never touches one.
  ZelDbTool().config.path_SerwerDataBase = home.path().string() + "/nothing/";

  TestServer server;
  const HttpReply reply = server.Get("/x/zel_si");
  EXPECT_EQ(reply.status, 200);
  // With use=0 the prefix is "n.d." and the table is all '^', but with no slang folder both are
  // empty.
  EXPECT_EQ(reply.body, std::string("{\"ver\":\"Zentavo AppServer PID:10.0\",\"l_l\":false,\"l_use\":") +
                            (c.use ? "true" : "false") + ",\"l_all\":" + (c.all ? "true" : "false") +
                            ",\"p3\":0,\"p2\":0,\"p1\":" + std::to_string(kPin1) + ",\"tzone\":0,\"l_sl\":\"" +
                            c.table + "\",\"l_px\":\"" + c.prefix + "\",\"cver\":23}");
  EXPECT_EQ(ServerLangSummary(), c.summary);
}

INSTANTIATE_TEST_SUITE_P(
    LanguageFolders, ServerInformation,
    ::testing::Values(
        ServerInfoCase{"no_folder", nullptr, false, false, "", "", "wyłączone"},
        ServerInfoCase{"use_off", "[lang]\nuse=0\nprefix=PL\nlang_file=pl.txt\n", false, false, "n.d.",
                       std::string(250, '^'), "wyłączone"},
        ServerInfoCase{"use_on", "[lang]\nuse=1\nprefix=PL\nver=3\nlang_file=pl.txt\n", true, false, "PL",
                       "Start^^Koniec" + std::string(248, '^'), "PL  ver:3/14  "},
        ServerInfoCase{"use_on_all", "[lang]\nuse=1\nall=1\nprefix=PL\nver=3\nlang_file=pl.txt\n", true, true,
                       "PL", "Start^^Koniec" + std::string(248, '^'), "PL  ver:3/14   [All]"}),
    [](const auto& info) { return std::string(info.param.name); });

// The /hold command blocks inside its handler until released; /x/zel_si is requested while it is
// blocked, so if the information needed the lock that command holds, this test would hang.
TEST(ServerInformationLock, AnsweredWhileACommandHoldsTheLock) {
  IdentifyServer();
  std::mutex m;
  std::condition_variable cv;
  bool entered = false, release = false;
  TestServer server([&](HttpFront& s) {
    s.AddCommand({"/hold", true, nullptr, [&](const CommandCall&) {
                    HttpResponse response = CommandAnswer();
                    std::unique_lock lock(m);
                    entered = true;
                    cv.notify_all();
                    cv.wait(lock, [&] { return release; });
                    response.body = "held";
                    return response;
                  }});
  });
  // The held request runs on another thread; its future is read only after release, so the handler
  // always finishes first.
  auto held = std::async(std::launch::async, [&] { return server.Get("/x/hold"); });
  {
    std::unique_lock lock(m);
    // Waiting for entered makes sure the command is inside its handler before the information is
    // asked for.
    cv.wait(lock, [&] { return entered; });
  }
  const HttpReply info = server.Get("/x/zel_si");
  {
    std::lock_guard lock(m);
    // release is set under the mutex, so the handler's wait predicate always sees it once
    // notified.
    release = true;
  }
  cv.notify_all();
  EXPECT_EQ(info.status, 200);
  EXPECT_NE(info.body.find("\"cver\":23"), std::string::npos);
  EXPECT_EQ(held.get().body, "held");
}

}  // namespace
}  // namespace zentavo
