// TmyLogic and TMyMath: Boolean texts, a byte as eight flags, and percentages. Pure functions.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace zentavo {

class TmyLogic {
 public:
  static std::string BoolTxt(bool value, std::string_view if_true, std::string_view if_false);
  // Eight flags, bit 0 first, to a byte and back.
  static std::uint8_t BinToByte(const std::array<bool, 8>& bits);
  static std::array<bool, 8> ByteToBin(std::uint8_t value);
  // Bit 0..7 of `value`; false for other bit numbers.
  static bool TestBit(std::uint8_t value, int bit);
  // `value` with bit 0..7 set or cleared; unchanged for other bit numbers.
  static std::uint8_t ChangeBit(std::uint8_t value, int bit, bool on);
};

class TMyMath {
 public:
  // a * 100 / b; 0 when a or b is 0.
  static double procent(double a, double b);
  // `percent` per cent of `whole`.
  static double procentF(double whole, double percent);
  // Whether `value` lies within `reference` plus or minus `percent` per cent of it (ends included).
  static bool IsInPercentRange(double value, double reference, double percent);
};

}  // namespace zentavo
