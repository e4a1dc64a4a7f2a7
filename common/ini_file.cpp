/*
 * Parses INI text into a preamble and sections of lines, answers lookups, edits in memory and
 * writes back. The constructor reads the file, records what kept it from being read and hands the
 * bytes to SetText; Text rebuilds the file from the parsed lines and Save writes that through
 * ReplaceFileContents. Lookups go through FindSection and FindKey, which return the first match,
 * so repeated sections and keys stay in the data but are never read.
 */
#include "common/ini_file.h"

#include "common/my_file.h"
#include "common/my_str.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <system_error>

namespace zentavo {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

IniFile::IniFile(std::filesystem::path path) : path_(std::move(path)) {
  // A folder opens as a stream on Linux; only a regular file counts as the settings file.
  std::error_code ec;
  if (path_.empty()) return;
  if (std::filesystem::is_directory(path_, ec)) {
    trouble_ = Trouble::kFolder;
    return;
  }
  // A missing path, or anything but a regular file, gives an empty object with no trouble and
  // Exists() false.
  if (!std::filesystem::is_regular_file(path_, ec)) return;
  // errno is cleared so a failed open reports its own cause; EIO is reported when the stream left
  // errno at 0.
  errno = 0;
  std::ifstream in(path_, std::ios::binary);
  if (!in) {
    trouble_ = Trouble::kUnreadable;
    read_errno_ = errno != 0 ? errno : EIO;
    return;
  }
  std::ostringstream buffer;
  buffer << in.rdbuf();
  exists_ = true;
  const std::string text = buffer.str();
  // The blank test skips a UTF-8 byte-order mark; an empty file is still parsed, but a UTF-16 file
  // returns before SetText, so it has no sections while Exists() is true.
  if (std::string_view(text).substr(text.starts_with("\xEF\xBB\xBF") ? 3 : 0).find_first_not_of(" \t\r\n") ==
      std::string_view::npos) {
    trouble_ = Trouble::kEmpty;  // blank lines at most
  } else if (text.starts_with("\xFF\xFE") || text.starts_with("\xFE\xFF") ||
             text.find('\0') != std::string::npos) {
    trouble_ = Trouble::kUtf16;  // read as bytes it would be settings of no name
    return;
  }
  SetText(text);
}

std::vector<IniFile::Repeat> IniFile::RepeatedSections() const {
  std::vector<Repeat> repeats;
  for (size_t i = 0; i < sections_.size(); ++i) {
    const Section* first = FindSection(sections_[i].name);
    if (first != &sections_[i]) repeats.push_back({first->name, first->line, sections_[i].line});
  }
  return repeats;
}

void IniFile::SetText(std::string_view text) {
  preamble_.clear();
  sections_.clear();
  bom_ = text.starts_with("\xEF\xBB\xBF");
  if (bom_) text.remove_prefix(3);

  Section* current = nullptr;
  size_t pos = 0;
  size_t number = 0;
  while (pos < text.size()) {
    ++number;
    // Example: "a\r\nb\rc\n" gives three lines a, b and c; a break at the very end adds no empty
    // line.
    size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view raw = text.substr(pos, end - pos);
    // One line break: CR LF, LF or a lone CR.
    pos = end;
    if (pos < text.size() && text[pos] == '\r') {
      ++pos;
      if (pos < text.size() && text[pos] == '\n') ++pos;
    } else if (pos < text.size()) {
      ++pos;
    }

    std::string_view line = Trim(raw);
    if (!line.empty() && line.front() == '[') {
      size_t close = line.find(']');
      // Text after "]" is dropped; a header without "]" takes the rest of the line as its name.
      std::string_view name = close == std::string_view::npos ? line.substr(1) : line.substr(1, close - 1);
      sections_.push_back(Section{std::string(Trim(name)), {}, number});
      // current is reset after each push_back, which can move the vector's elements.
      current = &sections_.back();
      continue;
    }
    Line entry;
    size_t eq = line.find('=');
    // eq > 0 on the trimmed line needs a non-blank key before "="; a line such as "=x" is kept as
    // plain text.
    if (!line.empty() && line.front() != ';' && eq != std::string_view::npos && eq > 0) {
      entry.is_key = true;
      entry.key = std::string(Trim(line.substr(0, eq)));
      entry.text = std::string(Trim(line.substr(eq + 1)));
    } else {
      // Plain lines keep their untrimmed text so Text() writes them back as they stood.
      entry.text = std::string(raw);
    }
    if (current) {
      current->lines.push_back(std::move(entry));
    } else {
      preamble_.push_back(std::string(raw));
    }
  }
}

std::string IniFile::Text() const {
  std::string out;
  if (bom_) out += "\xEF\xBB\xBF";
  // Every line ends in "\n" whatever break it had, and key lines are rebuilt as key=value, so
  // blanks around "=" and text after a header's "]" are lost.
  for (const auto& line : preamble_) out += line + "\n";
  for (const auto& section : sections_) {
    out += "[" + section.name + "]\n";
    for (const auto& line : section.lines) {
      if (line.is_key) {
        out += line.key + "=" + line.text + "\n";
      } else {
        out += line.text + "\n";
      }
    }
  }
  return out;
}

const IniFile::Section* IniFile::FindSection(std::string_view name) const {
  name = Trim(name);
  for (const auto& section : sections_) {
    if (SameText(section.name, name)) return &section;
  }
  return nullptr;
}

IniFile::Section* IniFile::FindSection(std::string_view name) {
  return const_cast<Section*>(static_cast<const IniFile*>(this)->FindSection(name));
}

const IniFile::Line* IniFile::FindKey(std::string_view section, std::string_view key) const {
  const Section* s = FindSection(section);
  if (!s) return nullptr;
  key = Trim(key);
  for (const auto& line : s->lines) {
    if (line.is_key && SameText(line.key, key)) return &line;
  }
  return nullptr;
}

std::string IniFile::ReadString(std::string_view section, std::string_view key, std::string_view def) const {
  const Line* line = FindKey(section, key);
  return line ? line->text : std::string(def);
}

int IniFile::ReadInteger(std::string_view section, std::string_view key, int def) const {
  const Line* line = FindKey(section, key);
  return line ? StrToIntDef(line->text, def) : def;
}

bool IniFile::ReadBool(std::string_view section, std::string_view key, bool def) const {
  return ReadInteger(section, key, def ? 1 : 0) != 0;
}

bool IniFile::SectionExists(std::string_view section) const { return FindSection(section) != nullptr; }

bool IniFile::ValueExists(std::string_view section, std::string_view key) const {
  return FindKey(section, key) != nullptr;
}

std::vector<std::string> IniFile::ReadSection(std::string_view section) const {
  std::vector<std::string> keys;
  if (const Section* s = FindSection(section)) {
    for (const auto& line : s->lines) {
      if (line.is_key) keys.push_back(line.key);
    }
  }
  return keys;
}

std::vector<std::pair<std::string, std::string>> IniFile::SectionValues(std::string_view section) const {
  std::vector<std::pair<std::string, std::string>> values;
  if (const Section* s = FindSection(section)) {
    for (const auto& line : s->lines) {
      if (line.is_key) values.emplace_back(line.key, line.text);
    }
  }
  return values;
}

std::vector<std::string> IniFile::ReadSections() const {
  std::vector<std::string> names;
  for (const auto& section : sections_) names.push_back(section.name);
  return names;
}

void IniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
  section = Trim(section);
  key = Trim(key);
  Section* s = FindSection(section);
  if (!s) {
    // A new section is added at the end of the file.
    sections_.push_back(Section{std::string(section), {}});
    s = &sections_.back();
  }
  // Line breaks in a value would split it into lines that read back differently.
  std::string clean(Trim(value));
  for (char& c : clean) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  // Only the first key of the name is replaced, the one readers see.
  for (auto& line : s->lines) {
    if (line.is_key && SameText(line.key, key)) {
      line.text = std::move(clean);
      return;
    }
  }
  // New keys go after the last key, before trailing blank lines, so sections stay apart.
  auto at = s->lines.end();
  while (at != s->lines.begin() && !std::prev(at)->is_key && Trim(std::prev(at)->text).empty()) --at;
  s->lines.insert(at, Line{true, std::string(key), std::move(clean)});
}

void IniFile::WriteInteger(std::string_view section, std::string_view key, int value) {
  WriteString(section, key, std::to_string(value));
}

void IniFile::WriteBool(std::string_view section, std::string_view key, bool value) {
  WriteString(section, key, value ? "1" : "0");
}

void IniFile::EraseSection(std::string_view section) {
  section = Trim(section);
  // Removes every section of the name, repeats included.
  std::erase_if(sections_, [&](const Section& s) { return SameText(s.name, section); });
}

void IniFile::DeleteKey(std::string_view section, std::string_view key) {
  if (Section* s = FindSection(section)) {
    key = Trim(key);
    // Removes every key of the name, but only in the first section of that name.
    std::erase_if(s->lines, [&](const Line& l) { return l.is_key && SameText(l.key, key); });
  }
}

bool IniFile::Save() const {
  if (!ReplaceFileContents(path_, Text())) return false;
  // exists_ is mutable so a const Save can record that the file now exists.
  exists_ = true;
  return true;
}

}  // namespace zentavo
