#include "front/access_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <system_error>

#include "common/my_file.h"

namespace zentavo {
namespace {

// "[13/Dec/2026:22:41:07 +0100]", formatted once a second per thread.
std::string_view LogTime() {
  thread_local time_t last = 0;
  thread_local char text[40];
  thread_local size_t length = 0;
  const time_t now = ::time(nullptr);
  if (now != last) {
    struct tm tm {};
    ::localtime_r(&now, &tm);
    length = ::strftime(text, sizeof text, "[%d/%b/%Y:%H:%M:%S %z]", &tm);
    last = now;
  }
  return {text, length};
}

// A request's own text inside the quotes: a quote, a backslash and bytes outside printable ASCII
// are written as \xHH, so that a client cannot forge a line or a field.
void AppendEscaped(std::string& out, std::string_view text) {
  static const char* hex = "0123456789ABCDEF";
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u >= 0x7f || c == '"' || c == '\\') {
      out += "\\x";
      out += hex[u >> 4];
      out += hex[u & 15];
    } else {
      out += c;
    }
  }
}

}  // namespace

AccessLog::AccessLog(const std::string& target) {
  if (target == "-") {
    fd_ = STDOUT_FILENO;
    return;
  }
  fd_ = ::open(target.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
  if (fd_ < 0) throw std::system_error(errno, std::generic_category(), target);
  owned_ = true;
}

AccessLog::~AccessLog() {
  if (owned_) ::close(fd_);
}

std::string AccessLog::Line(const AnswerRecord& record) {
  std::string line;
  line.reserve(128 + record.path.size());
  line += record.peer.empty() ? std::string_view("-") : record.peer;
  line += " - - ";
  line += LogTime();
  line += " \"";
  if (record.method.empty()) {
    line += '-';
  } else {
    AppendEscaped(line, record.method);
    line += ' ';
    AppendEscaped(line, record.path);
    line += ' ';
    line += record.version;
  }
  line += "\" ";
  line += std::to_string(record.status);
  line += ' ';
  line += record.bytes == 0 ? std::string("-") : std::to_string(record.bytes);
  char took[32];
  std::snprintf(took, sizeof took, " %.6f\n", std::chrono::duration<double>(record.took).count());
  line += took;
  return line;
}

void AccessLog::Write(const AnswerRecord& record) const {
  (void)WriteAll(fd_, Line(record));  // a full disk loses lines, never answers
}

}  // namespace zentavo
