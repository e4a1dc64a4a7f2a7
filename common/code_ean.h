// TCode_Ean: EAN-13 and EAN-8 barcodes. Ean13Create turns a record key into the 13-digit code
// "20" + the key right-aligned in ten digits + the check digit; Ean13IDEncode reads the key back.
// The digit buffers live on the stack of each call, so the functions are safe on any thread.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace zentavo {

class TCode_Ean {
 public:
  using Digits13 = std::array<int, 13>;
  using Digits8 = std::array<int, 8>;

  // The EAN-13 text of a key (1..9999999999 fits; a key of 0 or less gives the digits of 0).
  static std::string Ean13Create(long long ID);
  // 13 characters, all digits, with a correct check digit. Other text gives false.
  static bool EAN13Validator(std::string_view text);
  // 8 characters, all digits, with a correct check digit. Other text gives false.
  static bool EAN8Validator(std::string_view text);
  // The check-digit tests on digit buffers.
  static bool checkSum_ean13(const Digits13& d);
  static bool checkSum_ean8(const Digits8& d);
  // The check digit of the first twelve digits (weights 1 and 3 alternating, from the left).
  static int CheckDigit13(const Digits13& d);
  // The key of a valid EAN-13 text: the number of digits 2..12; -1 for an invalid text or a
  // number of 2147483600 or more.
  static int Ean13IDEncode(std::string_view text);
};

}  // namespace zentavo
