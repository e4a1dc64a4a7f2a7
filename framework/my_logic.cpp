/*
 * Implements static helpers that pick a text by a Boolean, pack eight flags into a byte and unpack
 * them, test or change one bit, and compute percentages, with no shared state.
 */
#include "framework/my_logic.h"

#include <cmath>

namespace zentavo {

std::string TmyLogic::BoolTxt(bool value, std::string_view if_true, std::string_view if_false) {
  return std::string(value ? if_true : if_false);
}

std::uint8_t TmyLogic::BinToByte(const std::array<bool, 8>& bits) {
  std::uint8_t value = 0;
  for (int i = 0; i < 8; ++i) {
    // Flag i adds 2^i, so flags 0 and 2 set give 1 + 4 = 5.
    if (bits[static_cast<size_t>(i)]) value = static_cast<std::uint8_t>(value | (1u << i));
  }
  return value;
}

std::array<bool, 8> TmyLogic::ByteToBin(std::uint8_t value) {
  std::array<bool, 8> bits{};
  for (int i = 0; i < 8; ++i) bits[static_cast<size_t>(i)] = (value >> i) & 1u;
  return bits;
}

bool TmyLogic::TestBit(std::uint8_t value, int bit) { return bit >= 0 && bit < 8 && ((value >> bit) & 1u); }

std::uint8_t TmyLogic::ChangeBit(std::uint8_t value, int bit, bool on) {
  if (bit < 0 || bit >= 8) return value;
  return static_cast<std::uint8_t>(on ? value | (1u << bit) : value & ~(1u << bit));
}

// Testing both for zero also keeps a zero divisor from yielding infinity or NaN.
double TMyMath::procent(double a, double b) { return (a == 0 || b == 0) ? 0 : a * 100.0 / b; }

double TMyMath::procentF(double whole, double percent) { return whole * percent / 100.0; }

bool TMyMath::IsInPercentRange(double value, double reference, double percent) {
  // The absolute tolerance keeps a negative reference valid: value 95, reference 100 and 5 per
  // cent give 5 <= 5, true.
  return std::fabs(value - reference) <= std::fabs(reference * percent / 100.0);
}

}  // namespace zentavo
