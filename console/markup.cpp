/*
 * Turns a label's markup into lines of styled runs placed on terminal-cell columns. LayoutMarkup
 * splits the input at each "<...>" pair, hands the text between tags to Layout::Text and each tag
 * body to Layout::Tag. Layout keeps the current column, the bold flag and a stack of colours. Text
 * joins the line's last run when its style matches and it starts exactly where that run ends;
 * otherwise it opens a new run at the current column, so a column stop leaves a gap that
 * MarkupToPlainText fills with spaces. CharWidth sets every width.
 */
#include "console/markup.h"

#include <cwchar>

#include "common/my_str.h"
#include "common/utf8.h"

namespace zentavo {

namespace {

// Lowercases ASCII only, byte for byte, so the result has the same byte positions as the input;
// Attribute relies on this to search the lowered copy and cut the value from the original.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return out;
}

// The value of attribute `name` in a tag body ("font color=\"clRed\" size=9"), or empty.
std::string Attribute(std::string_view body, std::string_view name) {
  // The search runs on the lowered copy, so attribute names match in any case, while the value
  // keeps its own case.
  const std::string lower = Lower(body);
  size_t at = 0;
  while ((at = lower.find(name, at)) != std::string::npos) {
    // A match counts only at the start of the body or after a space or "<", so a name that ends in
    // `name` is not taken for it.
    const bool starts = at == 0 || lower[at - 1] == ' ' || lower[at - 1] == '<';
    size_t p = at + name.size();
    while (p < lower.size() && lower[p] == ' ') ++p;
    // A name with no "=" after it is skipped, and the search goes on past it.
    if (!starts || p >= lower.size() || lower[p] != '=') {
      at += name.size();
      continue;
    }
    ++p;
    while (p < lower.size() && lower[p] == ' ') ++p;
    // Example: `font color="clRed" size=9` gives "clRed". An unclosed quote takes the rest of the
    // body.
    if (p < body.size() && (body[p] == '"' || body[p] == '\'')) {
      const char quote = body[p];
      const size_t end = body.find(quote, p + 1);
      // When there is no closing quote, `end` is npos and substr then takes everything to the end.
      return std::string(body.substr(p + 1, end == std::string_view::npos ? end : end - p - 1));
    }
    // An unquoted value ends at the next space or at the end of the body, so `size=9` gives "9".
    const size_t end = body.find(' ', p);
    return std::string(body.substr(p, end == std::string_view::npos ? end : end - p));
  }
  return {};
}

// Accepts both the "cl" colour names and the plain names, in any case. Navy shares Blue. Any other
// name gives Default.
TMarkupColor ColorOf(const std::string& name) {
  const std::string c = Lower(name);
  if (c == "clmaroon" || c == "maroon") return TMarkupColor::Maroon;
  if (c == "clblue" || c == "blue" || c == "clnavy" || c == "navy") return TMarkupColor::Blue;
  if (c == "clred" || c == "red") return TMarkupColor::Red;
  return TMarkupColor::Default;
}

class Layout {
 public:
  explicit Layout(int width) : width_(width) { lines_.emplace_back(); }

  void Text(std::string_view text) {
    for (const Utf8Char& ch : Utf8Chars(text)) {
      const int w = CharWidth(ch.cp);
      // Breaks only when a width is set and the line already has content. A character wider than
      // the whole width therefore goes alone on a fresh line instead of breaking forever.
      if (width_ > 0 && column_ + w > width_ && column_ > 0) Break();
      TMarkupLine& line = lines_.back();
      // A new run starts when bold or colour changes, or when the column has jumped, for example
      // after an ind stop.
      if (line.empty() || line.back().bold != bold_ || line.back().color != Color() ||
          line.back().column + DisplayWidth(line.back().text) != column_) {
        line.push_back({column_, "", bold_, Color()});
      }
      line.back().text.append(text.substr(ch.offset, ch.length));
      column_ += w;
    }
  }

