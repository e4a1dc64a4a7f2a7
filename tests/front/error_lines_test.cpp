// The error lines: one line per kind of 500 answer and second, the answers left out counted on the
// next line of the kind or by the flush, every line one line of text.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "front/error_lines.h"

namespace zentavo {
namespace {

using namespace std::chrono_literals;
using Clock = ErrorLines::Clock;

// Collects the lines ErrorLines writes; the sink captures this, so a Capture must outlive the
// ErrorLines it feeds.
struct Capture {
  std::vector<std::string> lines;
  ErrorLines::Sink Sink() {
    return [this](std::string_view line) { lines.emplace_back(line); };
  }
};

// What a line says after its time stamp.
std::string Body(const std::string& line) {
  // Matches the leading time stamp with its zone offset and the space after it.
  static const std::regex time(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d{4} )");
  EXPECT_TRUE(std::regex_search(line, time)) << line;
  EXPECT_EQ(line.back(), '\n');
  std::string rest = std::regex_replace(line, time, "");
  // Drops the trailing newline checked at 503.
  if (!rest.empty()) rest.pop_back();
  return rest;
}

// Table-driven; each case feeds answers at fixed offsets from t0 and compares the written lines
// without their time stamps.
TEST(ErrorLines, OneLinePerKindAndSecondWithTheCountOfWhatWasLeftOut) {
  struct Answer {
    std::chrono::milliseconds at;
    const char* command;
    const char* message;
  };
  struct Case {
    const char* name;
    std::vector<Answer> answers;
    std::chrono::milliseconds flush_at;  // 0: no flush
    std::vector<std::string> lines;
  };
  // A kind is its command and message: repeats of a kind inside one second after its last written
  // line are left out and counted; the count goes on the next line of that kind or on a flush,
  // which shows "-" for the peer.
  const std::vector<Case> cases = {
      {"a burst is one line, the flush counts the rest",
       {{0ms, "get_crr_ev", "lost"}, {10ms, "get_crr_ev", "lost"}, {900ms, "get_crr_ev", "lost"}},
       1100ms,
       {"500 10.0.0.7 get_crr_ev: lost", "500 - get_crr_ev: lost [2 more left out]"}},
      {"the next line of the kind carries the count",
       {{0ms, "get_lpk", "lost"}, {500ms, "get_lpk", "lost"}, {1500ms, "get_lpk", "lost"}},
       0ms,
       {"500 10.0.0.7 get_lpk: lost", "500 10.0.0.7 get_lpk: lost [1 more left out]"}},
      {"commands and messages are kinds of their own",
       {{0ms, "get_lpk", "lost"}, {1ms, "get_crr_ev", "lost"}, {2ms, "get_lpk", "locked"}},
       0ms,
       {"500 10.0.0.7 get_lpk: lost", "500 10.0.0.7 get_crr_ev: lost", "500 10.0.0.7 get_lpk: locked"}},
      {"a flush before the second has passed writes nothing",
       {{0ms, "get_lpk", "lost"}, {10ms, "get_lpk", "lost"}},
       500ms,
       {"500 10.0.0.7 get_lpk: lost"}},
      {"a message of several lines and control characters is one line",
       {{0ms, "ev_command", "update conflicts\n-deadlock\r\n\t-concurrent transaction number is 7\n"}},
       0ms,
       {"500 10.0.0.7 ev_command: update conflicts -deadlock   -concurrent transaction number is 7"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Capture capture;
    ErrorLines lines(capture.Sink());
    // Times are passed explicitly, so the one-second windows do not depend on how fast the test
    // runs.
    const Clock::time_point t0 = Clock::now();
    for (const Answer& a : c.answers) lines.Answer("10.0.0.7", a.command, 500, a.message, t0 + a.at);
    // A flush_at of 0 means the case calls no Flush.
    if (c.flush_at > 0ms) lines.Flush(t0 + c.flush_at);
    std::vector<std::string> bodies;
    for (const std::string& line : capture.lines) bodies.push_back(Body(line));
    EXPECT_EQ(bodies, c.lines);
  }
}

TEST(ErrorLines, ALongMessageIsCutAndManyKindsStayBounded) {
  Capture capture;
  ErrorLines lines(capture.Sink());
  lines.Answer("::1", "get_lpk", 500, std::string(5000, 'x'));
  ASSERT_EQ(capture.lines.size(), 1u);
  // The 5000-character message is cut; 100 allows for the time stamp, peer and command around it.
  EXPECT_LT(capture.lines[0].size(), ErrorLines::kMaxMessage + 100);

  // Messages that differ each time (a value in the text) cannot make the memory grow without end;
  // what was left out of the kinds that are forgotten is still written.
  const Clock::time_point t0 = Clock::now();
  // The first "first" is written and the second left out; then 3 * kMaxKinds distinct messages
  // force old kinds out, and the pending count of "first" must still be written.
  lines.Answer("::1", "get_crr_ev", 500, "first", t0);
  lines.Answer("::1", "get_crr_ev", 500, "first", t0 + 1ms);
  for (int i = 0; i < 3 * static_cast<int>(ErrorLines::kMaxKinds); ++i)
    lines.Answer("::1", "get_crr_ev", 500, "value " + std::to_string(i), t0 + 2s);
  bool counted = false;
  for (const std::string& line : capture.lines) counted = counted || line.find("first [1 more left out]") != std::string::npos;
  EXPECT_TRUE(counted);
  // The number of kinds kept stops at kMaxKinds however many messages differ.
  EXPECT_EQ(lines.Kinds(), ErrorLines::kMaxKinds);
}

// Line bypasses the once-a-second rule: two identical lines are both written.
TEST(ErrorLines, PlainLinesAreNeverLeftOut) {
  Capture capture;
  ErrorLines lines(capture.Sink());
  lines.Line("database main does not answer: shutdown");
  lines.Line("database main does not answer: shutdown");
  ASSERT_EQ(capture.lines.size(), 2u);
  EXPECT_EQ(Body(capture.lines[1]), "database main does not answer: shutdown");
}

}  // namespace
}  // namespace zentavo
