// TCursesView: the server window as a full-screen terminal window. Top left the countdown and
// then the start banner; on the right the request statistics and the machine's addresses; below
// the banner the LOG panel (black title bar, newest line first); the close key at the bottom; the
// caption in the terminal's title. A resize redraws. While it exists, a database that cannot be
// opened is reported in the modal report window instead of on standard error.
#pragma once

#include <optional>

#include "console/curses_draw.h"
#include "console/server_window.h"

namespace zentavo {

class TCursesView : public TConsoleView {
 public:
  // Key that toggles the hidden "crash test" switch; the screen never names it.
  static constexpr int kCrashTestKey = 0x14;  // Ctrl-T
  static constexpr const char* kCloseHint = "q / F10: zamknięcie serwera";

  // `stop_fd` lets the report window close on SIGINT/SIGTERM too.
  explicit TCursesView(int stop_fd);
  ~TCursesView() override;

  void SetCaption(const std::string& caption) override;
  void SetLabel1(const std::string& markup, bool banner) override;
  void SetStatistics(const std::string& markup) override;
  void SetLocalIp(const std::string& text) override;
  void SetLog(const std::vector<std::string>& lines, const std::string& newest) override;
  void Warn(const std::string& text) override;
  void SetOperations(const std::vector<std::string>& warnings, const std::vector<std::string>& lines) override;
  void Pump() override;
  bool Interactive() const override { return true; }
  int InputFd() const override;
  std::vector<TConsoleInput> ReadInput() override;

 private:
  void Draw();

  TCursesSession session_;
  int stop_fd_;
  std::string caption_;
  std::string label1_;
  std::string statistics_;
  std::vector<std::string> ip_lines_;
  std::vector<std::string> log_;
  std::string warning_;
  std::vector<std::string> ops_warnings_;
  std::vector<std::string> ops_lines_;
};

}  // namespace zentavo
