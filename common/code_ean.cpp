/*
 * Builds and checks EAN-13 and EAN-8 codes held as arrays of decimal digits. Ean13Create and
 * Ean13IDEncode map a record key to and from a 13-digit code starting "20", and the validators
 * check length and digits before any checksum is computed.
 */
#include "common/code_ean.h"

#include <algorithm>

namespace zentavo {

namespace {

bool AllDigits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

int TCode_Ean::CheckDigit13(const Digits13& d) {
  int sum = 0;
  for (int i = 0; i < 12; ++i) sum += (i % 2 == 0 ? 1 : 3) * d[static_cast<size_t>(i)];
  return (10 - sum % 10) % 10;
}

std::string TCode_Ean::Ean13Create(long long ID) {
  Digits13 d{};
  long long rest = ID > 0 ? ID : 0;
  // Fills ten places from the right, so digits beyond the tenth are dropped; key 123 gives
  // 200000000123, check digit 4, text "2000000001234".
  for (int i = 11; i >= 2 && rest > 0; --i) {
    d[static_cast<size_t>(i)] = static_cast<int>(rest % 10);
    rest /= 10;
  }
  d[0] = 2;
  d[1] = 0;
  d[12] = CheckDigit13(d);
  std::string out;
  for (int digit : d) out += static_cast<char>('0' + digit);
  return out;
}

bool TCode_Ean::checkSum_ean13(const Digits13& d) { return CheckDigit13(d) == d[12]; }

bool TCode_Ean::checkSum_ean8(const Digits8& d) {
  int sum = 3 * d[0] + d[1] + 3 * d[2] + d[3] + 3 * d[4] + d[5] + 3 * d[6];
  return (10 - sum % 10) % 10 == d[7];
}

bool TCode_Ean::EAN13Validator(std::string_view text) {
  if (text.size() != 13 || !AllDigits(text)) return false;
  Digits13 d{};
  for (size_t i = 0; i < 13; ++i) d[i] = text[i] - '0';
  return checkSum_ean13(d);
}

bool TCode_Ean::EAN8Validator(std::string_view text) {
  if (text.size() != 8 || !AllDigits(text)) return false;
  Digits8 d{};
  for (size_t i = 0; i < 8; ++i) d[i] = text[i] - '0';
  return checkSum_ean8(d);
}

int TCode_Ean::Ean13IDEncode(std::string_view text) {
  if (!EAN13Validator(text)) return -1;
  long long id = 0;
  // Reads places 1 to 11, the "0" of the prefix and the ten key digits; the leading digit is not
  // checked.
  for (size_t i = 1; i < 12; ++i) id = id * 10 + (text[i] - '0');
  return id >= 2147483600LL ? -1 : static_cast<int>(id);
}

}  // namespace zentavo
