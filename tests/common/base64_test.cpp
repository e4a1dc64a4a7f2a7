#include "common/base64.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace zentavo {
namespace {

TEST(Base64, EncodesEveryPaddingLength) {
  struct Case {
    std::string bytes, text;
  } cases[] = {
      {"", ""},
      {"a", "YQ=="},
      {"ab", "YWI="},
      {"abc", "YWJj"},
      {"abcd", "YWJjZA=="},
      {"abcde", "YWJjZGU="},
      {"abcdef", "YWJjZGVm"},
      {std::string("\0\0\0", 3), "AAAA"},
      {"\xff\xfe\xfd", "//79"},
      {"\xfb\xef\xbe", "++++"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Base64Encode(c.bytes), c.text);
    EXPECT_EQ(Base64Decode(c.text), c.bytes);
  }
}

TEST(Base64, RoundTripsAllByteValuesAtEveryLength) {
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  for (size_t len = 0; len <= all.size(); ++len) {
    std::string bytes = all.substr(all.size() - len);
    std::string text = Base64Encode(bytes);
    ASSERT_EQ(text.size(), (len + 2) / 3 * 4) << len;
    ASSERT_EQ(text.find_first_of("\r\n"), std::string::npos);
    ASSERT_EQ(Base64Decode(text), bytes) << len;
  }
}

TEST(Base64, LengthNotAMultipleOfFourIsAnError) {
  for (const char* text : {"Y", "YW", "YWJ", "YWJjZ", "YWJjZA=", "YWJjZA==="}) {
    SCOPED_TRACE(text);
    try {
      Base64Decode(text);
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "Base64: Incorrect string format");
    }
  }
}

TEST(Base64, DecodesLenientlyLikeTheFramework) {
  struct Case {
    const char* text;
    std::string bytes;
  } cases[] = {
      // Every character outside A-Z, a-z, 0-9 and "+" counts as "/".
      {"////", "\xff\xff\xff"},
      {"-_*!", "\xff\xff\xff"},
      // Only the last group's "=" shorten it; elsewhere "=" is just another 63.
      {"YQ==YWJj", "\x61\x0f\xff" "abc"},
      // "=" in the third position gives one byte whatever the fourth holds.
      {"YQ=A", "a"},
      {"YWI=", "ab"},
      // The last group is decoded like every other one.
      {"YWJjYWJj", "abcabc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Base64Decode(c.text), c.bytes);
  }
}

}  // namespace
}  // namespace zentavo
