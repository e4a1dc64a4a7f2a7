/*
 * Decodes request parameters. A query, and for a form POST the body too, is split at "&" into
 * pieces, and each piece is percent-decoded into one line. ParamText joins such lines back into
 * one text, each line ending in CRLF.
 */
#include "http/request_params.h"

#include <algorithm>

#include "common/utf8.h"

namespace zentavo {
namespace {

// The value of a hex digit in either case, or -1 for any other byte; a "%" that is not followed by
// two hex digits is copied as it is.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsAscii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The media type of a Content-Type value, without parameters and blanks, lower case.
std::string MediaType(std::string_view content_type) {
  std::string_view type = content_type.substr(0, content_type.find(';'));
  while (!type.empty() && (type.front() == ' ' || type.front() == '\t')) type.remove_prefix(1);
  while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.remove_suffix(1);
  std::string lower(type);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

}  // namespace

std::string PercentDecode(std::string_view text, bool plus_is_space) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+' && plus_is_space) {
      out.push_back(' ');
    } else if (c == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
      // Decoding comes before the UTF-8 check, so "%C3%A9" yields two bytes that are checked
      // together as one multi-byte character.
      out.push_back(static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2])));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  // Handlers work on valid UTF-8 only; malformed bytes become "?" here, once.
  if (!IsAscii(out)) out = Utf8Clean(out);
  return out;
}

std::vector<std::string> ParamLines(std::string_view text) {
  std::vector<std::string> lines;
  size_t i = 0;
  while (i < text.size()) {
    size_t j = text.find('&', i);
    if (j == std::string_view::npos) j = text.size();
    // An empty piece carries nothing; a body of nothing but "&" must not become a line each.
    if (j > i) lines.push_back(PercentDecode(text.substr(i, j - i), true));
    i = j + 1;
  }
  return lines;
}

std::vector<std::string> RequestParamLines(std::string_view method, std::string_view content_type,
                                           std::string_view body, std::string_view query) {
  // "Application/X-WWW-Form-Urlencoded; charset=utf-8" matches once MediaType has trimmed and
  // lowered it; the body's parameters then come before the query's.
  if (method == "POST" && MediaType(content_type) == "application/x-www-form-urlencoded") {
    std::string text(body);
    if (!query.empty()) {
      text += '&';
      text += query;
    }
    return ParamLines(text);
  }
  return ParamLines(query);
}

std::string ParamText(const std::vector<std::string>& lines) {
  size_t size = 0;
  // Each line takes two more bytes for its CRLF, the last line included: {"a=1", "b"} gives
  // "a=1\r\nb\r\n", 8 bytes, reserved in one go.
  for (const auto& line : lines) size += line.size() + 2;
  std::string text;
  text.reserve(size);
  for (const auto& line : lines) {
    text += line;
    text += "\r\n";
  }
  return text;
}

}  // namespace zentavo
