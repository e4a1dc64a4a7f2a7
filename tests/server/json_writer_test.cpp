// The JSON text form the clients receive, and the two list shapes.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include "server/json_writer.h"

namespace zentavo {
namespace {

namespace json = boost::json;

// The expected values spell out the step: the empty name hashes to 0, and each UTF-16 code unit u
// takes the running hash h to h * 129 + u + 0x9E370001. For "ab" that is (97 + 0x9E370001) * 129 +
// 98 + 0x9E370001, computed here in 32-bit unsigned arithmetic, so it wraps modulo 2^32.
TEST(MemberNameHash, FollowsTheStepOverUtf16Units) {
  EXPECT_EQ(MemberNameHash(""), 0u);
  EXPECT_EQ(MemberNameHash("a"), 97u + 0x9E370001u);
  EXPECT_EQ(MemberNameHash("ab"), (97u + 0x9E370001u) * 129u + 98u + 0x9E370001u);
  // Non-ASCII names hash their UTF-16 code units, not their UTF-8 bytes.
  EXPECT_EQ(MemberNameHash("ł"), 0x142u + 0x9E370001u);
  // U+1F600 is the UTF-16 pair D83D DE00: the high unit is stepped in first, and the low unit is
  // added after the multiplication by 129.
  uint32_t high = 0xD83Du + 0x9E370001u;  // U+1F600 is a surrogate pair
  EXPECT_EQ(MemberNameHash("\xF0\x9F\x98\x80"), high * 129u + 0xDE00u + 0x9E370001u);
}

// One value and the exact text WriteJson must give for it.
struct WriteCase {
  json::value value;
  std::string text;
};

TEST(WriteJson, Table) {
  const WriteCase cases[] = {
      {json::object{{"r0", 0}, {"r1", 1}, {"r2", 2}}, R"({"r2":2,"r1":1,"r0":0})"},
      {json::object{{"id", 1}, {"user", "u"}, {"key", "k"}, {"prof", 2}, {"uprs", 3}},
       R"({"key":"k","id":1,"user":"u","uprs":3,"prof":2})"},
      {json::object{}, "{}"},
      {json::array{}, "[]"},
      {json::array{1, "a", nullptr, true, false}, R"([1,"a",null,true,false])"},
      {json::object{{"a", json::array{json::object{{"r1", 1}, {"r2", 2}}}}}, R"({"a":[{"r2":2,"r1":1}]})"},
      {-42, "-42"},
      {json::value(int64_t{-9223372036854775807LL - 1}), "-9223372036854775808"},
      {json::value(uint64_t{18446744073709551615ULL}), "18446744073709551615"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {json::value(json::string(std::string_view("a\0b", 3))), R"("a\u0000b")"},
      // "/", non-ASCII text, tab, LF and CR go out unchanged; any other control character is
      // escaped, so that a text another program stored cannot make the answer unreadable.
      {"line1\nline2\t/ł\r\x7f", "\"line1\nline2\t/ł\r\x7f\""},
      {"\x01\x08\x0b\x0c\x0e\x1b\x1f", R"("\u0001\u0008\u000b\u000c\u000e\u001b\u001f")"},
      {json::object{{"k\"ey", 1}}, R"({"k\"ey":1})"},
  };
  // Each case's expected text is used as the failure message, so a failing row can be found in the
  // table.
  for (const auto& c : cases) EXPECT_EQ(WriteJson(c.value), c.text) << c.text;
}

// Only the names decide the order, so the same three members inserted in two different orders give
// identical text.
TEST(WriteJson, InsertionOrderPlaysNoPart) {
  json::object a{{"r0", 0}, {"r1", 1}, {"r2", 2}};
  json::object b{{"r2", 2}, {"r0", 0}, {"r1", 1}};
  EXPECT_EQ(WriteJson(a), WriteJson(b));
}

// Assigning to an existing key keeps one member and changes its value. The order still comes from
// the hash: r1 is written before r0, whichever was stored first.
TEST(WriteJson, SecondWriteReplacesInPlace) {
  json::object o;
  o["r0"] = 1;
  o["r1"] = 2;
  o["r0"] = "x";
  EXPECT_EQ(WriteJson(o), R"({"r1":2,"r0":"x"})");
}

// The forty names m0, m7, ..., m273 are written, parsed back, and each adjacent pair is checked
// with MemberWrittenBefore. The size check shows that no member was lost or written twice.
TEST(WriteJson, EveryMemberOrderIsDescendingHash) {
  json::object o;
  for (int i = 0; i < 40; ++i) o["m" + std::to_string(i * 7)] = i;
  json::value written = json::parse(WriteJson(o));
  std::string previous;
  for (const auto& member : written.get_object()) {
    if (!previous.empty()) {
      EXPECT_TRUE(MemberWrittenBefore(previous, member.key())) << previous << " " << member.key();
    }
    previous = member.key();
  }
  EXPECT_EQ(written.get_object().size(), 40u);
}

// A double and the text WriteJson must give for it.
struct DoubleCase {
  double value;
  std::string text;
};

// These cases match printf's %G at 15 significant digits, with the exponent written as E, with no
// plus sign and no leading zeros. 1234567890123456 needs 16 digits, so it becomes
// 1.23456789012346E15. 0.00001 (exponent -5) stays fixed, while 0.0000015 (exponent -6) switches
// to 1.5E-6. Negative zero is written as 0.
TEST(WriteJson, DoublesInGeneralFormat) {
  const DoubleCase cases[] = {
      {1.5, "1.5"},
      {-2.25, "-2.25"},
      {100.0, "100"},
      {0.1, "0.1"},
      {1.0 / 3, "0.333333333333333"},
      {2.0 / 3, "0.666666666666667"},
      {123456789012345.0, "123456789012345"},
      {1234567890123456.0, "1.23456789012346E15"},
      {1e20, "1E20"},
      {0.00001, "0.00001"},
      {0.0000015, "1.5E-6"},
      {-0.0, "0"},
      {0.0, "0"},
  };
  // The double itself is streamed as the failure message.
  for (const auto& c : cases) EXPECT_EQ(WriteJson(json::value(c.value)), c.text) << c.value;
}

// The list is built for five columns, and column i is written as member "r" + i. A column a row
// never sets is left out of that row: r3 in the first row, r3 and r4 in the second. Each row's
// text equals WriteJson of the matching object, and rows are joined by commas inside brackets.
TEST(JsonRowList, RowsInWriterOrder) {
  JsonRowList list(5);
  list.Int(0, 7);
  list.Text(1, "A-1");
  list.Text(2, "Pump \"big\"");
  list.Int(4, 12);
  list.EndRow();
  list.Int(0, 8);
  list.Text(1, "B");
  list.Text(2, "x");
  list.EndRow();
  std::string text = list.Take();

  json::object first{{"r0", 7}, {"r1", "A-1"}, {"r2", "Pump \"big\""}, {"r4", 12}};
  json::object second{{"r0", 8}, {"r1", "B"}, {"r2", "x"}};
  EXPECT_EQ(text, "[" + WriteJson(first) + "," + WriteJson(second) + "]");
  // r4, which was set last, opens the first row, so the writing order of the calls plays no part.
  EXPECT_EQ(text.substr(0, 6), "[{\"r4\"");
}

// Take without any EndRow gives "[]". Bool, Null, Double and Value land in the same hashed member
// order as the integer and text columns.
TEST(JsonRowList, EmptyListAndOtherKinds) {
  EXPECT_EQ(JsonRowList(3).Take(), "[]");

  JsonRowList list(12);
  list.Bool(3, true);
  list.Null(11);
  list.Double(10, 2.5);
  list.Value(0, json::array{1});
  list.Int(3, 5);  // a second write replaces the first
  list.EndRow();
  json::object same{{"r3", 5}, {"r11", nullptr}, {"r10", 2.5}, {"r0", json::array{1}}};
  EXPECT_EQ(list.Take(), "[" + WriteJson(same) + "]");
}

// JsonTextTable wraps rows of strings as arrays inside {"data":[...]}. Unlike WriteJson, it writes
// "/" as "\/" and writes a newline as the two characters \n, so "</b>" and the LF come out escaped
// here.
TEST(JsonTextTable, Shape) {
  EXPECT_EQ(JsonTextTable().Take(), "{\"data\":[]}");
  JsonTextTable table;
  table.Row({"[<b>A1</b>]<br>Pump", "17"});
  table.Row({"a\"b\\c\n", ""});
  EXPECT_EQ(table.Take(), R"({"data":[["[<b>A1<\/b>]<br>Pump","17"],["a\"b\\c\n",""]]})");
}

}  // namespace
}  // namespace zentavo
