/*
 * Converts between UTF-8 bytes and code points and maps letter case. DecodeOne is the one
 * validator: Utf8SequenceLength, Utf8Clean and Utf8Chars all go through it, and each turns a
 * rejected byte into "?" and moves on by one byte, so decoding never stops early. Utf8Append is
 * the one encoder behind Utf8Encode, Utf8Lower and Utf8Upper. The case helpers decode, map each
 * code point with LowerChar or UpperChar and encode again, so malformed input also comes out with
 * "?".
 */
#include "common/utf8.h"

namespace zentavo {

namespace {

// Decodes the sequence at `s[i]`; false when it is malformed, overlong or a surrogate.
bool DecodeOne(std::string_view s, size_t i, char32_t& cp, size_t& len) {
  // Reads byte k as unsigned so the range tests below work where char is signed.
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
  unsigned char c = b(0);
  if (c < 0x80) {
    cp = c;
    len = 1;
    return true;
  }
  // 0xC0 and 0xC1 are left out because they could only start overlong two-byte forms; 0x80..0xBF
  // are continuation bytes and cannot start a sequence.
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    // Lead bytes above 0xF4 would start code points past U+10FFFF and fall to the rejection below.
    len = 4;
    cp = c & 0x07;
  } else {
    return false;
  }
  // A sequence cut off by the end of the text is malformed.
  if (s.size() - i < len) return false;
  for (size_t k = 1; k < len; ++k) {
    if ((b(k) & 0xC0) != 0x80) return false;
    // Six payload bits per continuation byte: E2 82 AC builds 0x2, then 0x82, then 0x20AC.
    cp = cp << 6 | (b(k) & 0x3F);
  }
  // Overlong three- and four-byte forms, values beyond U+10FFFF and UTF-16 surrogates are refused;
  // E0 80 80 decodes to 0 and fails the first test.
  if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
      (cp >= 0xD800 && cp <= 0xDFFF)) {
    return false;
  }
  return true;
}

}  // namespace

size_t Utf8SequenceLength(std::string_view s) {
  char32_t cp;
  size_t len;
  return !s.empty() && DecodeOne(s, 0, cp, len) ? len : 0;
}

std::string Utf8Clean(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    const size_t len = Utf8SequenceLength(s);
    if (len == 0) {
      out += '?';
      s.remove_prefix(1);
    } else {
      out.append(s.substr(0, len));
      s.remove_prefix(len);
    }
  }
  return out;
}

std::vector<Utf8Char> Utf8Chars(std::string_view s) {
  std::vector<Utf8Char> chars;
  // Reserving the byte count is enough because every entry covers at least one byte.
  chars.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    char32_t cp;
    size_t len;
    if (!DecodeOne(s, i, cp, len)) {
      // A bad byte is reported as "?" of length 1 at its own offset, keeping offsets in step with
      // the bytes.
      cp = U'?';
      len = 1;
    }
    chars.push_back(Utf8Char{cp, i, len});
    i += len;
  }
  return chars;
}

std::u32string Utf8Decode(std::string_view s) {
  std::u32string out;
  for (const auto& c : Utf8Chars(s)) out += c.cp;
  return out;
}

void Utf8Append(std::string& out, char32_t cp) {
  // Values beyond U+10FFFF and surrogates cannot be encoded and are written as "?".
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = U'?';
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | cp >> 6);
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | cp >> 12);
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | cp >> 18);
    out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string Utf8Encode(std::u32string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t c : s) Utf8Append(out, c);
  return out;
}

size_t Utf8Length(std::string_view s) { return Utf8Chars(s).size(); }

char32_t LowerChar(char32_t c) {
  if (c < 0x80) return (c >= U'A' && c <= U'Z') ? c + 32 : c;
  // Latin-1 capitals sit 32 below their small letters; 0xD7, the multiplication sign, is skipped.
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;
  if (c >= 0x100 && c <= 0x17F) {
    // In these Latin Extended-A runs the capital is even and the small letter odd, so setting bit
    // 0 lowers: 0x104 becomes 0x105.
    if ((c <= 0x137 && c != 0x130) || (c >= 0x14A && c <= 0x177)) return c | 1;
    // Here the pairing is shifted by one, capital odd and small letter even: 0x141 becomes 0x142.
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c & 1) ? c + 1 : c;
    // This capital's small letter lies in Latin-1 at 0xFF, outside the pairing rules.
    if (c == 0x178) return 0xFF;
    return c;
  }
  // 0x3A2 has no capital letter assigned, so it is skipped.
  if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return c + 32;
  if (c >= 0x410 && c <= 0x42F) return c + 32;
  // Cyrillic 0x400..0x40F lower to 0x450..0x45F, 80 above.
  if (c >= 0x400 && c <= 0x40F) return c + 80;
  return c;
}

char32_t UpperChar(char32_t c) {
  if (c < 0x80) return (c >= U'a' && c <= U'z') ? c - 32 : c;
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 32;
  if (c == 0xFF) return 0x178;
  if (c >= 0x100 && c <= 0x17F) {
    // 0x131 is kept out because clearing bit 0 would turn it into 0x130.
    if ((c <= 0x137 && c != 0x131) || (c >= 0x14A && c <= 0x177)) return c & ~char32_t{1};
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c & 1) ? c : c - 1;
    return c;
  }
  // Final sigma 0x3C2 is skipped and stays as it is.
  if (c >= 0x3B1 && c <= 0x3CB && c != 0x3C2) return c - 32;
  if (c >= 0x430 && c <= 0x44F) return c - 32;
  if (c >= 0x450 && c <= 0x45F) return c - 80;
  return c;
}

std::string Utf8Lower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (const auto& c : Utf8Chars(s)) Utf8Append(out, LowerChar(c.cp));
  return out;
}

std::string Utf8Upper(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (const auto& c : Utf8Chars(s)) Utf8Append(out, UpperChar(c.cp));
  return out;
}

}  // namespace zentavo
