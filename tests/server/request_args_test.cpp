// The lenient JSON read and the three member reads, every rule of each.
#include <gtest/gtest.h>

#include "server/request_args.h"
#include "http/request_params.h"

namespace zentavo {
namespace {

// Records a test failure when the text does not parse, and returns a null value then, so the
// calling test can go on.
boost::json::value Args(std::string_view text) {
  auto args = ParseArgs(text);
  EXPECT_TRUE(args.has_value()) << text;
  return args ? *args : boost::json::value();
}

// ParseArgs takes the first complete value and ignores whatever follows it. Trailing commas and
// both comment styles are allowed, and any kind of value is accepted, not only an object.
TEST(ParseArgs, AcceptsJsonAndItsRelaxations) {
  const char* accepted[] = {
      "{\"a\":1}",
      "{\"a\":1}\r\n",
      "  {\"a\":1}  ",
      "{\"a\":1} and then anything",  // the rest after a complete value is ignored
      "{\"a\":1}{",
      "{\"a\":1}\r\n\r\n{\"b\":2}\r\n",
      "{\"a\":1,}",
      "[1,2,]",
      "/* note */ {\"a\":1}",
      "{\"a\":1 // note\n}",
      "5",
      "\"text\"",
      "null",
  };
  for (const char* text : accepted) EXPECT_TRUE(ParseArgs(text).has_value()) << text;
}

// Empty or blank text, unfinished values, bare words, unquoted names, single quotes, a stray "}"
// and an open string give no value.
TEST(ParseArgs, RejectsTextWithoutACompleteValue) {
  const char* rejected[] = {"", "   ", "\r\n", "{", "{\"a\":", "[1,2", "abc", "{a:1}", "'x'", "}", "\"open"};
  for (const char* text : rejected) EXPECT_FALSE(ParseArgs(text).has_value()) << text;
}

TEST(ParseArgs, TrailingTextDoesNotChangeTheValue) {
  auto args = Args("{\"p1\":5}\r\nx=1\r\n");
  EXPECT_EQ(ArgInt(args, "p1"), 5);
}

// The query is the percent-encoded object {"p1":5}. ReadArgs decodes it, and a member that is
// absent reads as 0.
TEST(ParseArgs, QueryStringToIntegerRead) {
  HttpRequest request;
  request.params = RequestParamLines("GET", "", "", "%7B%22p1%22%3A5%7D");
  auto args = ReadArgs(request);
  ASSERT_TRUE(args.has_value());
  EXPECT_EQ(ArgInt(*args, "p1"), 5);
  EXPECT_EQ(ArgInt(*args, "p2"), 0);
}

// ArgsRule::none holds even with no parameters at all. json needs a complete value of any kind.
// write needs an object, and in these cases U+0001 inside a string fails it while tab and LF pass.
TEST(ParseArgs, EachRuleTakesItsArguments) {
  struct Case {
    const char* query;  // "" sends no parameters at all
    bool json;
    bool write;
  };
  const Case cases[] = {
      {"", false, false},
      {"%7B", false, false},               // an unfinished object
      {"%7B%7D", true, true},              // {}
      {"5", true, false},                  // a number is no object
      {"%5B%5D", true, false},             // a list
      {"null", true, false},
      {"%7B%22q%22%3A%22a%5Ctb%5Cnc%22%7D", true, true},  // tab and LF are text
      {"%7B%22q%22%3A%22a%5Cu0001%22%7D", true, false},  // U+0001 is not
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    HttpRequest request;
    request.params = RequestParamLines("GET", "", "", c.query);
    const auto args = ReadArgs(request);
    EXPECT_TRUE(ArgsMeet(ArgsRule::none, args));
    EXPECT_EQ(ArgsMeet(ArgsRule::json, args), c.json);
    EXPECT_EQ(ArgsMeet(ArgsRule::write, args), c.write);
  }
}

// A member value (or a whole argument text after "!") and what ArgInt must read from it.
struct IntCase {
  std::string json;  // value of member "p", or a whole text when it starts with "!"
  int32_t expected;
};

// ArgInt rounds numbers half to even and reads true and false as 1 and 0. A string counts only
// when the whole of it is an optionally signed integer that fits in 64 bits. Integers keep their
// low 32 bits: 4294967297 gives 1, 2147483648 gives -2147483648, and -2147483649 gives 2147483647.
// A number written with a fraction or an exponent reads 0 from 2^32 up, as 4294967296.0 and 1e30
// show. Null, objects and arrays read 0, and of two members with the same name the last wins.
TEST(ArgInt, Table) {
  const IntCase cases[] = {
      {"5", 5},
      {"-17", -17},
      {"0", 0},
      {"2.5", 2},  // halves go to the even neighbour
      {"3.5", 4},
      {"-2.5", -2},
      {"0.5", 0},
      {"1.5", 2},
      {"2.4999", 2},
      {"2.6", 3},
      {"-2.6", -3},
      {"1e3", 1000},
      {"true", 1},
      {"false", 0},
      {"\"5\"", 5},
      {"\"-7\"", -7},
      {"\"+7\"", 7},
      {"\"5x\"", 0},
      {"\"5.0\"", 0},
      {"\" 5\"", 0},
      {"\"\"", 0},
      {"\"-\"", 0},
      {"\"99999999999999999999\"", 0},  // beyond 64 bits: no whole number
      {"\"4294967301\"", 5},            // 2^32 + 5: the low 32 bits
      {"null", 0},
      {"{}", 0},
      {"{\"p\":1}", 0},
      {"[1]", 0},
      {"4294967297", 1},
      {"2147483648", -2147483648},
      {"-2147483649", 2147483647},
      {"18446744073709551615", -1},
      {"4294967296.0", 0},
      {"1e30", 0},
      {"!{}", 0},          // member missing
      {"!{\"P\":5}", 0},   // names match exactly
      {"![5]", 0},         // not an object
      {"!{\"p\":1,\"p\":2}", 2},
  };
  for (const auto& c : cases) {
    // A leading "!" uses the rest as the whole argument text. Otherwise the value is wrapped as
    // member "p".
    std::string text = c.json.front() == '!' ? c.json.substr(1) : "{\"p\":" + c.json + "}";
    EXPECT_EQ(ArgInt(Args(text), "p"), c.expected) << text;
  }
}

struct TextCase {
  std::string json;
  std::string expected;
};

// ArgText unescapes strings and reads null as empty. Any other value is written compactly with its
// members in their parsed order, so {"b":1,"a":"x"} keeps b first, unlike WriteJson's hashed
// order. An absent member gives the empty string.
TEST(ArgText, Table) {
  const TextCase cases[] = {
      {"\"abc\"", "abc"},
      {"\"\"", ""},
      {"\"a\\\"b\\\\c\\n\"", "a\"b\\c\n"},
      {"\"\\u0142\"", "ł"},
      {"null", ""},
      {"5", "5"},
      {"-5", "-5"},
      {"2.5", "2.5"},
      {"true", "true"},
      {"false", "false"},
      {"{\"b\":1, \"a\":\"x\"}", "{\"b\":1,\"a\":\"x\"}"},
      {"[1, \"a\\\"\", null]", "[1,\"a\\\"\",null]"},
      {"[]", "[]"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ArgText(Args("{\"p\":" + c.json + "}"), "p"), c.expected) << c.json;
  }
  EXPECT_EQ(ArgText(Args("{}"), "p"), "");
}

struct BoolCase {
  std::string json;
  bool expected;
};

// ArgBool reads false only for false, null, numeric zero and the empty string. Every other value
// is true, "0", "false", {} and [] included.
TEST(ArgBool, Table) {
  const BoolCase cases[] = {
      {"true", true},  {"false", false}, {"null", false}, {"0", false},     {"1", true},
      {"-1", true},    {"0.0", false},   {"0.5", true},   {"\"\"", false},  {"\"0\"", true},
      {"\"false\"", true}, {"{}", true}, {"[]", true},    {"18446744073709551615", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ArgBool(Args("{\"p\":" + c.json + "}"), "p"), c.expected) << c.json;
  }
  // An absent member, or arguments that are not an object at all, read as false.
  EXPECT_FALSE(ArgBool(Args("{}"), "p"));
  EXPECT_FALSE(ArgBool(Args("[true]"), "p"));
}

}  // namespace
}  // namespace zentavo
