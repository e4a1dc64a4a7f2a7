// Texts that another program stored with control characters in them (the cleaning of free texts
// keeps U+000B and U+000E-U+001D): every read that shows them still answers JSON that a browser
// can parse, with the characters escaped, not raw.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <string>

#include "events/insert_row.h"
#include "support/http_client.h"
#include "support/http_plant.h"
#include "support/http_test_server.h"

namespace zentavo {
namespace {

TEST(StoredControlCharacters, EveryReadOfTheRowIsJson) {
  test::TestPlant plant;
  const std::string title = "Pion\x0bowy\x1c wyciek\x1d";
  int machine = 0, event = 0;
  {
    auto db = plant.ConnectMain();
    machine = InsertRow(*db, "MASZYNY", {{"symbol", "K\x0e-1"}, {"nazwa", "Kompresor\x1b"}});
    event = InsertRow(*db, "EV", {{"mode", 0}, {"ok", 0}, {"state", 1}, {"id_m", machine}, {"name", title},
                                  {"txt1", "Opis\x0b z\x1f kodami"}, {"timea", SqlTime{45000}}});
    InsertRow(*db, "EV_LOG", {{"id_ev", event}, {"typ", 0}, {"name", "Wpis\x0b\x1c"}, {"czas", SqlTime{45000}}});
  }
  test::UsePlant(plant);
  test::TestServer server;
  const std::string id = std::to_string(event), m = std::to_string(machine);
  const struct {
    const char* command;
    std::string args;
  } reads[] = {
      {"get_crr_ev", "{}"},
      {"get_aev_info", R"({"q1":)" + id + "}"},
      {"get_asset_list", "{}"},
      {"get_machine_page", R"({"id":)" + m + "}"},
      {"get_event_course", R"({"id":)" + id + "}"},
  };
  for (const auto& read : reads) {
    SCOPED_TRACE(read.command);
    const test::HttpReply reply = server.Get("/x/" + std::string(read.command) + "?" + test::UrlEncode(read.args));
    ASSERT_EQ(reply.status, 200) << reply.body;
    for (const char c : reply.body) EXPECT_GE(static_cast<unsigned char>(c), 0x20) << reply.body;
    boost::system::error_code ec;
    boost::json::parse(reply.body, ec);
    EXPECT_FALSE(ec) << ec.message() << ": " << reply.body;
  }
  // The title comes back as stored, its characters escaped.
  const std::string list = server.Get("/x/get_crr_ev?%7B%7D").body;
  EXPECT_NE(list.find(R"("Pion\u000bowy\u001c wyciek\u001d")"), std::string::npos) << list;
}

}  // namespace
}  // namespace zentavo
