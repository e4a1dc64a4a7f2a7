// AccessLog: one line per answer in the common log format, the query string left out (it may
// carry a login token), followed by the time the answer took in seconds:
//   127.0.0.1 - - [13/Dec/2026:22:41:07 +0100] "GET /x/get_crr_ev HTTP/1.1" 200 1234 0.004512
// Written to a file opened for appending (so that a rotation by copy and truncation keeps
// working), or to standard output for "-". Each line is one write: lines from several threads
// never mix.
#pragma once

#include <string>

#include "http/http_server.h"

namespace zentavo {

class AccessLog {
 public:
  // "-" is standard output; anything else a file, created (mode 0640) when missing. Throws
  // std::system_error when the file cannot be opened.
  explicit AccessLog(const std::string& target);
  ~AccessLog();
  AccessLog(const AccessLog&) = delete;
  AccessLog& operator=(const AccessLog&) = delete;

  void Write(const AnswerRecord& record) const;

  // The line for `record` (with its "\n").
  static std::string Line(const AnswerRecord& record);

 private:
  int fd_ = -1;
  bool owned_ = false;
};

}  // namespace zentavo