  void Tag(std::string_view body) {
    const std::string lower = Lower(body);
    const std::string name = lower.substr(0, lower.find(' '));
    if (name == "b") {
      bold_ = true;
    } else if (name == "/b") {
      bold_ = false;
    } else if (name == "br" || name == "br/") {
      Break();
    } else if (name.starts_with("ind")) {
      // Example: ind="100" gives 100 / 7 = column 14. A missing or non-numeric value gives column
      // 0.
      const int stop = StrToIntDef(Attribute(body, "ind"), 0) / kPixelsPerCell;
      column_ = column_ < stop ? stop : column_ + 1;  // past the stop: one space apart
      if (width_ > 0 && column_ >= width_) Break();
    } else if (name == "font") {
      const std::string color = Attribute(body, "color");
      // A font tag with no colour pushes the current colour, so its "</font>" still pops only that
      // tag's entry.
      colors_.push_back(color.empty() ? Color() : ColorOf(color));
    } else if (name == "/font") {
      // An unmatched "</font>" is ignored.
      if (!colors_.empty()) colors_.pop_back();
    }
  }

  std::vector<TMarkupLine> Take() {
    // Drops the empty line left by a final "<br>" but always keeps at least one line.
    if (lines_.size() > 1 && lines_.back().empty()) lines_.pop_back();
    return std::move(lines_);
  }

 private:
  TMarkupColor Color() const { return colors_.empty() ? TMarkupColor::Default : colors_.back(); }
  void Break() {
    lines_.emplace_back();
    column_ = 0;
  }

  int width_;
  int column_ = 0;
  bool bold_ = false;
  std::vector<TMarkupColor> colors_;
  std::vector<TMarkupLine> lines_;
};

}  // namespace

// Code points below U+0300 take one cell without calling wcwidth. When wcwidth answers -1 (a
// control or unknown character), the character counts as one cell. Zero-width marks stay 0.
int CharWidth(char32_t c) {
  if (c < 0x300) return 1;
  const int w = ::wcwidth(static_cast<wchar_t>(c));
  return w < 0 ? 1 : w;
}

int DisplayWidth(std::string_view text) {
  int width = 0;
  for (const Utf8Char& ch : Utf8Chars(text)) width += CharWidth(ch.cp);
  return width;
}

std::vector<TMarkupLine> LayoutMarkup(std::string_view markup, int width) {
  Layout layout(width);
  size_t pos = 0;
  while (pos < markup.size()) {
    const size_t open = markup.find('<', pos);
    // With no "<", or a "<" with no ">" after it, the rest of the input is plain text.
    const size_t close = open == std::string_view::npos ? open : markup.find('>', open);
    if (open == std::string_view::npos || close == std::string_view::npos) {
      layout.Text(markup.substr(pos));  // a "<" that opens no tag is text
      break;
    }
    layout.Text(markup.substr(pos, open - pos));
    layout.Tag(markup.substr(open + 1, close - open - 1));
    pos = close + 1;
  }
  return layout.Take();
}

std::string MarkupToPlainText(std::string_view markup) {
  std::string out;
  bool first = true;
  for (const TMarkupLine& line : LayoutMarkup(markup)) {
    if (!first) out += '\n';
    first = false;
    int column = 0;
    for (const TMarkupRun& run : line) {
      // Example: "Name<ind="70">x" puts "x" at column 10 after four cells of "Name", so six spaces
      // go between them.
      if (run.column > column) out.append(run.column - column, ' ');
      out += run.text;
      column = run.column + DisplayWidth(run.text);
    }
  }
  return out;
}

std::string FormatCounter(long long value) {
  const bool negative = value < 0;
  // The negation is done in unsigned arithmetic, so the lowest long long value does not overflow.
  unsigned long long v = negative ? 0ULL - static_cast<unsigned long long>(value) : value;
  std::string digits = std::to_string(v);
  std::string out;
  const size_t n = digits.size();
  for (size_t i = 0; i < n; ++i) {
    // A space goes before each digit whose remaining digit count is a multiple of three. For
    // 1234567 (n = 7) that happens at i = 1 and i = 4, giving "1 234 567".
    if (i > 0 && (n - i) % 3 == 0) out += ' ';
    out += digits[i];
  }
  return negative ? "-" + out : out;
}

}  // namespace zentavo
