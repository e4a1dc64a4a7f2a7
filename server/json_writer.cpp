/*
 * Turns boost::json values into the compact text the header describes, with member order fixed by
 * MemberNameHash and NameBefore. AppendJson recurses through arrays and objects and hands scalars
 * to AppendJsonInt, AppendJsonDouble and AppendJsonString; JsonRowList also calls these for its
 * cells. JsonRowList sorts its column names once with MemberWrittenBefore, so its rows come out in
 * the order WriteJson would give the same object. JsonTextTable appends rows straight into one
 * string and closes it in Take.
 */
#include "server/json_writer.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "common/utf8.h"
#include "server/server_tools.h"

namespace zentavo {
namespace {

constexpr uint32_t kHashStep = 0x9E370001u;

std::u16string Utf16(std::string_view s) {
  std::u16string out;
  for (const auto& c : Utf8Chars(s)) {
    // Code points from U+10000 become a surrogate pair. For U+1F600, v is 0xF600, which gives
    // 0xD83D and 0xDE00; lower code points are one unit.
    if (c.cp >= 0x10000) {
      char32_t v = c.cp - 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c.cp));
    }
  }
  return out;
}

bool IsAscii(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

struct OrderedMember {
  uint32_t hash;
  const boost::json::key_value_pair* member;
};

bool NameBefore(std::string_view a, std::string_view b) {
  // For ASCII names byte order equals UTF-16 order, so the conversion is skipped.
  if (IsAscii(a) && IsAscii(b)) return a < b;
  return Utf16(a) < Utf16(b);
}

}  // namespace

uint32_t MemberNameHash(std::string_view name) {
  uint32_t h = 0;
  // An ASCII byte equals its UTF-16 unit, so this loop gives the same hash as the one below
  // without converting.
  if (IsAscii(name)) {
    for (char c : name) h = h * 129u + static_cast<unsigned char>(c) + kHashStep;
    return h;
  }
  for (char16_t c : Utf16(name)) h = h * 129u + c + kHashStep;
  return h;
}

bool MemberWrittenBefore(std::string_view a, std::string_view b) {
  uint32_t ha = MemberNameHash(a), hb = MemberNameHash(b);
  // The higher hash comes first; equal hashes fall back to NameBefore, the same rule as the sort
  // in AppendJson.
  if (ha != hb) return ha > hb;
  return NameBefore(a, b);
}

void AppendJsonString(std::string& out, std::string_view text) {
  out += '"';
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Tab, LF and CR go out raw, as the clients have always read them (the free texts of lists
    // are cleaned of them anyway); any other control character would leave the answer unreadable.
    const bool control = static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r';
    if (c != '"' && c != '\\' && !control) continue;
    // Runs of characters that need no escape are copied with one append from start, not byte by
    // byte.
    out.append(text, start, i - start);
    if (control) {
      constexpr char kHex[] = "0123456789abcdef";
      out += "\\u00";
      out += kHex[(c >> 4) & 0xF];
      out += kHex[c & 0xF];
    } else {
      out += '\\';
      out += c;
    }
    start = i + 1;
  }
  out.append(text, start, text.size() - start);
  out += '"';
}

void AppendJsonInt(std::string& out, int64_t value) {
  char buf[24];
  // 24 bytes hold any int64 in decimal, sign included (at most 20 characters).
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, res.ptr);
}

// General format, 15 significant digits: fixed notation for exponents -5 to 14, else
// mantissa "E" exponent ("1E20", "1.5E-7"); no trailing zeros.
void AppendJsonDouble(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";  // no JSON form exists for these
    return;
  }
  // Negative zero compares equal too, so both zeros go out as 0.
  if (value == 0) {
    out += '0';
    return;
  }
  char buf[40];
  // 14 digits after the point make 15 significant digits. The mantissa digits and the exponent are
  // then taken apart from this text.
  std::snprintf(buf, sizeof buf, "%.14e", value);
  std::string_view text(buf);
  bool negative = text.front() == '-';
  if (negative) text.remove_prefix(1);
  size_t e = text.find('e');
  std::string digits;
  for (char c : text.substr(0, e)) {
    if (c != '.') digits += c;
  }
  int exponent = std::atoi(std::string(text.substr(e + 1)).c_str());
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();

  if (negative) out += '-';
  // 1234.5 prints as 1.23450000000000e+03, so the digits trim to 12345 with exponent 3, giving
  // four integer digits and 1234.5. For 0.00012 the digits are 12 with exponent -4, giving
  // 0.00012. For 1e20 the exponent is 20, so it goes out as 1E20.
  if (exponent >= -5 && exponent < 15) {
    if (exponent < 0) {
      out += "0.";
      out.append(static_cast<size_t>(-exponent - 1), '0');
      out += digits;
    } else {
      size_t int_digits = static_cast<size_t>(exponent) + 1;
      // 100 has digits "1" and exponent 2, so two zeros are padded to make 100.
      if (digits.size() <= int_digits) {
        out += digits;
        out.append(int_digits - digits.size(), '0');
      } else {
        out.append(digits, 0, int_digits);
        out += '.';
        out.append(digits, int_digits);
      }
    }
  } else {
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += 'E';
    AppendJsonInt(out, exponent);
  }
}

