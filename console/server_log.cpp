#include "console/server_log.h"

#include <fstream>
#include <sstream>

#include "common/codepage.h"
#include "common/date_time.h"
#include "common/my_file.h"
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
  // Through a temporary file, so that a failed write never leaves half a log; the log keeps its
  // mode and owner.
  return ReplaceFileContents(file_, ToSystemCodePage(text));
}

}  // namespace zentavo
