// The asset lists end to end: real HTTP requests to the server running in this process, on a small
// plant built for the purpose, with the exact answers compared.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "db/zel_db.h"
#include "events/insert_row.h"
#include "support/http_client.h"
#include "support/http_plant.h"
#include "support/http_read_checks.h"
#include "support/http_test_server.h"

namespace zentavo {
namespace {

using test::HttpReply;
using test::OtherAttachments;
using test::TestPlant;
using test::TestServer;

// One expected row of a list, with id being the key InsertRow returned for that machine.
struct MachineRow {
  int id;
  std::string symbol, nazwa;  // as sent: already converted and escaped
};

// A list of row objects as the JSON writer orders the members (r4, r2, r1, r0).
std::string Rows(const std::vector<MachineRow>& rows, const std::vector<int>& readings = {}) {
  std::string out = "[";
  for (size_t i = 0; i < rows.size(); ++i) {
    if (i) out += ",";
    out += "{";
    // readings is either empty or has an entry for every row, since readings[i] is read unchecked.
    // For example, Rows({B02()}, {12}) gives [{"r4":12,"r2":"Prasa","r1":"B-02","r0":<id>}].
    if (!readings.empty()) out += "\"r4\":" + std::to_string(readings[i]) + ",";
    out += "\"r2\":\"" + rows[i].nazwa + "\",\"r1\":\"" + rows[i].symbol + "\",\"r0\":" +
           std::to_string(rows[i].id) + "}";
  }
  return out + "]";
}

class AssetListsTest : public ::testing::Test {
 public:
  // Sends the JSON, URL-encoded, as the query of GET /x/<command>. It is static so that Expect can
  // call it, and it needs server_ from SetUpTestSuite.
  static HttpReply Call(const std::string& command, std::string_view json) {
    return server_->Get("/x/" + command + "?" + test::UrlEncode(json));
  }

 protected:
  // Builds the plant once for the suite: two departments (typ 1), two inspection indexes (typ 2),
  // a metered type (cmode 1) and a plain type, then nine machines with their index links. The
  // generated ids are kept in static fields for the expected rows.
  static void SetUpTestSuite() {
    plant_ = new TestPlant;
    auto db = plant_->ConnectMain();
    d1_ = InsertRow(*db, "kp_dict", {{"typ", 1}, {"kod", "WA"}, {"fraza", "Wydział A"}});
    d2_ = InsertRow(*db, "kp_dict", {{"typ", 1}, {"kod", "WB"}, {"fraza", "Wydział B"}});
    i1_ = InsertRow(*db, "kp_dict", {{"typ", 2}, {"kod", "PT"}, {"fraza", "Przegląd tygodniowy"}});
    i2_ = InsertRow(*db, "kp_dict", {{"typ", 2}, {"kod", "SM"}, {"fraza", "Smarowanie"}});
    const int metered = InsertRow(*db, "maszyna_typ", {{"cmode", 1}});
    const int plain = InsertRow(*db, "maszyna_typ", {{"cmode", 0}});
    struct M {
      const char* symbol;
      const char* nazwa;
      int status, lm, id_w, id_t;
      SqlValue counter;
      std::vector<int> indexes;
      int* id;
    };
    // Each machine covers one case. E-05 has status 1, F-06 has lm 1, G-07 points at type 999 that
    // has no row, a-08 has a lower-case symbol and a link to index 0, and H-09 has a null counter.
    // The names carry a quote, CR LF and a tab, to test escaping.
    const M machines[] = {
        {"B-02", "Prasa", 0, 0, d1_, metered, 12.5, {i1_}, &b02_},
        {"A-01", "Tokarka \"CNC\"", 0, 0, d1_, plain, 0.0, {i1_, i2_}, &a01_},
        {"C-03", "Frezarka\r\npionowa", 0, 0, d2_, metered, 13.5, {i2_}, &c03_},
        {"D-04", "Spawarka MIG/MAG", 0, 0, d2_, plain, 0.0, {}, &d04_},
        {"E-05", "Wycofana", 1, 0, d1_, metered, 7.0, {i1_}, &e05_},
        {"F-06", "Rezerwa", 0, 1, d1_, metered, 2.5, {i1_}, &f06_},
        {"G-07", "Żuraw bez typu", 0, 0, d1_, 999, 5.0, {}, &g07_},
        {"a-08", "Wiertarka", 0, 0, d2_, plain, 0.0, {i2_, 0}, &a08_},
        {"H-09", "Licznik\tpusty", 0, 0, d2_, metered, nullptr, {}, &h09_},
    };
    for (const M& m : machines) {
      *m.id = InsertRow(*db, "MASZYNY",
                        {{"symbol", m.symbol}, {"nazwa", m.nazwa}, {"status", m.status}, {"lm", m.lm},
                         {"id_w", m.id_w}, {"id_t", m.id_t}, {"counter", m.counter}});
      for (int index : m.indexes) InsertRow(*db, "maszyny_i", {{"idm", *m.id}, {"ids", index}});
    }
    // Closes the setup connection, so it is not among the attachments that the tests count.
    db.reset();
    // Points the server at this plant before it starts. SetUp calls it again before each test, so
    // every test begins on this plant.
    UsePlant(*plant_);
    server_ = new TestServer;
  }
  // The server goes first, since it works on the plant's database.
  static void TearDownTestSuite() {
    delete server_;
    delete plant_;
  }
  void SetUp() override { UsePlant(*plant_); }

