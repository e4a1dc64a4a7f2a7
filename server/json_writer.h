// The JSON text that the mobile application receives. WriteJson gives the one compact form the
// clients are built for: no blanks; object members in descending order of MemberNameHash (as
// unsigned numbers), equal hashes by ascending UTF-16 order of the names; in strings only '"', '\'
// and the control characters other than tab, LF and CR are escaped, the latter as \u00XX ("/",
// non-ASCII letters, tab, LF and CR go out unchanged, which is why handlers clean free texts with
// br2br); integers as decimal digits; doubles in the general format with up to 15 significant
// digits.
//
// JsonRowList and JsonTextTable build the two list shapes by appending to one string.
#pragma once

#include <boost/json/value.hpp>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zentavo {

// h := h * 129 + c + 0x9E370001 (mod 2^32) for each UTF-16 code unit c of the name, from h = 0.
uint32_t MemberNameHash(std::string_view name);

// True when member `a` is written before member `b`.
bool MemberWrittenBefore(std::string_view a, std::string_view b);

std::string WriteJson(const boost::json::value& value);
void AppendJson(std::string& out, const boost::json::value& value);
void AppendJsonString(std::string& out, std::string_view text);
void AppendJsonInt(std::string& out, int64_t value);
void AppendJsonDouble(std::string& out, double value);

// "[" + one object per row, joined by "," + "]". The members of a row are "r0", "r1", ... after
// the column position, written in the writer's member order; a column not set in a row is left
// out of it, a column set twice keeps its last value. The member order is worked out once.
class JsonRowList {
 public:
  explicit JsonRowList(int columns);

  void Int(int column, int64_t value);
  void Text(int column, std::string_view value);
  void Bool(int column, bool value);
  void Double(int column, double value);
  void Null(int column);
  void Value(int column, const boost::json::value& value);

  // Writes the row built by the calls since the last EndRow and starts a new one.
  void EndRow();
  size_t rows() const { return rows_; }

  // The whole list ("[]" when no row was written). The object is spent afterwards.
  std::string Take();

 private:
  std::string& Cell(int column);

  std::vector<std::string> cells_;
  std::vector<char> set_;
  std::vector<int> order_;          // column numbers in writing order
  std::vector<std::string> names_;  // "\"rK\":" by column
  std::string out_ = "[";
  size_t rows_ = 0;
};

// {"data":[ rows joined by "," ]} where a row is "[" + cells + "]" and each cell is a quoted,
// jsEscape'd text (DTAddField), cells joined by ",".
class JsonTextTable {
 public:
  JsonTextTable();
  void BeginRow();
  void Cell(std::string_view text);
  void EndRow();
  // Shorthand for BeginRow, Cell for each, EndRow.
  void Row(std::initializer_list<std::string_view> cells);
  size_t rows() const { return rows_; }
  std::string Take();

 private:
  std::string out_;
  size_t rows_ = 0;
  bool row_has_cell_ = false;
};

}  // namespace zentavo
