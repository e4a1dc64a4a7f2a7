// The small markup of the console's labels, laid out on a grid of terminal cells: "<b>" and
// "</b>" for bold, "<br>" for a line break, "<ind="N">" to continue the line at N pixels from the
// label's left edge (a column stop, so values line up), and "<font color=...>" / "</font>" for the
// connection report's colours. Other tags (font sizes and the like) are dropped. Text is UTF-8;
// widths count terminal cells.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zentavo {

// Pixels of the original label per terminal cell: "<ind="100">" is column 14.
inline constexpr int kPixelsPerCell = 7;

enum class TMarkupColor { Default, Maroon, Blue, Red };

struct TMarkupRun {
  int column = 0;  // first cell of the run within its line
  std::string text;
  bool bold = false;
  TMarkupColor color = TMarkupColor::Default;
};
using TMarkupLine = std::vector<TMarkupRun>;

// The lines of `markup`. With `width` > 0 a line longer than `width` cells continues on the next.
std::vector<TMarkupLine> LayoutMarkup(std::string_view markup, int width = 0);

// The same as plain text: lines joined by "\n", column stops filled with spaces.
std::string MarkupToPlainText(std::string_view markup);

// Terminal cells that `text` takes (a control or unknown character counts as one).
int DisplayWidth(std::string_view text);
int CharWidth(char32_t c);

// A statistics counter with the pattern "# ### ##0": groups of three digits separated by spaces,
// at least one digit, no leading spaces ("0", "999", "1 234 567").
std::string FormatCounter(long long value);

}  // namespace zentavo
