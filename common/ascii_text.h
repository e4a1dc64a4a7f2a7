// The two text helpers of protocol fields (header values, host names, setting lists): ASCII
// letters in lower case, and blanks (space, tab) cut from both ends. Bytes outside ASCII are left
// as they are.
#pragma once

#include <string>
#include <string_view>

namespace zentavo {

inline std::string AsciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

inline std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace zentavo
