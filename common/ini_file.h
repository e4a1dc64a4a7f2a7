// IniFile holds one INI settings file in memory and reads it the way the Windows profile functions
// do: section and key names match without regard to ASCII letter case, a line whose first non-blank
// character is ";" is a comment, there are no inline comments, lines may be of any length, a UTF-8
// byte-order mark is skipped, and names and values are trimmed of surrounding blanks. The first
// section and the first key of a given name win. A missing file, section or key gives the caller's
// default. Text is passed through as bytes (UTF-8 or the system code page, as the file was written).
//
// Writes change the copy in memory only; Save() writes the whole file back, keeping the comments
// and the order of what was read. Concurrent const calls are safe; writes need outside locking.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zentavo {

class IniFile {
 public:
  // Reads the file when it exists; a missing or unreadable file gives an empty one.
  explicit IniFile(std::filesystem::path path);

  // True when the file existed when this object was built or was saved since.
  bool Exists() const { return exists_; }
  const std::filesystem::path& Path() const { return path_; }

  std::string ReadString(std::string_view section, std::string_view key, std::string_view def) const;
  // The leading number of the value ("$" or "0x" for hex), else `def`.
  int ReadInteger(std::string_view section, std::string_view key, int def) const;
  // ReadInteger(section, key, def ? 1 : 0) != 0: words such as "true" give the default.
  bool ReadBool(std::string_view section, std::string_view key, bool def) const;

  bool SectionExists(std::string_view section) const;
  bool ValueExists(std::string_view section, std::string_view key) const;

  // The key names of a section, in file order.
  std::vector<std::string> ReadSection(std::string_view section) const;
  // The key/value pairs of a section, in file order.
  std::vector<std::pair<std::string, std::string>> SectionValues(std::string_view section) const;
  std::vector<std::string> ReadSections() const;

  void WriteString(std::string_view section, std::string_view key, std::string_view value);
  void WriteInteger(std::string_view section, std::string_view key, int value);
  void WriteBool(std::string_view section, std::string_view key, bool value);
  void EraseSection(std::string_view section);
  void DeleteKey(std::string_view section, std::string_view key);

  // Writes the file (through a temporary file in the same folder, so a failed write never leaves
  // half a file). False when it cannot be written.
  bool Save() const;

  // Replaces the content by the INI text `text` (used by the reader and by tests).
  void SetText(std::string_view text);
  // The file as Save() would write it.
  std::string Text() const;

 private:
  struct Line {
    bool is_key = false;  // false: comment, blank or unreadable line kept as it stood
    std::string key;      // trimmed key name when is_key
    std::string text;     // the value when is_key, else the whole line
  };
  struct Section {
    std::string name;
    std::vector<Line> lines;
  };

  const Section* FindSection(std::string_view name) const;
  Section* FindSection(std::string_view name);
  const Line* FindKey(std::string_view section, std::string_view key) const;

  std::filesystem::path path_;
  mutable bool exists_ = false;
  bool bom_ = false;
  std::vector<std::string> preamble_;  // lines before the first section
  std::vector<Section> sections_;
};

}  // namespace zentavo
