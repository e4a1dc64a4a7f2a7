/*
 * Writes operator lines through a sink, rate-limiting error answers by a key of status, command
 * and message. Within a second of a kind's last line, answers are only counted. The count is
 * written with the next line of that kind, or by FlushLocked with peer "-" once the second has
 * passed. The kinds map is bounded by kMaxKinds, and kinds idle for a minute are forgotten. One
 * mutex serializes every sink call.
 */
#include "front/error_lines.h"

#include <unistd.h>

#include <algorithm>
#include <ctime>

#include "common/my_file.h"

namespace zentavo {
namespace {

constexpr auto kWindow = std::chrono::seconds(1);

// One line of printable text: line breaks and other control characters become spaces.
std::string OneLine(std::string_view text, size_t max) {
  std::string out;
  out.reserve(std::min(text.size(), max));
  // Bytes below 0x20 and DEL become spaces; bytes of 0x80 and above are kept as they are.
  for (char c : text.substr(0, max)) out += static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? ' ' : c;
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

void WriteToStandardError(std::string_view line) { (void)WriteAll(STDERR_FILENO, line); }

}  // namespace

std::string ErrorLineTime() {
  const time_t now = ::time(nullptr);
  struct tm tm {};
  ::localtime_r(&now, &tm);
  char text[40];
  const size_t n = ::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &tm);
  return std::string(text, n);
}

// An empty sink is replaced, so sink_ is never empty when called.
ErrorLines::ErrorLines(Sink sink) : sink_(sink ? std::move(sink) : Sink(WriteToStandardError)) {}

void ErrorLines::Answer(std::string_view peer, std::string_view command, int status, std::string_view message,
                        Clock::time_point now) {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::string text = OneLine(message, kMaxMessage);
  std::string key = std::to_string(status);
  // The NUL separators keep the three fields apart within the key.
  key += '\0';
  key += command;
  key += '\0';
  key += text;
  auto it = kinds_.find(key);
  // Answers at 0 s (written), 0.4 s (counted, left_out 1) and 1.2 s (written with "[1 more left
  // out]", count reset).
  if (it != kinds_.end() && now - it->second.last_line < kWindow) {
    ++it->second.left_out;
    return;
  }
  if (it == kinds_.end()) {
    Kind fresh{status, std::string(command), text, now, 0};
    // Only a new kind meeting a full map prunes, writing the pending counts of passed kinds first.
    if (kinds_.size() >= kMaxKinds) FlushLocked(now, true);
    if (kinds_.size() >= kMaxKinds) {
      // Too many kinds within a second: this one is written but not remembered.
      Write(fresh, peer.empty() ? std::string_view("-") : peer, 0);
      return;
    }
    it = kinds_.emplace(std::move(key), std::move(fresh)).first;
  }
  Kind& kind = it->second;
  Write(kind, peer.empty() ? std::string_view("-") : peer, kind.left_out);
  // The count goes with this line; a line from the flush has shown it already.
  kind.left_out = 0;
  kind.last_line = now;
}

void ErrorLines::Flush(Clock::time_point now) {
  std::lock_guard<std::mutex> lock(mutex_);
  FlushLocked(now, false);
}

void ErrorLines::FlushLocked(Clock::time_point now, bool prune) {
  for (auto it = kinds_.begin(); it != kinds_.end();) {
    Kind& kind = it->second;
    const bool passed = now - kind.last_line >= kWindow;
    if (passed && kind.left_out > 0) {
      Write(kind, "-", kind.left_out);
      kind.left_out = 0;
    }
    // Without a count to carry, an old kind is only a memory of its last line.
    if (passed && (prune || now - kind.last_line >= 60 * kWindow)) {
      // A kind idle 60 windows is dropped even without prune.
      it = kinds_.erase(it);
    } else {
      ++it;
    }
  }
}

void ErrorLines::Write(const Kind& kind, std::string_view peer, uint64_t left_out) {
  std::string line = ErrorLineTime();
  line += ' ';
  line += std::to_string(kind.status);
  line += ' ';
  line += peer;
  line += ' ';
  line += kind.command;
  line += ": ";
  line += kind.message;
  if (left_out > 0) line += " [" + std::to_string(left_out) + " more left out]";
  line += '\n';
  sink_(line);
}

void ErrorLines::Line(std::string_view text) {
  std::string line = ErrorLineTime();
  line += ' ';
  line += OneLine(text, kMaxMessage);
  line += '\n';
  // Formatted before locking; the lock only keeps this write from interleaving with Answer's
  // lines.
  std::lock_guard<std::mutex> lock(mutex_);
  sink_(line);
}

}  // namespace zentavo
