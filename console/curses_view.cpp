/*
 * Implements the terminal server window. The setters only store the latest texts, and Draw, run by
 * Pump and after a report window closes, repaints the whole screen from them. While the view
 * exists it installs a connection-report handler on the shared database tool that shows the modal
 * report window and then repaints; the destructor removes it. ReadInput drains every pending key
 * without blocking and turns them into close, crash-test and redraw requests.
 */
#include "console/curses_view.h"

#include <curses.h>
#include <unistd.h>

#include <algorithm>

#include "common/my_str.h"
#include "console/report_window.h"
#include "db/zel_db.h"

namespace zentavo {

namespace {

constexpr int kLogTop = 10;  // the banner takes nine lines

}  // namespace

TCursesView::TCursesView(int stop_fd) : stop_fd_(stop_fd) {
  // The handler captures this, so it must be cleared before the view is destroyed, as the
  // destructor does.
  ZelDbTool().report_handler = [this](const ConnectionReport& report) {
    TZEL_CORE_DB_ErrorForm form(report, ProgramPath(), ReportToday());
    form.ShowModal(stop_fd_);
    Draw();
  };
}

TCursesView::~TCursesView() { ZelDbTool().report_handler = nullptr; }

void TCursesView::SetCaption(const std::string& caption) {
  caption_ = caption;
  SetTerminalTitle(caption);
}

void TCursesView::SetLabel1(const std::string& markup, bool) { label1_ = markup; }
void TCursesView::SetStatistics(const std::string& markup) { statistics_ = markup; }

void TCursesView::SetLocalIp(const std::string& text) {
  ip_lines_ = TmyStr::SplitLines(text);
}

// Only the full list is kept; Draw shows it from index 0 downward, so the caller's order decides
// which line is on top.
void TCursesView::SetLog(const std::vector<std::string>& lines, const std::string&) { log_ = lines; }
void TCursesView::Warn(const std::string& text) { warning_ = text; }

void TCursesView::SetOperations(const std::vector<std::string>& warnings, const std::vector<std::string>& lines) {
  ops_warnings_ = warnings;
  ops_lines_ = lines;
}

void TCursesView::Pump() { Draw(); }

int TCursesView::InputFd() const { return STDIN_FILENO; }

std::vector<TConsoleInput> TCursesView::ReadInput() {
  std::vector<TConsoleInput> inputs;
  // The session's nodelay makes getch return ERR once no key is waiting, so this never blocks;
  // keys not listed are dropped.
  for (int key = getch(); key != ERR; key = getch()) {
    if (key == 'q' || key == 'Q' || key == KEY_F(10)) {
      inputs.push_back(TConsoleInput::Close);
    } else if (key == kCrashTestKey) {
      inputs.push_back(TConsoleInput::CrashTest);
    } else if (key == KEY_RESIZE || key == 0x0c /* Ctrl-L */) {
      inputs.push_back(TConsoleInput::Redraw);
    }
  }
  return inputs;
}

void TCursesView::Draw() {
  erase();
  const int rows = LINES;
  const int cols = COLS;
  // The log bar sits at row 10 at most, at half the screen on short terminals, and never at row 0:
  // 24 rows give 10, 12 rows give 6.
  const int log_top = std::min(kLogTop, std::max(1, rows / 2));
  // The log takes about two thirds of the width, at least 20 cells: 120 columns give 81, and the
  // right column then starts at 83.
  const int log_width = std::max(20, cols * 457 / 676);
  const int right = log_width + 2;

  DrawMarkup(0, 1, LayoutMarkup(label1_), log_top - 1, cols - 1);
  if (!warning_.empty()) DrawText(log_top - 1, 1, warning_, cols - 2, COLOR_PAIR(kPairWarning) | A_BOLD);

  // The LOG panel: the black bar, then the lines, newest first.
  const int bar_width = std::min(log_width, cols);
  DrawText(log_top, 0, std::string(bar_width, ' '), bar_width, COLOR_PAIR(kPairBar));
  DrawText(log_top, 1, "LOG", bar_width - 1, COLOR_PAIR(kPairBar) | A_BOLD);
  // The rows between the bar and the hint line: 24 rows with the bar at 10 leave 24 - 1 - 11 = 12
  // log lines.
  const int log_rows = rows - 1 - (log_top + 1);
  for (int i = 0; i < log_rows && i < static_cast<int>(log_.size()); ++i)
    DrawText(log_top + 1 + i, 1, log_[i], bar_width - 1);

  // Statistics and addresses to the right of the log.
  if (right < cols) {
    const int used = DrawMarkup(log_top, right, LayoutMarkup(statistics_), 3, cols - right);
    // The addresses start two rows below three rows of statistics, even when fewer were drawn.
    int y = log_top + std::max(used, 3) + 2;
    for (const std::string& line : ip_lines_) DrawText(y++, right, line, cols - right);
    ++y;
    for (const std::string& line : ops_warnings_)
      DrawText(y++, right, line, cols - right, COLOR_PAIR(kPairWarning) | A_BOLD);
    for (const std::string& line : ops_lines_) DrawText(y++, right, line, cols - right);
  }

  DrawText(rows - 1, 1, kCloseHint, cols - 2, A_DIM);
  refresh();
}

}  // namespace zentavo