  // The JSON argument with the given members (values are whole numbers).
  static std::string Args(std::initializer_list<std::pair<const char*, int>> members) {
    std::string out = "{";
    for (const auto& [name, value] : members) {
      if (out.size() > 1) out += ",";
      out += "\"" + std::string(name) + "\":" + std::to_string(value);
    }
    return out + "}";
  }

  // Each row is shown as it appears in the reply. The quotes of A01 become \" in JSON, the CR LF
  // of C03 becomes <br>, and the tab of H09 is dropped.
  static MachineRow A01() { return {a01_, "A-01", "Tokarka \\\"CNC\\\""}; }
  static MachineRow B02() { return {b02_, "B-02", "Prasa"}; }
  static MachineRow C03() { return {c03_, "C-03", "Frezarka<br>pionowa"}; }
  static MachineRow D04() { return {d04_, "D-04", "Spawarka MIG/MAG"}; }
  static MachineRow E05() { return {e05_, "E-05", "Wycofana"}; }
  static MachineRow F06() { return {f06_, "F-06", "Rezerwa"}; }
  static MachineRow G07() { return {g07_, "G-07", "Żuraw bez typu"}; }
  static MachineRow A08() { return {a08_, "a-08", "Wiertarka"}; }
  static MachineRow H09() { return {h09_, "H-09", "Licznikpusty"}; }

