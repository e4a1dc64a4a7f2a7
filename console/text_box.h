// TTextBox: a multi-line text being viewed or edited in a terminal box: the lines, the cursor and
// the scroll position. Editing operations report whether they changed the text; a read-only box
// only moves its cursor. Text is UTF-8 outside, code points inside.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zentavo {

class TTextBox {
 public:
  enum class Move { Left, Right, Up, Down, Home, End, PageUp, PageDown, Top, Bottom };

  void SetText(std::string_view utf8);
  std::string Text() const;  // the lines joined by "\n"
  const std::vector<std::u32string>& Lines() const { return lines_; }

  bool read_only = true;

  // Each returns true when the text changed.
  bool Insert(char32_t c);
  bool NewLine();
  bool Backspace();
  bool Delete();
  void MoveCursor(Move move, int page = 10);

  int Row() const { return row_; }
  int Column() const { return col_; }
  // Scrolls so that the cursor is inside a view of `rows` x `cells`; returns the first row and
  // the first column (in characters) to show.
  void Follow(int rows, int cells);
  int Top() const { return top_; }
  int Left() const { return left_; }

 private:
  void Clamp();

  std::vector<std::u32string> lines_{std::u32string()};
  int row_ = 0;
  int col_ = 0;
  int top_ = 0;
  int left_ = 0;
};

}  // namespace zentavo
