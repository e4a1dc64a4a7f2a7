#include "console/server_log.h"

#include <fstream>
#include <sstream>

#include "common/codepage.h"
#include "common/date_time.h"
#include "common/my_str.h"

namespace zentavo {

std::string LogLine(double now, std::string_view text) {
  return DateTimeToStr(now) + " > " + std::string(text);
}

void TServerLog::Load() {
  lines_.clear();
  std::ifstream in(file_, std::ios::binary);
  if (!in) return;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  lines_ = TmyStr::SplitLines(FromSystemCodePage(bytes.str()));
}

std::string TServerLog::Add(std::string_view text, double now) {
  std::string line = LogLine(now, text);
  lines_.insert(lines_.begin(), line);
  if (lines_.size() > kMaxLines) lines_.resize(kMaxLines);
  Save();
  return line;
}

bool TServerLog::Save() const {
  std::string text;
  for (const std::string& line : lines_) text += line + "\n";
  // Through a temporary file, so that a failed write never leaves half a log.
  std::filesystem::path tmp = file_;
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out << ToSystemCodePage(text);
    if (!out.flush()) return false;
  }
  std::error_code ec;
  std::filesystem::rename(tmp, file_, ec);
  if (!ec) return true;
  std::error_code ignored;
  std::filesystem::remove(tmp, ignored);
  return false;
}

}  // namespace zentavo
