/*
 * Encodes bytes as standard Base64 text and decodes it back, three bytes to four characters.
 * Encoding packs each group into a 24-bit value and reads four six-bit indexes into kAlphabet; a
 * last group of one or two bytes is padded with "=". Decoding maps each character through SixBits,
 * and only the final group's padding shortens the output.
 */
#include "common/base64.h"

#include <stdexcept>

namespace zentavo {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

unsigned SixBits(char c) {
  if (c >= 'A' && c <= 'Z') return static_cast<unsigned>(c - 'A');
  if (c >= 'a' && c <= 'z') return static_cast<unsigned>(c - 'a' + 26);
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0' + 52);
  if (c == '+') return 62;
  return 63;  // "/" and every other character, padding included
}

}  // namespace

std::string Base64Encode(std::string_view bytes) {
  std::string out;
  // Four characters per started group of three: 5 bytes reserve (5 + 2) / 3 * 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8 |
                 static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += kAlphabet[v >> 6 & 63];
    out += kAlphabet[v & 63];
  }
  size_t rest = bytes.size() - i;
  if (rest == 1) {
    // A single leftover byte fills the first six-bit index and two bits of the second, so two
    // characters and "==" follow.
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += "==";
  } else if (rest == 2) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += kAlphabet[v >> 6 & 63];
    out += '=';
  }
  return out;
}

std::string Base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) throw std::runtime_error("Base64: Incorrect string format");
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    unsigned v = SixBits(text[i]) << 18 | SixBits(text[i + 1]) << 12 | SixBits(text[i + 2]) << 6 |
                 SixBits(text[i + 3]);
    size_t count = 3;
    if (i + 4 == text.size()) {
      // A "=" in the third place yields one byte whatever the fourth holds; earlier groups always
      // yield three.
      if (text[i + 2] == '=') {
        count = 1;
      } else if (text[i + 3] == '=') {
        count = 2;
      }
    }
    out += static_cast<char>(v >> 16 & 0xFF);
    if (count > 1) out += static_cast<char>(v >> 8 & 0xFF);
    if (count > 2) out += static_cast<char>(v & 0xFF);
  }
  return out;
}

}  // namespace zentavo
