// UTF-8 text as code points: decoding with "?" for malformed bytes, encoding, length in characters
// and simple case mapping for the Latin, Greek and Cyrillic letters (ASCII and Polish included).
// The text helpers count "characters" as code points through these functions.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zentavo {

// One code point of a text and where its bytes start.
struct Utf8Char {
  char32_t cp;
  size_t offset;
  size_t length;
};

// The code points of `s`; each byte of a malformed sequence reads as U+003F ("?") of length 1.
std::vector<Utf8Char> Utf8Chars(std::string_view s);
std::u32string Utf8Decode(std::string_view s);
std::string Utf8Encode(std::u32string_view s);
void Utf8Append(std::string& out, char32_t cp);

// Length of the valid UTF-8 sequence at the start of `s`; 0 when it is malformed, overlong or a
// surrogate.
size_t Utf8SequenceLength(std::string_view s);
// Valid UTF-8 kept as it is, each byte of a malformed sequence replaced by "?".
std::string Utf8Clean(std::string_view s);

// Number of code points.
size_t Utf8Length(std::string_view s);

char32_t LowerChar(char32_t c);
char32_t UpperChar(char32_t c);
std::string Utf8Lower(std::string_view s);
std::string Utf8Upper(std::string_view s);

}  // namespace zentavo
