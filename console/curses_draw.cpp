/*
 * Implements the ncurses session and the drawing helpers. The session constructor sets the
 * terminal's modes and the five colour pairs that ColorAttr and the callers' attributes refer to,
 * and the destructor shows the cursor again and ends curses mode. DrawText clips a UTF-8 string to
 * the whole characters that fit both the given cells and the screen's right edge; DrawMarkup
 * places each run of the laid-out lines through DrawText. The title and clipboard escapes bypass
 * curses and go straight to standard output.
 */
#include "console/curses_draw.h"

#include <curses.h>
#include <unistd.h>

#include "common/base64.h"
#include "common/utf8.h"

namespace zentavo {

namespace {

// Loops because write may take fewer bytes than asked; an error or a zero-byte write ends the loop
// without a report, so the escape can stay incomplete.
void WriteToTerminal(const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(STDOUT_FILENO, bytes.data() + done, bytes.size() - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

int ColorAttr(TMarkupColor color) {
  switch (color) {
    case TMarkupColor::Maroon: return COLOR_PAIR(kPairMaroon);
    case TMarkupColor::Blue: return COLOR_PAIR(kPairBlue);
    case TMarkupColor::Red: return COLOR_PAIR(kPairRed) | A_BOLD;
    case TMarkupColor::Default: break;
  }
  // Default, and any value the switch does not list, adds no colour attribute, so the terminal's
  // own colour shows.
  return 0;
}

}  // namespace

TCursesSession::TCursesSession() {
  initscr();
  cbreak();
  noecho();
  keypad(stdscr, TRUE);
  nodelay(stdscr, TRUE);
  // Curses waits this many milliseconds after Esc before treating it as a lone key rather than the
  // start of a key sequence.
  set_escdelay(25);
  curs_set(0);
  if (has_colors()) {
    start_color();
    // This lets -1 in the pairs below mean the terminal's own background.
    use_default_colors();
    init_pair(kPairBar, COLOR_WHITE, COLOR_BLACK);
    init_pair(kPairMaroon, COLOR_MAGENTA, -1);
    init_pair(kPairBlue, COLOR_BLUE, -1);
    init_pair(kPairRed, COLOR_RED, -1);
    init_pair(kPairWarning, COLOR_WHITE, COLOR_RED);
  }
}

TCursesSession::~TCursesSession() {
  curs_set(1);
  endwin();
}

int DrawText(int y, int x, std::string_view text, int cells, int attr) {
  // A start outside the screen, or no room, draws nothing and returns 0; the width is then cut at
  // the right edge, e.g. x 70 and cells 20 on 80 columns leave 10.
  if (cells <= 0 || y < 0 || y >= LINES || x < 0 || x >= COLS) return 0;
  if (x + cells > COLS) cells = COLS - x;
  std::string fitting;
  int width = 0;
  for (const Utf8Char& ch : Utf8Chars(text)) {
    const int w = CharWidth(ch.cp);
    // Stops before a character that would overflow, so a two-cell character is never half drawn.
    if (width + w > cells) break;
    // Control characters would move the cursor: show them as a space.
    if (ch.cp < 0x20 || ch.cp == 0x7f) {
      fitting += ' ';
    } else {
      fitting.append(text.substr(ch.offset, ch.length));
    }
    width += w;
  }
  attron(attr);
  mvaddstr(y, x, fitting.c_str());
  attroff(attr);
  return width;
}

int DrawMarkup(int y, int x, const std::vector<TMarkupLine>& lines, int rows, int cells,
               int extra_attr) {
  int drawn = 0;
  for (const TMarkupLine& line : lines) {
    if (drawn >= rows) break;
    for (const TMarkupRun& run : line) {
      if (run.column >= cells) break;
      const int attr = extra_attr | (run.bold ? A_BOLD : 0) | ColorAttr(run.color);
      DrawText(y + drawn, x + run.column, run.text, cells - run.column, attr);
    }
    ++drawn;
  }
  return drawn;
}

void SetTerminalTitle(std::string_view title) {
  std::string clean;
  for (char c : title) clean += (static_cast<unsigned char>(c) < 0x20) ? ' ' : c;
  WriteToTerminal("\033]0;" + clean + "\007");
}

void CopyToTerminalClipboard(std::string_view text) {
  WriteToTerminal("\033]52;c;" + Base64Encode(text) + "\007");
}

}  // namespace zentavo
