// THeadlessView: the server window without a terminal. Log lines and the start banner go to
// standard output as plain text, warnings to standard error; the countdown and the statistics are
// not printed, and there are no keys (SIGINT and SIGTERM close the server).
#pragma once

#include <ostream>

#include "console/server_window.h"

namespace zentavo {

class THeadlessView : public TConsoleView {
 public:
  THeadlessView(std::ostream& out, std::ostream& err) : out_(out), err_(err) {}

  void SetCaption(const std::string&) override {}
  void SetLabel1(const std::string& markup, bool banner) override;
  void SetStatistics(const std::string&) override {}
  void SetLocalIp(const std::string&) override {}
  void SetLog(const std::vector<std::string>& lines, const std::string& newest) override;
  void Warn(const std::string& text) override;
  void Pump() override { out_.flush(); }
  bool Interactive() const override { return false; }
  int InputFd() const override { return -1; }
  std::vector<TConsoleInput> ReadInput() override { return {}; }

 private:
  std::ostream& out_;
  std::ostream& err_;
};

}  // namespace zentavo
