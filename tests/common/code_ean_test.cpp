/*
 * Tests the EAN-13 codes made from record ids and the validators that check length, digits and
 * check digit. Ean13Create writes "20", then the id as ten digits, then the standard check digit.
 * Ean13IDEncode reads the id back and answers -1 for a bad code or a too large id.
 */
#include "common/code_ean.h"

#include <gtest/gtest.h>

namespace zentavo {
namespace {

// For id 1 the twelve digits are 200000000001. Weighting them 1 and 3 in turn from the left gives
// 2 + 3 = 5, so the check digit is 10 - 5 = 5.
TEST(TCode_Ean, Ean13CreateMakesPrefix20KeyAndCheckDigit) {
  struct Case {
    long long id;
    const char* code;
  } cases[] = {
      {1, "2000000000015"},
      {12345, "2000000123455"},
      {10, "2000000000107"},
      {2147483647, "2021474836474"},
      {9999999999, "2099999999998"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(TCode_Ean::Ean13Create(c.id), c.code);
  }
}

TEST(TCode_Ean, EveryCreatedCodeIsValidAndDecodesBack) {
  // Multiplying by three and adding seven steps across the decoding limit of 2147483600, so codes
  // on both sides of it are made, validated and read back.
  for (long long id = 1; id < 3000000000LL; id = id * 3 + 7) {
    std::string code = TCode_Ean::Ean13Create(id);
    ASSERT_EQ(code.size(), 13u) << id;
    ASSERT_EQ(code.substr(0, 2), "20") << id;
    ASSERT_TRUE(TCode_Ean::EAN13Validator(code)) << code;
    ASSERT_EQ(TCode_Ean::Ean13IDEncode(code), id < 2147483600LL ? id : -1) << code;
  }
}

TEST(TCode_Ean, Validators) {
  struct Case {
    const char* text;
    bool valid;
  } ean13[] = {
      {"2000000000015", true},  {"2000000000016", false}, {"5901234123457", true},
      {"200000000001", false},  {"20000000000150", false}, {"", false},
      {"20000000000a5", false}, {"200000000001 ", false},
  };
  for (const auto& c : ean13) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(TCode_Ean::EAN13Validator(c.text), c.valid);
  }
  // EAN-8 takes exactly eight digits, and all zeros pass because their check digit is 0.
  Case ean8[] = {{"96385074", true}, {"96385075", false}, {"9638507", false}, {"9638507x", false}, {"00000000", true}};
  for (const auto& c : ean8) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(TCode_Ean::EAN8Validator(c.text), c.valid);
  }
}

TEST(TCode_Ean, Ean13IDEncodeLimits) {
  struct Case {
    std::string text;
    int id;
  } cases[] = {
      {"2000000000015", 1},
      {"2000000123455", 12345},
      {"1000000000016", 1},                               // the prefix is not examined
      {TCode_Ean::Ean13Create(2147483599), 2147483599},
      {"2021474836009", -1},                              // 2147483600 and above are refused
      {"5901234123457", -1},                              // 90123412345 is too large
      {"2000000000016", -1},                              // wrong check digit
      {"200000000001", -1},
  };
  // The id is read from the eleven digits between the first digit and the check digit. Any value
  // from 2147483600 up gives -1, as does any code that fails validation.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(TCode_Ean::Ean13IDEncode(c.text), c.id);
  }
}

}  // namespace
}  // namespace zentavo
