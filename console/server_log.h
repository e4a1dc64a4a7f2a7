// TServerLog: the server's short log. At most kMaxLines lines, newest first, each the date and
// time, " > " and the text. The lines are mirrored to a file (in the system code page), rewritten
// whole after every entry, and read back at the next start. Main thread only: request threads
// never log.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace zentavo {

// The log's date and time: "yyyy-mm-dd hh:nn:ss", the time left out at exactly midnight.
std::string LogLine(double now, std::string_view text);

class TServerLog {
 public:
  static constexpr size_t kMaxLines = 50;
  static constexpr const char* kFileName = "log_servera.txt";

  explicit TServerLog(std::filesystem::path file) : file_(std::move(file)) {}

  // LoadLog: the lines of the file when it exists, otherwise none.
  void Load();
  // AddLog: puts the new line first, keeps the newest kMaxLines, rewrites the file. Returns the
  // line. A file that cannot be written leaves the log in memory as it is.
  std::string Add(std::string_view text, double now);

  const std::vector<std::string>& Lines() const { return lines_; }
  const std::filesystem::path& File() const { return file_; }

 private:
  bool Save() const;

  std::filesystem::path file_;
  std::vector<std::string> lines_;
};

}  // namespace zentavo
