/*
 * Provides two checks that the read commands share: each sets the process-wide database folder to
 * a missing folder, sends a GET for every command and expects either a refusal or a database
 * error.
 */
#include "support/http_read_checks.h"

#include <gtest/gtest.h>

#include "db/zel_db.h"
#include "support/http_client.h"

namespace zentavo::test {

void ExpectUnreadableArgumentsRefused(TestServer& server, const std::string& missing_folder,
                                      std::span<const char* const> commands,
                                      std::initializer_list<const char*> raw_arguments) {
  // The setting is not restored after the call, and each raw text goes into the query as it
  // stands, without encoding.
  ZelDbTool().config.path_SerwerDataBase = missing_folder;
  for (const char* command : commands) {
    for (const char* raw : raw_arguments) {
      const HttpReply reply = server.Get(std::string("/x/") + command + "?" + raw);
      EXPECT_EQ(reply.status, 400) << command << "?" << raw;
      EXPECT_EQ(reply.body, "") << command << "?" << raw;
    }
  }
}

void ExpectMissingDatabaseAnswers500(TestServer& server, const std::string& missing_folder,
                                     std::span<const char* const> commands, std::string_view args) {
  ZelDbTool().config.path_SerwerDataBase = missing_folder;
  for (const char* command : commands) {
    // The JSON is URL-encoded here, so the command can read it and fails only when it opens the
    // database.
    const HttpReply reply = server.Get(std::string("/x/") + command + "?" + UrlEncode(args));
    EXPECT_EQ(reply.status, 500) << command;
    // The message must contain the missing folder followed by ZENTAVO.FDB.
    EXPECT_NE(reply.body.find(missing_folder + "ZENTAVO.FDB"), std::string::npos) << command << ": " << reply.body;
  }
}

}  // namespace zentavo::test
