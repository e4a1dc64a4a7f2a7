// Base64 with the standard alphabet ("A"-"Z", "a"-"z", "0"-"9", "+", "/"), "=" padding and no line
// breaks. Both functions work on bytes. Decoding is lenient in the framework's way: any character
// outside the first 62 of the alphabet counts as "/" (value 63), and only the last group's "=" decide
// how many bytes it gives. Only a length that is not a multiple of four is an error.
#pragma once

#include <string>
#include <string_view>

namespace zentavo {

std::string Base64Encode(std::string_view bytes);

// Throws std::runtime_error("Base64: Incorrect string format") when the length of `text` is not a
// multiple of four.
std::string Base64Decode(std::string_view text);

}  // namespace zentavo
