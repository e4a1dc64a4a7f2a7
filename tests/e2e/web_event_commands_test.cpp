// The web front end's event commands over real sockets on a demo plant: a report answers its new
// key; a state move or an edit that names what the user saw is refused with 409 and the stored
// event when someone changed it in between, and writes nothing; a state move leaves the texts byte
// for byte as stored; a photo, its register row and its line in the description are stored
// together or not at all.
#include <gtest/gtest.h>

#include <string>

#include "common/base64.h"
#include "demo_plant/demo_plant.h"
#include "events/plant_schema.h"
#include "server/request_gate.h"
#include "support/db_temp.h"
#include "support/http_client.h"
#include "support/http_plant.h"
#include "support/http_test_server.h"

namespace zentavo {
namespace {

using test::HttpReply;
using test::TempDir;
using test::TestServer;

class WebEventCommandsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    plant_ = new TempDir;
    CreatePlantDatabases(plant_->path().string(), true, test::EmbeddedParams());
    test::UsePlantFolder(plant_->path().string() + "/");
    Gatekeeper().Configure({});
    server_ = new TestServer;
    const HttpReply login = test::Request(server_->port(), "POST", "/x/web_login",
                                          test::UrlEncode("{\"token\":\"" + Base64Encode("1234") + "\"}"),
                                          "application/x-www-form-urlencoded");
    const size_t at = login.body.find("\"token\":\"");
    ASSERT_NE(at, std::string::npos) << login.body;
    token_ = login.body.substr(at + 9, login.body.find('"', at + 9) - at - 9);  // the manager, user 1
  }
  static void TearDownTestSuite() {
    delete server_;
    delete plant_;
  }

  // A write as the front end sends it: POST, the session's token, the arguments in the address.
  static HttpReply Write(const std::string& command, const std::string& args, const std::string& body = "",
                         const std::string& token = token_) {
    std::string raw = "POST /x/" + command + "?" + test::UrlEncode(args) +
                      " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Length: " +
                      std::to_string(body.size()) + "\r\n";
    if (!body.empty()) raw += "Content-Type: image/jpeg\r\n";
    if (!token.empty()) raw += "Authorization: Bearer " + token + "\r\n";
    return test::SendRaw(server_->port(), raw + "\r\n" + body);
  }

  // A column of a row, as stored.
  static std::string Stored(const char* file, const std::string& sql) {
    db::Database db(test::EmbeddedParams());
    db.SetDatabaseName(plant_->path().string() + "/" + file);
    db.Connect();
    db::Transaction tr(db);
    db::Query q(db, tr);
    q.SetSQL(sql);
    q.ExecQuery();
    return q.Eof() ? "<none>" : q.Fields(0).AsString();
  }
  static std::string Event(int key, const char* column) {
    return Stored(kMainDatabaseFile, std::string("select ") + column + " from EV where id = " + std::to_string(key));
  }
  static std::string Count(const char* file, const char* table) {
    return Stored(file, std::string("select count(*) from ") + table);
  }

  // A new failure on machine 4 with these texts, written as the mobile application writes them.
  static int NewFailure(const std::string& title_json, const std::string& description_json) {
    const HttpReply reply = Write("ev_report", "{\"q10\":1,\"q11\":0,\"q12\":0,\"q17\":4,\"q20\":" + title_json +
                                                   ",\"q21\":" + description_json + "}");
    EXPECT_EQ(reply.status, 200) << reply.body;
    const size_t at = reply.body.find("\"r0\":");
    return at == std::string::npos ? 0 : std::stoi(reply.body.substr(at + 5));
  }

  static TempDir* plant_;
  static TestServer* server_;
  static std::string token_;
};
TempDir* WebEventCommandsTest::plant_ = nullptr;
TestServer* WebEventCommandsTest::server_ = nullptr;
std::string WebEventCommandsTest::token_;

TEST_F(WebEventCommandsTest, AReportAnswersItsNewKey) {
  const int key = NewFailure("\"Wyciek oleju\"", "\"pod prasą\"");
  ASSERT_GT(key, 0);
  EXPECT_EQ(Event(key, "name"), "Wyciek oleju");
  EXPECT_EQ(Event(key, "id_m"), "4");
  EXPECT_EQ(NewFailure("\"Drugi\"", "\"\""), key + 1) << "the key the insert gave, not a guess";
  EXPECT_EQ(Write("ev_report", "{\"q10\":1,\"q11\":9,\"q17\":4,\"q20\":\"x\"}").status, 400) << "a mode that makes nothing";
  EXPECT_EQ(Write("ev_report", "{\"q10\":1,\"q11\":0,\"q17\":4,\"q20\":\"x\"}", "", "").status, 401)
      << "the front end's commands need its session";
}

TEST_F(WebEventCommandsTest, AStateMoveLeavesTheTextsAsStored) {
  // A tab, CRLF and a typed <br>: the answers show them otherwise, the row keeps them.
  const int key = NewFailure("\"Tytuł\\tz tabulatorem\"", "\"linia 1\\r\\nlinia 2 <br> dalej\\t.\"");
  const std::string name = Event(key, "name");
  const std::string txt1 = Event(key, "txt1");
  ASSERT_EQ(txt1, "linia 1\r\nlinia 2 <br> dalej\t.");
  const HttpReply moved = Write("ev_change", "{\"q0\":" + std::to_string(key) + ",\"q10\":1,\"state\":2,\"seen_state\":0}");
  EXPECT_EQ(moved.status, 200) << moved.body;
  EXPECT_EQ(moved.body, "{\"r0\":" + std::to_string(key) + "}");
  EXPECT_EQ(Event(key, "state"), "2");
  EXPECT_EQ(Event(key, "name"), name);
  EXPECT_EQ(Event(key, "txt1"), txt1);
  EXPECT_NE(Event(key, "timeb"), Event(0, "timeb")) << "the move stamps the start of work";
}

