/*
 * Holds an editable multi-line text as code-point lines, with a cursor (row_, col_) and a scroll
 * origin (top_, left_). lines_ always holds at least one line: it starts with one, SetText adds an
 * empty one, and Backspace and Delete only remove a line after joining it into another. Each
 * editing call returns false without change when read_only is set. MoveCursor moves freely in any
 * mode and then calls Clamp to pull the cursor back inside the text. Follow then moves the scroll
 * origin so the cursor stays visible.
 */
#include "console/text_box.h"

#include <algorithm>

#include "common/my_str.h"
#include "common/utf8.h"
#include "console/markup.h"

namespace zentavo {

void TTextBox::SetText(std::string_view utf8) {
  lines_.clear();
  for (const std::string& line : TmyStr::SplitLines(utf8)) lines_.push_back(Utf8Decode(line));
  // Empty input still gets one empty line, so lines_[row_] is valid for the cursor reset below.
  if (lines_.empty()) lines_.emplace_back();
  row_ = col_ = top_ = left_ = 0;
}

std::string TTextBox::Text() const {
  std::string out;
  for (size_t i = 0; i < lines_.size(); ++i) {
    // The newline goes only between lines, so lines {"a", ""} give "a\n".
    if (i > 0) out += '\n';
    out += Utf8Encode(lines_[i]);
  }
  return out;
}

bool TTextBox::Insert(char32_t c) {
  if (read_only) return false;
  lines_[row_].insert(lines_[row_].begin() + col_, c);
  ++col_;
  return true;
}

bool TTextBox::NewLine() {
  if (read_only) return false;
  // Splits the line at the cursor: "abcd" with col_ 2 leaves "ab" and puts "cd" on a new next row,
  // where the cursor lands at column 0.
  std::u32string rest = lines_[row_].substr(col_);
  lines_[row_].erase(col_);
  lines_.insert(lines_.begin() + row_ + 1, std::move(rest));
  ++row_;
  col_ = 0;
  return true;
}

bool TTextBox::Backspace() {
  if (read_only) return false;
  if (col_ > 0) {
    lines_[row_].erase(--col_, 1);
    return true;
  }
  if (row_ == 0) return false;
  // At column 0 the line joins the one above, and the cursor lands at the old end of that line:
  // "ab" and "cd" become "abcd" with col_ 2.
  col_ = static_cast<int>(lines_[row_ - 1].size());
  lines_[row_ - 1] += lines_[row_];
  lines_.erase(lines_.begin() + row_);
  --row_;
  return true;
}

bool TTextBox::Delete() {
  if (read_only) return false;
  if (col_ < static_cast<int>(lines_[row_].size())) {
    lines_[row_].erase(col_, 1);
    return true;
  }
  // At the end of the last line there is nothing to join.
  if (row_ + 1 >= static_cast<int>(lines_.size())) return false;
  lines_[row_] += lines_[row_ + 1];
  lines_.erase(lines_.begin() + row_ + 1);
  return true;
}

void TTextBox::MoveCursor(Move move, int page) {
  const int last_row = static_cast<int>(lines_.size()) - 1;
  switch (move) {
    case Move::Left:
      if (col_ > 0) {
        --col_;
      } else if (row_ > 0) {
        --row_;
        col_ = static_cast<int>(lines_[row_].size());
      }
      break;
    case Move::Right:
      if (col_ < static_cast<int>(lines_[row_].size())) {
        ++col_;
      } else if (row_ < last_row) {
        ++row_;
        col_ = 0;
      }
      break;
    // Vertical moves change only the row. Clamp then cuts col_ to the new line's length, so the
    // column is not remembered across a shorter line.
    case Move::Up: --row_; break;
    case Move::Down: ++row_; break;
    case Move::Home: col_ = 0; break;
    case Move::End: col_ = static_cast<int>(lines_[row_].size()); break;
    case Move::PageUp: row_ -= page; break;
    case Move::PageDown: row_ += page; break;
    case Move::Top: row_ = col_ = 0; break;
    case Move::Bottom: row_ = last_row; break;
  }
  Clamp();
}

void TTextBox::Clamp() {
  // The row is clamped first because the column bound depends on lines_[row_]. lines_ is never
  // empty, so each upper bound is at least 0.
  row_ = std::clamp(row_, 0, static_cast<int>(lines_.size()) - 1);
  col_ = std::clamp(col_, 0, static_cast<int>(lines_[row_].size()));
}

void TTextBox::Follow(int rows, int cells) {
  Clamp();
  if (rows < 1) rows = 1;
  if (cells < 2) cells = 2;
  if (row_ < top_) top_ = row_;
  // For example, with rows 10, top_ 0 and row_ 12, top_ becomes 3, which puts the cursor on the
  // view's last row.
  if (row_ >= top_ + rows) top_ = row_ - rows + 1;
  if (col_ < left_) left_ = col_;
  // Keep the cursor's cell inside the view, counting the cells of the characters before it.
  auto width = [&](int from, int to) {
    int w = 0;
    for (int i = from; i < to; ++i) w += CharWidth(lines_[row_][i]);
    return w;
  };
  while (left_ < col_ && width(left_, col_) >= cells) ++left_;
}

}  // namespace zentavo