void AppendJson(std::string& out, const boost::json::value& value) {
  switch (value.kind()) {
    case boost::json::kind::null:
      out += "null";
      break;
    case boost::json::kind::bool_:
      out += value.get_bool() ? "true" : "false";
      break;
    case boost::json::kind::int64:
      AppendJsonInt(out, value.get_int64());
      break;
    case boost::json::kind::uint64: {
      char buf[24];
      auto res = std::to_chars(buf, buf + sizeof buf, value.get_uint64());
      out.append(buf, res.ptr);
      break;
    }
    case boost::json::kind::double_:
      AppendJsonDouble(out, value.get_double());
      break;
    case boost::json::kind::string:
      AppendJsonString(out, value.get_string());
      break;
    case boost::json::kind::array: {
      out += '[';
      bool first = true;
      for (const auto& item : value.get_array()) {
        if (!first) out += ',';
        first = false;
        AppendJson(out, item);
      }
      out += ']';
      break;
    }
    case boost::json::kind::object: {
      const auto& object = value.get_object();
      // Objects of up to 16 members are sorted in the stack array; larger ones use the vector.
      std::array<OrderedMember, 16> small;
      std::vector<OrderedMember> large;
      OrderedMember* members = small.data();
      if (object.size() > small.size()) {
        large.resize(object.size());
        members = large.data();
      }
      size_t n = 0;
      // Each name is hashed once here rather than in every comparison.
      for (const auto& member : object) members[n++] = {MemberNameHash(member.key()), &member};
      std::sort(members, members + n, [](const OrderedMember& a, const OrderedMember& b) {
        if (a.hash != b.hash) return a.hash > b.hash;
        return NameBefore(a.member->key(), b.member->key());
      });
      out += '{';
      for (size_t i = 0; i < n; ++i) {
        if (i > 0) out += ',';
        AppendJsonString(out, members[i].member->key());
        out += ':';
        AppendJson(out, members[i].member->value());
      }
      out += '}';
      break;
    }
  }
}

std::string WriteJson(const boost::json::value& value) {
  std::string out;
  AppendJson(out, value);
  return out;
}

// --- JsonRowList ---

JsonRowList::JsonRowList(int columns)
    : cells_(static_cast<size_t>(std::max(columns, 0))), set_(cells_.size(), 0) {
  // The sort needs the plain names "r0", "r1", ... and the output needs them quoted with a colon,
  // so both are made. A negative column count gives no columns.
  std::vector<std::string> plain(cells_.size());
  for (size_t i = 0; i < cells_.size(); ++i) {
    plain[i] = "r" + std::to_string(i);
    names_.push_back('"' + plain[i] + "\":");
    order_.push_back(static_cast<int>(i));
  }
  // Sorted once with the writer's rule, so EndRow only walks order_.
  std::sort(order_.begin(), order_.end(),
            [&](int a, int b) { return MemberWrittenBefore(plain[a], plain[b]); });
}

std::string& JsonRowList::Cell(int column) {
  // at() throws for a column outside 0..columns-1 before cells_ is touched. The cell is cleared,
  // so a second call in one row replaces the first value.
  set_.at(static_cast<size_t>(column)) = 1;
  std::string& cell = cells_[static_cast<size_t>(column)];
  cell.clear();
  return cell;
}

void JsonRowList::Int(int column, int64_t value) { AppendJsonInt(Cell(column), value); }
void JsonRowList::Text(int column, std::string_view value) { AppendJsonString(Cell(column), value); }
void JsonRowList::Bool(int column, bool value) { Cell(column) = value ? "true" : "false"; }
void JsonRowList::Double(int column, double value) { AppendJsonDouble(Cell(column), value); }
void JsonRowList::Null(int column) { Cell(column) = "null"; }
void JsonRowList::Value(int column, const boost::json::value& value) { AppendJson(Cell(column), value); }

void JsonRowList::EndRow() {
  // rows_ counts the rows written, so a comma goes before every row but the first.
  if (rows_ > 0) out_ += ',';
  out_ += '{';
  bool first = true;
  for (int column : order_) {
    if (!set_[static_cast<size_t>(column)]) continue;
    if (!first) out_ += ',';
    first = false;
    out_ += names_[static_cast<size_t>(column)];
    out_ += cells_[static_cast<size_t>(column)];
    // Clearing the flag starts the next row empty; the cell's old text stays until the column is
    // set again.
    set_[static_cast<size_t>(column)] = 0;
  }
  out_ += '}';
  ++rows_;
}

std::string JsonRowList::Take() {
  out_ += ']';
  return std::move(out_);
}

// --- JsonTextTable ---

JsonTextTable::JsonTextTable() : out_("{\"data\":[") {}

void JsonTextTable::BeginRow() {
  // The comma depends on rows_, so EndRow must close each row before the next BeginRow.
  if (rows_ > 0) out_ += ',';
  out_ += '[';
  row_has_cell_ = false;
}

void JsonTextTable::Cell(std::string_view text) {
  if (row_has_cell_) out_ += ',';
  row_has_cell_ = true;
  out_ += '"';
  AppendJsEscaped(out_, text);
  out_ += '"';
}

void JsonTextTable::EndRow() {
  out_ += ']';
  ++rows_;
}

void JsonTextTable::Row(std::initializer_list<std::string_view> cells) {
  BeginRow();
  for (std::string_view cell : cells) Cell(cell);
  EndRow();
}

std::string JsonTextTable::Take() {
  // Closes the data array and the outer object; out_ is moved out after this.
  out_ += "]}";
  return std::move(out_);
}

}  // namespace zentavo
