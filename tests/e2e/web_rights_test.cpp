// [web] rights over real sockets on a demo plant: a write with a session token is refused (403)
// when the token's rights lack the flag of its action, allowed when they hold it, and everything
// is allowed with the setting empty; writes of the mobile protocol (no token) are not checked;
// /web_rights tells the front end what its user may do.
#include <gtest/gtest.h>

#include <string>

#include "common/base64.h"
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

// Every test of this suite shares one plant, one server and the two sessions logged in at suite
// start; each test sets the gate's rights itself, and TearDown sets them back to empty so that no
// test inherits another's setting.
class WebRightsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    plant_ = new TempDir;
    CreatePlantDatabases(plant_->path().string(), true, test::EmbeddedParams());
    test::UsePlantFolder(plant_->path().string() + "/");
    server_ = new TestServer;
    manager_ = Login("1234");      // rights 111111111111111111111111111111
    mechanic_ = Login("mechanik");  // rights 110101000000000000000000000000
  }
  static void TearDownTestSuite() {
    // The gate is a global, so it is emptied before the server goes, leaving later suites in the
    // same process with everything allowed.
    Gatekeeper().Configure({});
    delete server_;
    delete plant_;
  }
  void TearDown() override { Gatekeeper().Configure({}); }

  // Logs in by the Base64 of the user's secret, sent form-encoded, and answers the token the
  // server gave, or an empty string when the reply holds none.
  static std::string Login(const std::string& secret) {
    const HttpReply reply = test::Request(server_->port(), "POST", "/x/web_login",
                                          test::UrlEncode("{\"token\":\"" + Base64Encode(secret) + "\"}"),
                                          "application/x-www-form-urlencoded");
    const size_t at = reply.body.find("\"token\":\"");
    EXPECT_NE(at, std::string::npos) << reply.body;
    // The token is the text between the 9-character marker "token":" and the next quote, so it
    // starts at at + 9.
    return reply.body.substr(at + 9, reply.body.find('"', at + 9) - at - 9);
  }
  // A default GateSettings with only web_rights filled replaces the whole gate configuration, so
  // any other gate setting goes back to its default too.
  static void UseRights(const std::string& setting) {
    GateSettings gate;
    gate.web_rights = setting;
    Gatekeeper().Configure(gate);
  }
  // A request as the front end sends it: Authorization, same origin.
  static HttpReply As(const std::string& token, const std::string& target) {
    std::string raw = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
    if (!token.empty()) raw += "Authorization: Bearer " + token + "\r\n";
    return test::SendRaw(server_->port(), raw + "\r\n");
  }
  static std::string Command(const std::string& name, const std::string& args) {
    return "/x/" + name + "?" + test::UrlEncode(args);
  }

  static TempDir* plant_;
  static TestServer* server_;
  static std::string manager_, mechanic_;
};
TempDir* WebRightsTest::plant_ = nullptr;
TestServer* WebRightsTest::server_ = nullptr;
std::string WebRightsTest::manager_, WebRightsTest::mechanic_;

TEST_F(WebRightsTest, SessionWritesNeedTheFlagOfTheirAction) {
  // The mechanic (user 3) holds flags 1, 2, 4 and 6; the manager (user 1) all thirty.
  const std::string setting = "report:3, change=2 reading:4 acknowledge:5";
  const std::string report_as_3 = Command("ev_command", "{\"q0\":0,\"q10\":3,\"q11\":0,\"q12\":0,\"q17\":4,\"q20\":\"Prawa\"}");
  const std::string report_as_1 = Command("ev_command", "{\"q0\":0,\"q10\":1,\"q11\":0,\"q12\":0,\"q17\":4,\"q20\":\"Prawa\"}");
  const std::string move_as_3 = Command("ev_command", "{\"q0\":1,\"q10\":3,\"q11\":0,\"q12\":2,\"q20\":\"Prawa\"}");
  const std::string reading_as_3 = Command("count_command", "{\"q0\":4,\"q1\":20000,\"q2\":1,\"q3\":3}");
  const std::string ack_as_3 = Command("update_ppfp", "{\"q0\":0,\"q1\":1,\"q2\":3,\"q3\":\"Wiśniewski\"}");
  struct Case {
    const char* why;
    std::string setting;
    std::string token;
    std::string target;
    int status;
  } cases[] = {
      {"flag 3 missing: no report", setting, mechanic_, report_as_3, 403},
      {"flag 2 held: change", setting, mechanic_, move_as_3, 200},
      {"flag 4 held: reading", setting, mechanic_, reading_as_3, 200},
      {"flag 5 missing: no acknowledgement", setting, mechanic_, ack_as_3, 403},
      {"the manager holds every flag", setting, manager_, report_as_1, 200},
      {"an empty setting allows everything", "", mechanic_, report_as_3, 200},
      {"an action the setting does not name is allowed", "inspection:30", mechanic_, report_as_3, 200},
      {"the mobile protocol has no session: not checked", setting, "", report_as_3, 200},
  };
  // The rights are configured afresh before each request, so a case's answer depends only on its
  // own setting.
  for (const Case& c : cases) {
    UseRights(c.setting);
    const HttpReply reply = As(c.token, c.target);
    EXPECT_EQ(reply.status, c.status) << c.why << ": " << reply.body;
  }
}

TEST_F(WebRightsTest, TheFrontEndLearnsWhatItsUserMayDo) {
  UseRights("report:3 change:2 photo:1");
  // All six actions are listed, in this order, even those the setting does not name; with the
  // mechanic's flags 1, 2, 4 and 6, photo:1 and change:2 hold, report:3 does not, and the unnamed
  // ones are true.
  EXPECT_EQ(As(mechanic_, "/x/web_rights?%7B%7D").body,
            "{\"restricted\":true,\"actions\":{\"change\":true,\"acknowledge\":true,\"reading\":true,"
            "\"inspection\":true,\"report\":false,\"photo\":true}}");
  UseRights("");
  const HttpReply open = As(mechanic_, "/x/web_rights?%7B%7D");
  EXPECT_EQ(open.status, 200);
  EXPECT_NE(open.body.find("\"restricted\":false"), std::string::npos) << open.body;
  // The search for ":false" starts at "actions", so the "restricted":false before it is not
  // counted.
  EXPECT_EQ(open.body.find(":false", open.body.find("actions")), std::string::npos) << "every action allowed: " << open.body;
  EXPECT_EQ(As("", "/x/web_rights?%7B%7D").status, 401) << "only a session has rights";
}

TEST(WebRightsSetting, EntriesThatCannotBeReadAreListedAndLeftOut) {
  std::vector<std::string> problems;
  // speed names no action, change:31 is past the thirty flags, photo has no flag and reading=x no
  // number; only report:1 and inspection=30 are kept.
  const WebRights rights = WebRights::Parse("report:1, speed:3, change:31 photo reading=x ,inspection=30", &problems);
  EXPECT_EQ(problems, (std::vector<std::string>{"speed:3", "change:31", "photo", "reading=x"}));
  EXPECT_TRUE(rights.Restricted());
  // A rights string of one '1' holds flag 1 and nothing beyond it, so an action needing flag 30 is
  // refused.
  const std::string only_first(1, '1');
  EXPECT_TRUE(rights.Allows(0, only_first));
  EXPECT_FALSE(rights.Allows(3, only_first)) << "inspection needs flag 30";
  EXPECT_TRUE(rights.Allows(1, "")) << "change: its entry was left out";
  // With no entries nothing is restricted.
  EXPECT_FALSE(WebRights::Parse("").Restricted());
}

}  // namespace
}  // namespace zentavo
