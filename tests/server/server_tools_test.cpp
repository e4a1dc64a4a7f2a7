// TZELServer_Tools: text cleaning, escaping, date-time and parameter reads.
#include <gtest/gtest.h>

#include "server/server_tools.h"

namespace zentavo {
namespace {

// Every test reads through this one reference to what ZELServer_Tools() returns.
const TZELServer_Tools& tools = ZELServer_Tools();

struct Br2brCase {
  std::string in;
  bool escape;
  std::string out;
};

// Each of CR LF, LF and CR gives one <br>, but a break at the very end adds nothing, so
// "one\r\n\r\n" gives "one<br>". Tab and the listed control bytes are dropped, while NUL, 0x0B,
// 0x10 and 0x1D stay. With escape set, a slash gains a space after it and a backslash becomes a
// space, so a backslash then a slash gives " / ".
TEST(Br2br, Table) {
  const Br2brCase cases[] = {
      {"", false, ""},
      {"one", false, "one"},
      {"one\r\ntwo", false, "one<br>two"},
      {"one\ntwo\rthree", false, "one<br>two<br>three"},
      {"one\r\n", false, "one"},  // a final break adds nothing
      {"one\r\n\r\n", false, "one<br>"},
      {"\r\n", false, ""},
      {"a\r\rb", false, "a<br><br>b"},
      {"a\tb\x01\x02\x03\x04\x05\x06\x07\x08\x0c\x1e\x1fz", false, "abz"},
      {std::string("a\0b\x0b\x10\x1d", 6), false, std::string("a\0b\x0b\x10\x1d", 6)},  // these remain
      {"ł/ó", false, "ł/ó"},
      {"a/b", true, "a/ b"},
      {"a\\b", true, "a b"},
      {"a\\/b", true, "a / b"},
      {"x\r\n/y", true, "x<br>/ y"},
  };
  for (const auto& c : cases) EXPECT_EQ(tools.br2br(c.in, c.escape), c.out) << c.in;
}

// Backslash, double quote and slash are escaped, so "</b>" comes out as "<\/b>". Newline, CR and
// tab get their two-character escapes, and other control bytes stay raw.
TEST(JsEscape, Table) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"plain ł", "plain ł"},
      {"a\\b", "a\\\\b"},
      {"</b>", "<\\/b>"},
      {"\"q\"", "\\\"q\\\""},
      {"a\nb\rc\td", "a\\nb\\rc\\td"},
      {"\x01\x0b", "\x01\x0b"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(tools.jsEscape(in), out) << in;
}

TEST(DTAddField, CommaUnlessLast) {
  std::string token = "[";
  tools.DTAddField(token, "a/b", false);
  tools.DTAddField(token, "17", true);
  EXPECT_EQ(token, "[\"a\\/b\",\"17\"");
}

// Day 25569 maps to 0, and the fraction is the time of day, cut to whole seconds. Earlier days
// wrap in 32 bits: 0.0 gives -25569 × 86400 = -2209161600, and adding 2^32 gives 2085805696. For
// -1.25 the day is -1 and the time is 06:00, so -25570 × 86400 + 21600 = -2209226400, which wraps
// to 2085740896.
TEST(DateTimeToUnixTime, Table) {
  const std::pair<double, uint32_t> cases[] = {
      {25569.0, 0},               // 1970-01-01 00:00
      {25570.0, 86400},           // 1970-01-02
      {25569.5, 43200},
      {25569.0 + 1.0 / 86400, 1},
      {25569.0 + 1.4 / 86400, 1},  // remainder of a second dropped
      {0.0, 2085805696},          // 1899-12-30: negated in 32 bits
      {25568.0, 4294880896u},     // 1969-12-31
      {-1.25, 2085740896},        // 1899-12-29 06:00: the fraction is the time of day
      {45658.0, 1735689600},      // 2025-01-01
  };
  for (const auto& [dt, expected] : cases) EXPECT_EQ(tools.DateTimeToUnixTime(dt), expected) << dt;
}

TEST(DateTimeZero, OnlyExactZero) {
  EXPECT_TRUE(tools.DateTimeZero(0.0));
  EXPECT_FALSE(tools.DateTimeZero(1e-9));
  EXPECT_FALSE(tools.DateTimeZero(25569.0));
}

// The leading JSON line does not disturb the name=value lookups. Names match in any letter case,
// and the first matching line wins over the later "ID=7". A value that is not wholly a number, or
// that exceeds 32 bits like 3000000000, reads as 0. A string value keeps everything after the
// first '='.
TEST(DecodeAs, ClassicParameterLines) {
  HttpRequest request;
  request.params = {"{\"a\":1}", "id=42", "ID=7", "neg=-3", "bad=4x", "f=2.5", "big=3000000000", "empty=", "t=a=b"};
  EXPECT_EQ(tools.DecodeAsInteger(request, "id"), 42);  // the first line wins
  EXPECT_EQ(tools.DecodeAsInteger(request, "Id"), 42);
  EXPECT_EQ(tools.DecodeAsInteger(request, "neg"), -3);
  EXPECT_EQ(tools.DecodeAsInteger(request, "bad"), 0);
  EXPECT_EQ(tools.DecodeAsInteger(request, "big"), 0);
  EXPECT_EQ(tools.DecodeAsInteger(request, "missing"), 0);
  EXPECT_EQ(tools.DecodeAsString(request, "t"), "a=b");
  EXPECT_EQ(tools.DecodeAsString(request, "empty"), "");
  EXPECT_EQ(tools.DecodeAsString(request, "missing"), "");
  EXPECT_FLOAT_EQ(tools.DecodeAsSingle(request, "f"), 2.5f);
  EXPECT_FLOAT_EQ(tools.DecodeAsSingle(request, "neg"), -3.0f);
  EXPECT_EQ(tools.DecodeAsSingle(request, "bad"), 0.0f);
  EXPECT_EQ(tools.DecodeAsSingle(request, "empty"), 0.0f);
}

TEST(JsonAsInt, ReadsLikeArgInt) {
  EXPECT_EQ(tools.jsonAsInt("{\"p\":3.5}", "p"), 4);
  EXPECT_EQ(tools.jsonAsInt("{\"p\":\"12\"}", "p"), 12);
  EXPECT_EQ(tools.jsonAsInt("{", "p"), 0);
}

// Red sits in the lowest byte: 0x00102030 gives red 0x30, green 0x20 and blue 0x10, so "#302010".
TEST(ColorToHTML, RedGreenBlueFromBgrInteger) {
  EXPECT_EQ(tools.ColorToHTML(0x000000FF), "#ff0000");
  EXPECT_EQ(tools.ColorToHTML(0x00FF0000), "#0000ff");
  EXPECT_EQ(tools.ColorToHTML(0x00102030), "#302010");
  EXPECT_EQ(tools.ColorToHTML(0), "#000000");
}

TEST(ErrorTxt, Text) {
  EXPECT_EQ(tools.error_txt("SYS", "a.txt"), "<h2>SYS</h2><br><h2>ERROR</h2><br>no file: a.txt");
}

// A character after the four numbers would fill `tail` and make sscanf return 5. The final CR LF
// is asserted first so that each find inside the loop succeeds.
TEST(GetLocalIP, Ipv4LinesEachEndingInCrLf) {
  std::string ips = tools.GetLocalIP();
  ASSERT_FALSE(ips.empty());  // a loopback address at least
  ASSERT_EQ(ips.substr(ips.size() - 2), "\r\n");
  size_t start = 0;
  while (start < ips.size()) {
    size_t end = ips.find("\r\n", start);
    std::string ip = ips.substr(start, end - start);
    int a, b, c, d;
    char tail;
    EXPECT_EQ(std::sscanf(ip.c_str(), "%d.%d.%d.%d%c", &a, &b, &c, &d, &tail), 4) << ip;
    start = end + 2;
  }
}

}  // namespace
}  // namespace zentavo
