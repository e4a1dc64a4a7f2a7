/*
 * Tests the process-wide code page that converts texts between UTF-8 and a configured single-byte
 * code page. The default is UTF-8, and CP1250 converts Polish letters both ways. Input that cannot
 * be converted, or is not valid in its encoding, turns into "?". An unknown code page name is
 * refused.
 */
#include "common/codepage.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace zentavo {
namespace {

// Restores the process-wide code page after each test.
class CodePage : public ::testing::Test {
 protected:
  // The code page is shared by the whole process, so a test that left CP1250 set would change what
  // the next test sees.
  void TearDown() override { SetSystemCodePage("UTF-8"); }
};

TEST_F(CodePage, DefaultsToUtf8AndCleansInvalidBytes) {
  EXPECT_EQ(SystemCodePage(), "UTF-8");
  EXPECT_EQ(ToSystemCodePage("zażółć"), "zażółć");
  EXPECT_EQ(FromSystemCodePage("a\xff" "b\xC5"), "a?b?");
  // Each of the three bytes becomes its own "?", even though they form one sequence.
  EXPECT_EQ(ToSystemCodePage("\xED\xA0\x80"), "???");  // an encoded surrogate is not UTF-8
}

TEST_F(CodePage, Cp1250ConvertsPolishLettersBothWays) {
  SetSystemCodePage("CP1250");
  struct Case {
    const char *utf8, *bytes;
  } cases[] = {
      {"zażółć gęślą jaźń", "za\xbf\xf3\xb3\xe6 g\xea\x9cl\xb9 ja\x9f\xf1"},
      {"ZAŻÓŁĆ", "ZA\xaf\xd3\xa3\xc6"},
      {"plain", "plain"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.utf8);
    EXPECT_EQ(ToSystemCodePage(c.utf8), c.bytes);
    EXPECT_EQ(FromSystemCodePage(c.bytes), c.utf8);
  }
}

TEST_F(CodePage, UnconvertibleCharactersBecomeQuestionMarks) {
  SetSystemCodePage("CP1250");
  EXPECT_EQ(ToSystemCodePage("a☺b日c"), "a?b?c");
  EXPECT_EQ(ToSystemCodePage("a\xff" "b"), "a?b");          // invalid UTF-8 input
  EXPECT_EQ(ToSystemCodePage("a\xC5"), "a?");               // cut sequence at the end
  EXPECT_EQ(FromSystemCodePage("a\x98" "b"), "a?b");        // 0x98 is unassigned in CP1250
}

TEST_F(CodePage, UnknownNameIsRejected) {
  EXPECT_THROW(SetSystemCodePage("NO-SUCH-CODEPAGE"), std::invalid_argument);
  // A refused name leaves the current code page in place, and an empty name selects UTF-8.
  EXPECT_EQ(SystemCodePage(), "UTF-8");
  SetSystemCodePage("");
  EXPECT_EQ(SystemCodePage(), "UTF-8");
}

TEST_F(CodePage, LongTextsConvertCompletely) {
  SetSystemCodePage("CP1250");
  std::string utf8;
  for (int i = 0; i < 5000; ++i) utf8 += "łą☺";
  std::string bytes = ToSystemCodePage(utf8);
  // Each repetition of "łą☺" gives three bytes, one of them the smiley's "?". So 5000 repetitions
  // must give 15000 bytes, with nothing cut off on a long text.
  ASSERT_EQ(bytes.size(), 15000u);
  EXPECT_EQ(bytes.substr(0, 6), "\xb3\xb9?\xb3\xb9?");
}

}  // namespace
}  // namespace zentavo