  static TestPlant* plant_;
  static TestServer* server_;
  static int d1_, d2_, i1_, i2_;
  static int a01_, b02_, c03_, d04_, e05_, f06_, g07_, a08_, h09_;
};
TestPlant* AssetListsTest::plant_ = nullptr;
TestServer* AssetListsTest::server_ = nullptr;
int AssetListsTest::d1_, AssetListsTest::d2_, AssetListsTest::i1_, AssetListsTest::i2_;
int AssetListsTest::a01_, AssetListsTest::b02_, AssetListsTest::c03_, AssetListsTest::d04_,
    AssetListsTest::e05_, AssetListsTest::f06_, AssetListsTest::g07_, AssetListsTest::a08_,
    AssetListsTest::h09_;

// args is sent as given, and body is the exact reply expected.
struct Case {
  std::string args;
  std::string body;
};

// Every case must answer 200 with exactly its body. A failure names the command and the arguments.
void Expect(const std::string& command, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    const HttpReply reply = AssetListsTest::Call(command, c.args);
    EXPECT_EQ(reply.status, 200) << command << " " << c.args;
    EXPECT_EQ(reply.body, c.body) << command << " " << c.args;
  }
}

// p1 filters by department and p2 by index, and 0 or an absent member means no filter. A p1 sent
// as text works as the number, an unknown member such as q1 is ignored, and an id with no match
// gives an empty list.
TEST_F(AssetListsTest, AssetListFiltersByDepartmentAndIndexOrderedBySymbol) {
  // Machines out of use (E-05) and with lm set (F-06) are never listed; the symbol order is the
  // database's (upper-case letters before lower-case ones).
  Expect("get_asset_list",
         {
             {"{}", Rows({A01(), B02(), C03(), D04(), G07(), H09(), A08()})},
             {Args({{"p1", 0}, {"p2", 0}}), Rows({A01(), B02(), C03(), D04(), G07(), H09(), A08()})},
             {Args({{"p1", d1_}}), Rows({A01(), B02(), G07()})},
             {Args({{"p2", i1_}}), Rows({A01(), B02()})},
             {Args({{"p1", d2_}, {"p2", i2_}}), Rows({C03(), A08()})},
             {Args({{"p1", d1_}, {"p2", i2_}}), Rows({A01()})},
             {"{\"p1\":\"" + std::to_string(d1_) + "\"}", Rows({A01(), B02(), G07()})},
             {Args({{"q1", d1_}}), Rows({A01(), B02(), C03(), D04(), G07(), H09(), A08()})},
             {Args({{"p1", 999999}}), "[]"},
             {Args({{"p2", 999999}}), "[]"},
         });
}

// The old form takes q1 as the department and q2 as the index, and it ignores p1: the third case
// lists C-03 of the other department. Slashes are escaped as \/, CR LF and the tab stay as JSON
// escapes, ids are text, and the rows come inside {"data":[...]}.
TEST_F(AssetListsTest, OldTableFormEscapesSlashesAndSendsIdsAsText) {
  // For example, cell("B-02", "Prasa", 7) gives ["[<b>B-02<\/b>]<br>Prasa","7"].
  auto cell = [](const std::string& symbol, const std::string& nazwa, int id) {
    return "[\"[<b>" + symbol + "<\\/b>]<br>" + nazwa + "\",\"" + std::to_string(id) + "\"]";
  };
  Expect("get_asset_listold",
         {
             {Args({{"q1", d2_}}),
              "{\"data\":[" + cell("C-03", "Frezarka\\r\\npionowa", c03_) + "," +
                  cell("D-04", "Spawarka MIG\\/MAG", d04_) + "," + cell("H-09", "Licznik\\tpusty", h09_) + "," +
                  cell("a-08", "Wiertarka", a08_) + "]}"},
             {Args({{"q1", d1_}, {"q2", i1_}}),
              "{\"data\":[" + cell("A-01", "Tokarka \\\"CNC\\\"", a01_) + "," + cell("B-02", "Prasa", b02_) +
                  "]}"},
             {Args({{"q2", i2_}, {"p1", d1_}}),
              "{\"data\":[" + cell("A-01", "Tokarka \\\"CNC\\\"", a01_) + "," +
                  cell("C-03", "Frezarka\\r\\npionowa", c03_) + "," + cell("a-08", "Wiertarka", a08_) + "]}"},
             {Args({{"q1", 999999}}), "{\"data\":[]}"},
         });
}

// Only machines of the metered type are listed, and E-05, whose status is 1, is left out. Halves
// round to the even neighbour: 12.5 gives 12, 13.5 gives 14 and 2.5 gives 2. p1 and p2 filter as
// in get_asset_list.
TEST_F(AssetListsTest, CounterListShowsMeteredMachinesWithReadingsRoundedHalfToEven) {
  // Listed whatever their lm (F-06); a machine whose type row is missing (G-07) is left out; a
  // missing reading (H-09) is 0.
  Expect("get_asset_list_count",
         {
             {"{}", Rows({B02(), C03(), F06(), H09()}, {12, 14, 2, 0})},
             {Args({{"p1", d2_}}), Rows({C03(), H09()}, {14, 0})},
             {Args({{"p2", i1_}}), Rows({B02(), F06()}, {12, 2})},
             {Args({{"p1", d1_}, {"p2", i1_}}), Rows({B02(), F06()}, {12, 2})},
             {Args({{"p1", d2_}, {"p2", i1_}}), "[]"},
         });
}

TEST_F(AssetListsTest, IndexListAppliesTheIndexAlwaysAndIgnoresLetterCaseInTheOrder) {
  // The order ignores letter case, so a-08 falls between A-01 and C-03, unlike get_asset_list. p2
  // is ignored, as its case answers the same as no arguments.
  Expect("get_insp_idx",
         {
             {Args({{"p1", i2_}}), Rows({A01(), A08(), C03()})},
             // No status or lm filter here.
             {Args({{"p1", i1_}}), Rows({A01(), B02(), E05(), F06()})},
             // Without p1 the index is 0, and only machines linked to index 0 are listed.
             {"{}", Rows({A08()})},
             {Args({{"p2", i1_}}), Rows({A08()})},
             {Args({{"p1", 999999}}), "[]"},
         });
}

// ---------------------------------------------------------------------------------------------
// Failures

const char* const kCommands[] = {"get_asset_list", "get_asset_listold", "get_asset_list_count", "get_insp_idx"};

// The refused queries are already percent-encoded: text that is not JSON, a lone opening brace, a
// member with no value, and an empty query.
TEST_F(AssetListsTest, ArgumentsThatAreNotJsonGive400WithoutOpeningTheDatabase) {
  // A database folder that does not exist: any database work would answer 500.
  test::ExpectUnreadableArgumentsRefused(*server_, (plant_->dir() / "missing/").string(), kCommands,
                                         {"not%20json", "%7B", "%7B%22p1%22%3A", ""});
}

// The arguments are valid, so only the missing database folder makes each command fail.
TEST_F(AssetListsTest, ADatabaseThatCannotBeOpenedGives500WithItsMessage) {
  test::ExpectMissingDatabaseAnswers500(*server_, (plant_->dir() / "missing/").string(), kCommands, "{}");
}

// Each command gets one good and one malformed request. A new connection then counts the other
// attachments, and none may remain after any of these eight answers.
TEST_F(AssetListsTest, EveryConnectionIsClosedAfterEachAnswer) {
  for (const char* command : kCommands) {
    EXPECT_EQ(Call(command, Args({{"p1", d1_}, {"q1", d1_}})).status, 200) << command;
    EXPECT_EQ(Call(command, "nonsense").status, 400) << command;
  }
  auto db = plant_->ConnectMain();
  EXPECT_EQ(OtherAttachments(*db), 0);
}

// A plant whose machine tables are gone: every statement fails after the connection was opened.
class AssetListsBrokenPlantTest : public ::testing::Test {
 protected:
  // With the three tables dropped, the connection still opens but every select fails with an
  // unknown table.
  static void SetUpTestSuite() {
    plant_ = new TestPlant;
    auto db = plant_->ConnectMain();
    for (const char* table : {"maszyny_i", "maszyna_typ", "MASZYNY"}) db->ExecuteImmediate(std::string("drop table ") + table);
    db.reset();
    UsePlant(*plant_);
    server_ = new TestServer;
  }
  static void TearDownTestSuite() {
    delete server_;
    delete plant_;
  }
  void SetUp() override { UsePlant(*plant_); }

  static TestPlant* plant_;
  static TestServer* server_;
};
TestPlant* AssetListsBrokenPlantTest::plant_ = nullptr;
TestServer* AssetListsBrokenPlantTest::server_ = nullptr;

TEST_F(AssetListsBrokenPlantTest, AFailingSelectGives500WithTheDatabaseMessageAndFreesTheConnection) {
  for (const char* command : kCommands) {
    // p1 and p2 are both given, so every command runs its statement.
    const HttpReply reply = server_->Get(std::string("/x/") + command + "?" + test::UrlEncode("{\"p1\":1,\"p2\":2}"));
    EXPECT_EQ(reply.status, 500) << command;
    EXPECT_NE(reply.body.find("Table unknown"), std::string::npos) << command << ": " << reply.body;
    // "MASZYN" appears in the name of every table the commands read, so the message must name the
    // table that was not found.
    EXPECT_NE(reply.body.find("MASZYN"), std::string::npos) << command << ": " << reply.body;
  }
  auto db = plant_->ConnectMain();
  // A failed statement must release its connection just as a successful one does.
  EXPECT_EQ(OtherAttachments(*db), 0);
}

}  // namespace
}  // namespace zentavo