TEST_F(WebEventCommandsTest, AChangeMadeMeanwhileIsAnsweredNotOverwritten) {
  const int key = NewFailure("\"Pompa\"", "\"stuka\"");
  const std::string k = std::to_string(key);
  // Another user (here the mobile protocol) moves it and rewrites its description.
  ASSERT_EQ(Write("ev_command", "{\"q0\":" + k + ",\"q10\":1,\"q11\":0,\"q12\":1,\"q20\":\"Pompa\",\"q21\":\"stuka głośno\"}")
                .status,
            200);
  // Members in the order the server's JSON writer gives them.
  const std::string stored = "{\"r21\":\"stuka głośno\",\"r20\":\"Pompa\",\"r12\":1,\"r10\":0,\"r0\":" + k + "}";
  struct Case {
    const char* what;
    std::string args;
    int status;
    std::string body;
  } cases[] = {
      {"a move from the state he saw", "\"state\":2,\"seen_state\":0", 409, stored},
      {"an edit of the description he saw", "\"description\":\"cicho\",\"seen_title\":\"Pompa\",\"seen_description\":\"stuka\"",
       409, stored},
      {"an edit of the title, with a description he saw differently", "\"title\":\"Pompa 2\",\"seen_title\":\"Pompa\",\"seen_description\":\"stuka\"",
       409, stored},
      {"a move from the state now stored", "\"state\":2,\"seen_state\":1", 200, "{\"r0\":" + k + "}"},
      {"an edit of the title as now stored", "\"title\":\"Pompa P2\",\"seen_title\":\"Pompa\",\"seen_description\":\"stuka głośno\"",
       200, "{\"r0\":" + k + "}"},
  };
  for (const Case& c : cases) {
    const HttpReply reply = Write("ev_change", "{\"q0\":" + k + ",\"q10\":1," + c.args + "}");
    EXPECT_EQ(reply.status, c.status) << c.what << ": " << reply.body;
    EXPECT_EQ(reply.body, c.body) << c.what;
  }
  EXPECT_EQ(Event(key, "state"), "2");
  EXPECT_EQ(Event(key, "name"), "Pompa P2");
  EXPECT_EQ(Event(key, "txt1"), "stuka głośno") << "a description not edited is not written";
}

TEST_F(WebEventCommandsTest, ChangesThatDoNotSayWhatTheUserSawAreRefused) {
  const std::string k = std::to_string(NewFailure("\"Taśma\"", "\"\""));
  const struct {
    std::string args;
    int status;
  } cases[] = {
      {"{\"q0\":" + k + ",\"q10\":1}", 400},                                     // nothing to change
      {"{\"q0\":" + k + ",\"q10\":1,\"state\":2}", 400},                         // no seen_state
      {"{\"q0\":" + k + ",\"q10\":1,\"title\":\"x\",\"seen_title\":\"Taśma\"}", 400},  // no seen_description
      {"[1]", 403},  // names no acting user, so not the session's
      {"{\"q0\":999999,\"q10\":1,\"state\":2,\"seen_state\":0}", 404},
      {"{\"q0\":" + k + ",\"q10\":2,\"state\":2,\"seen_state\":0}", 403},  // as another user than the session's
  };
  for (const auto& c : cases) EXPECT_EQ(Write("ev_change", c.args).status, c.status) << c.args;
  EXPECT_EQ(Event(std::stoi(k), "state"), "0");
}

TEST_F(WebEventCommandsTest, APhotoItsRegisterRowAndItsLineAreStoredTogether) {
  const std::string jpeg = MakeDemoJpeg(48, 32, 7);
  const int key = NewFailure("\"Zdjęcia\"", "\"pierwsza\\r\\ndruga\"");
  const std::string k = std::to_string(key);
  const std::string photos = Count(kFotoDatabaseFile, "FOTOG");
  const std::string registered = Count(kMainDatabaseFile, "KP_FR");
  const struct {
    const char* what;
    std::string args;
    std::string body;
    int status;
  } refused[] = {
      {"not a JPEG", "{\"q0\":" + k + ",\"q10\":1}", "not a photo", 400},
      {"no such event", "{\"q0\":999999,\"q10\":1}", jpeg, 404},
  };
  for (const auto& c : refused) {
    EXPECT_EQ(Write("ev_photo", c.args, c.body).status, c.status) << c.what;
    EXPECT_EQ(Count(kFotoDatabaseFile, "FOTOG"), photos) << c.what;
    EXPECT_EQ(Count(kMainDatabaseFile, "KP_FR"), registered) << c.what;
  }

  const HttpReply stored = Write("ev_photo", "{\"q0\":" + k + ",\"q10\":1}", jpeg);
  ASSERT_EQ(stored.status, 200) << stored.body;
  const std::string fid = stored.body.substr(stored.body.find(':') + 1, stored.body.find('}') - stored.body.find(':') - 1);
  EXPECT_EQ(stored.body, "{\"fid\":" + fid + "}");
  EXPECT_EQ(Stored(kFotoDatabaseFile, "select fsize from FOTOG where id = " + fid), std::to_string(jpeg.size()));
  EXPECT_EQ(Stored(kMainDatabaseFile, "select fid from KP_FR where fid = " + fid), fid);
  EXPECT_EQ(Event(key, "txt1"), "pierwsza\r\ndruga\r\nZdjęcie FID:" + fid) << "in the line breaks it already uses";
}

}  // namespace
}  // namespace zentavo
