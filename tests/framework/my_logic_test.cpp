/*
 * Checks the static bit and byte helpers of TmyLogic and the percentage helpers of TMyMath against
 * fixed values, including out-of-range bit indices and a zero divisor.
 */
#include "framework/my_logic.h"

#include <gtest/gtest.h>

namespace zentavo {
namespace {

TEST(TmyLogic, BytesAsFlags) {
  EXPECT_EQ(TmyLogic::BoolTxt(true, "tak", "nie"), "tak");
  EXPECT_EQ(TmyLogic::BoolTxt(false, "tak", "nie"), "nie");
  // Covers every byte value: ByteToBin then BinToByte gives the byte back, and each element agrees
  // with TestBit.
  for (int v = 0; v < 256; ++v) {
    auto bits = TmyLogic::ByteToBin(static_cast<std::uint8_t>(v));
    ASSERT_EQ(TmyLogic::BinToByte(bits), v);
    for (int b = 0; b < 8; ++b) ASSERT_EQ(bits[static_cast<size_t>(b)], TmyLogic::TestBit(static_cast<std::uint8_t>(v), b));
  }
  EXPECT_EQ(TmyLogic::ByteToBin(1)[0], true);  // bit 0 first
  EXPECT_EQ(TmyLogic::ChangeBit(0x00, 7, true), 0x80);
  EXPECT_EQ(TmyLogic::ChangeBit(0xFF, 0, false), 0xFE);
  // Bit index 8 is out of range, so the byte is returned unchanged; TestBit answers false for -1
  // and 8.
  EXPECT_EQ(TmyLogic::ChangeBit(0x0F, 8, true), 0x0F);
  EXPECT_FALSE(TmyLogic::TestBit(0xFF, -1));
  EXPECT_FALSE(TmyLogic::TestBit(0xFF, 8));
}

TEST(TMyMath, Percentages) {
  struct Case {
    double a, b, expected;
  } cases[] = {{1, 4, 25}, {0, 4, 0}, {4, 0, 0}, {3, 2, 150}, {-1, 4, -25}};
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(TMyMath::procent(c.a, c.b), c.expected);
  EXPECT_DOUBLE_EQ(TMyMath::procentF(200, 15), 30);
  EXPECT_TRUE(TMyMath::IsInPercentRange(110, 100, 10));
  EXPECT_TRUE(TMyMath::IsInPercentRange(90, 100, 10));
  EXPECT_FALSE(TMyMath::IsInPercentRange(110.5, 100, 10));
  // With base -100 and 5 percent the band is -105 to -95, so the band width comes from the
  // magnitude of the base.
  EXPECT_TRUE(TMyMath::IsInPercentRange(-95, -100, 5));
}

}  // namespace
}  // namespace zentavo
