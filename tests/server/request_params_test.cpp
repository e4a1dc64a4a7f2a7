// The parameter list: how query strings and form bodies become lines, and the argument text.
#include <gtest/gtest.h>

#include "http/request_params.h"

namespace zentavo {
namespace {

struct DecodeCase {
  std::string in;
  bool plus_is_space;
  std::string out;
};

TEST(PercentDecode, Table) {
  const DecodeCase cases[] = {
      {"abc", true, "abc"},
      {"a+b", true, "a b"},
      {"a+b", false, "a+b"},  // paths keep "+"
      {"a%2Bb", true, "a+b"},
      {"%26", true, "&"},
      {"%7B%22p1%22%3A5%7D", true, "{\"p1\":5}"},
      {"%7b%22", true, "{\""},  // lower-case hex
      {"%C5%82%C3%B3d%C5%BA", true, "łódź"},
      {"100%", true, "100%"},     // no escape: kept
      {"%G1x", true, "%G1x"},
      {"%4", true, "%4"},
      {"%FF", true, "?"},         // not UTF-8: replaced, never passed on raw
      {"a%00b", true, std::string("a\0b", 3)},
      {"", true, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PercentDecode(c.in, c.plus_is_space), c.out) << c.in;
  }
}

struct LinesCase {
  std::string text;
  std::vector<std::string> lines;
};

TEST(ParamLines, CutAtRawAmpersandsOnly) {
  const LinesCase cases[] = {
      {"", {}},
      {"a=1", {"a=1"}},
      {"a=1&b=2", {"a=1", "b=2"}},
      {"a=1&", {"a=1"}},  // a trailing "&" opens no line
      {"&a", {"a"}},  // empty pieces are skipped
      {"a&&b", {"a", "b"}},
      {"&&&", {}},
      {"%26&&", {"&"}},
      {"x=a%26b", {"x=a&b"}},  // an encoded "&" stays in its value
      {"x=a+b%2Bc", {"x=a b+c"}},
      {"%7B%22q%22%3A%22a%26b%22%7D", {"{\"q\":\"a&b\"}"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParamLines(c.text), c.lines) << c.text;
  }
}

struct RequestCase {
  std::string method, content_type, body, query;
  std::vector<std::string> lines;
};

TEST(RequestParamLines, FormBodiesJoinTheQuery) {
  const RequestCase cases[] = {
      {"GET", "", "", "a=1&b=2", {"a=1", "b=2"}},
      {"GET", "application/x-www-form-urlencoded", "x=1", "a=1", {"a=1"}},  // GET bodies are not read
      {"POST", "application/x-www-form-urlencoded", "x=1&y=2", "a=1", {"x=1", "y=2", "a=1"}},
      {"POST", "application/x-www-form-urlencoded", "x=1", "", {"x=1"}},
      {"POST", "application/x-www-form-urlencoded", "", "a=1", {"a=1"}},
      {"POST", "application/x-www-form-urlencoded", "&&&&", "", {}},
      {"POST", "Application/X-WWW-Form-Urlencoded; charset=UTF-8", "x=1", "", {"x=1"}},
      {"POST", "image/jpeg", "\xff\xd8&x", "a=1", {"a=1"}},  // other bodies stay in the post stream
      {"POST", "", "x=1", "", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RequestParamLines(c.method, c.content_type, c.body, c.query), c.lines)
        << c.method << " " << c.content_type << " " << c.body;
  }
}

TEST(ParamText, EveryLineEndsWithCrLf) {
  EXPECT_EQ(ParamText({}), "");
  EXPECT_EQ(ParamText({"{\"a\":1}"}), "{\"a\":1}\r\n");
  EXPECT_EQ(ParamText({"a", "", "b"}), "a\r\n\r\nb\r\n");
}

}  // namespace
}  // namespace zentavo
