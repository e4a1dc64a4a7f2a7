// Drawing on the terminal with ncurses: a session that sets the terminal up and puts it back,
// text clipped to a number of cells, the labels' markup, and the two terminal escapes the console
// uses (the window title and the terminal clipboard, OSC 52). Main thread only.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "console/markup.h"

namespace zentavo {

// Colour pairs set up by the session.
enum TCursesPair : short {
  kPairBar = 1,     // white on black: the LOG bar
  kPairMaroon = 2,
  kPairBlue = 3,
  kPairRed = 4,
  kPairWarning = 5,  // white on red
};

class TCursesSession {
 public:
  // Takes over the terminal: no echo, keys one by one (Ctrl-C still raises SIGINT), keypad keys,
  // non-blocking reads, hidden cursor, colours when the terminal has them.
  TCursesSession();
  ~TCursesSession();
  TCursesSession(const TCursesSession&) = delete;
  TCursesSession& operator=(const TCursesSession&) = delete;
};

// Draws `text` at (y, x), at most `cells` cells wide. Returns the cells drawn.
int DrawText(int y, int x, std::string_view text, int cells, int attr = 0);
// Draws laid-out markup at (y, x), at most `rows` lines and `cells` wide. Returns lines drawn.
int DrawMarkup(int y, int x, const std::vector<TMarkupLine>& lines, int rows, int cells,
               int extra_attr = 0);

// The terminal's window title (OSC 0).
void SetTerminalTitle(std::string_view title);
// Puts `text` on the terminal's clipboard (OSC 52; the terminal decides whether to allow it).
void CopyToTerminalClipboard(std::string_view text);

}  // namespace zentavo
