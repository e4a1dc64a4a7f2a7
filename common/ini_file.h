// IniFile holds one INI settings file in memory and reads it the way the Windows profile functions
// do: section and key names match without regard to ASCII letter case, a line whose first non-blank
// character is ";" is a comment, there are no inline comments, lines may be of any length, a UTF-8
// byte-order mark is skipped, and names and values are trimmed of surrounding blanks. The first
// section and the first key of a given name win. A missing file, section or key gives the caller's
// default. Text is passed through as bytes (UTF-8 or the system code page, as the file was written).
// A file in UTF-16 is not read (its text would pass for no setting at all); what kept a file from
// being read, and the sections given more than once, are there for the caller to tell.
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

  // What kept the file from being read when this object was built: nothing (it was read, or
  // there is none), a folder of its name, a file that could not be opened (ReadError() says why),
  // an empty file (blank lines at most), or one in UTF-16 (a byte-order mark FF FE or FE FF, or
  // NUL bytes).
  enum class Trouble { kNone, kFolder, kUnreadable, kEmpty, kUtf16 };
  Trouble ReadTrouble() const { return trouble_; }
  int ReadError() const { return read_errno_; }
  // A section given again after its first: its keys are never read.
  struct Repeat {
    std::string name;   // as the first is written
    size_t first = 0;   // the line of the first, from 1
    size_t again = 0;   // the line of this one
  };
  std::vector<Repeat> RepeatedSections() const;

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
    size_t line = 0;  // of its name in the text read, from 1; 0 when written since
  };

  const Section* FindSection(std::string_view name) const;
  Section* FindSection(std::string_view name);
  const Line* FindKey(std::string_view section, std::string_view key) const;

  std::filesystem::path path_;
  mutable bool exists_ = false;
  Trouble trouble_ = Trouble::kNone;
  int read_errno_ = 0;
  bool bom_ = false;
  std::vector<std::string> preamble_;  // lines before the first section
  std::vector<Section> sections_;
};

}  // namespace zentavo
