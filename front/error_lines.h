// ErrorLines: the lines that the people who run the server must see, written to standard error
// (the journal under systemd), one line each: every answer with status 500 (time, client address,
// command, status, the error's message), a database that stopped or started again to answer, the
// crash-test switch. The window's log is not touched: it keeps only the product's own lines.
//
// 500 answers are rate-limited per command and message: at most one line a second; the answers
// left out are counted and the count is written with the next line of the same kind, or by Flush
// once its second has passed. The query string is never written (it carries the login token);
// a message is made one line and cut at a bound.
//
// Thread-safe: workers report answers, the main thread flushes.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace zentavo {

class ErrorLines {
 public:
  using Clock = std::chrono::steady_clock;
  using Sink = std::function<void(std::string_view line)>;  // gets the line with its "\n"

  // The default sink writes each line to standard error in one write.
  explicit ErrorLines(Sink sink = {});

  // An answer with `status` (500). `now` for tests.
  void Answer(std::string_view peer, std::string_view command, int status, std::string_view message,
              Clock::time_point now = Clock::now());
  // Writes the counts of answers left out whose second has passed.
  void Flush(Clock::time_point now = Clock::now());
  // A line that is never rate-limited (a database lost or back, the crash-test switch).
  void Line(std::string_view text);
  // Kinds of answers remembered now (at most kMaxKinds).
  size_t Kinds() {
    std::lock_guard<std::mutex> lock(mutex_);
    return kinds_.size();
  }

  static constexpr size_t kMaxMessage = 1000;  // bytes of a message that are written
  static constexpr size_t kMaxKinds = 256;     // kinds remembered before old ones are flushed

 private:
  struct Kind {
    int status = 0;
    std::string command;
    std::string message;  // already one line and cut
    Clock::time_point last_line;
    uint64_t left_out = 0;
  };
  // One line: `peer` "-" for a line that only reports answers left out.
  void Write(const Kind& kind, std::string_view peer, uint64_t left_out);
  // Writes what the kinds whose second has passed left out; `prune` forgets those kinds too.
  void FlushLocked(Clock::time_point now, bool prune);

  Sink sink_;
  std::mutex mutex_;
  std::map<std::string, Kind> kinds_;  // key: status, command, message
};

// "2026-12-13T22:41:07+0100": the local time with its offset, as the error lines begin.
std::string ErrorLineTime();

}  // namespace zentavo
