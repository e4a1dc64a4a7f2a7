/*
 * Rewrites a statement text in one left-to-right pass. Q-strings, quoted literals and identifiers,
 * line comments and block comments are copied unchanged. Each ":name" becomes "?" and is looked up
 * in, or appended to, names, while each bare "?" adds an unnamed entry of its own. Every marker
 * written adds one entry to positions, so positions stays in step with the "?" of text.
 */
#include "db/named_params.h"

#include <cctype>

namespace zentavo::db {

namespace {

bool IsNameStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool IsNameChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$';
}

std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// Closing delimiter of a Q-string literal: q'{...}' ends with "}'", q'x...x' with "x'".
char QuoteClose(char open) {
  switch (open) {
    case '(': return ')';
    case '[': return ']';
    case '{': return '}';
    case '<': return '>';
    default: return open;
  }
}

}  // namespace

ParsedStatement ParseNamedParameters(std::string_view sql) {
  ParsedStatement out;
  out.text.reserve(sql.size());
  const size_t n = sql.size();
  size_t i = 0;

  auto copy_until = [&](size_t end) {
    out.text.append(sql.substr(i, end - i));
    i = end;
  };

  while (i < n) {
    const char c = sql[i];
    // A Q-string starts with q or Q and a quote that no name character precedes, so a name ending
    // in q before a quote is not taken for one. In q'{it's}' the close is '}', the scan stops at
    // "}'", and the inner apostrophe is copied as text.
    if ((c == 'q' || c == 'Q') && i + 2 < n && sql[i + 1] == '\'' &&
        (i == 0 || !IsNameChar(sql[i - 1]))) {
      const char close = QuoteClose(sql[i + 2]);
      size_t j = i + 3;
      while (j + 1 < n && !(sql[j] == close && sql[j + 1] == '\'')) ++j;
      // An unclosed Q-string runs to the end of the text.
      copy_until(j + 1 < n ? j + 2 : n);
    } else if (c == '\'' || c == '"') {
      // A doubled quote inside the literal is part of it.
      size_t j = i + 1;
      while (j < n) {
        if (sql[j] == c) {
          if (j + 1 < n && sql[j + 1] == c) {
            j += 2;
            continue;
          }
          ++j;
          break;
        }
        ++j;
      }
      // An unclosed literal copies the rest of the text.
      copy_until(j > n ? n : j);
    } else if (c == '-' && i + 1 < n && sql[i + 1] == '-') {
      const size_t eol = sql.find('\n', i);
      // The newline itself is copied by the default branch on the next turn.
      copy_until(eol == std::string_view::npos ? n : eol);
    } else if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
      const size_t end = sql.find("*/", i + 2);
      copy_until(end == std::string_view::npos ? n : end + 2);
    } else if (c == ':' && i + 1 < n && IsNameStart(sql[i + 1])) {
      size_t j = i + 1;
      while (j < n && IsNameChar(sql[j])) ++j;
      const std::string name = Upper(sql.substr(i + 1, j - i - 1));
      size_t index = 0;
      while (index < out.names.size() && out.names[index] != name) ++index;
      if (index == out.names.size()) out.names.push_back(name);
      out.positions.push_back(index);
      out.text += '?';
      i = j;
    } else if (c == '?') {
      out.names.emplace_back();
      out.positions.push_back(out.names.size() - 1);
      out.text += '?';
      ++i;
    } else {
      out.text += c;
      ++i;
    }
  }
  return out;
}

}  // namespace zentavo::db
