// Running the real program for the console tests: a program folder with its settings and a test
// plant, the program started headless as a child process, or in a terminal under a private tmux
// server whose screen the test reads and types into.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "support/db_temp.h"
#include "support/eventually.h"
#include "support/http_plant.h"

namespace zentavo::test {

// A loopback port that was free a moment ago.
uint16_t FreePort();

// Eventually, under the name these tests know it by.
inline bool WaitUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  return Eventually(done, limit);
}

std::string ReadText(const std::filesystem::path& file);

// A program folder: serwer.ini written by the test, a root folder, and a plant to point at.
class ProgramHome {
 public:
  ProgramHome();
  const std::filesystem::path& dir() const { return dir_.path(); }
  std::string operator/(std::string_view name) const { return dir_ / name; }
  const TestPlant& plant() const { return plant_; }
  // serwer.ini with [http] port and `http_extra` lines, [sql] baza/start_delay/password and
  // `extra` lines.
  void WriteSettings(uint16_t port, const std::string& baza, int start_delay,
                     const std::string& extra = "", const std::string& http_extra = "");

 private:
  TempDir dir_;
  TestPlant plant_;
};

// The program started headless, its standard output and error kept in files.
class HeadlessProgram {
 public:
  HeadlessProgram(const ProgramHome& home, std::vector<std::string> extra_args = {"--headless"});
  ~HeadlessProgram();
  std::string Out() const { return ReadText(out_); }
  std::string Err() const { return ReadText(err_); }
  void Signal(int sig) const;
  // Waits for the program to end; its exit status, or -1 when it did not end (it is killed).
  int Wait(std::chrono::milliseconds limit = std::chrono::seconds(60));

 private:
  pid_t pid_ = -1;
  std::string out_;
  std::string err_;
};

// A private tmux server with one window running the program in a terminal of `cols` x `rows`.
// The program's exit status is written to home/"exit_status".
class TmuxProgram {
 public:
  TmuxProgram(const ProgramHome& home, int cols = 100, int rows = 32);
  ~TmuxProgram();
  std::string Screen() const;
  std::string Title() const;
  // tmux key names ("Tab", "Enter", "C-t", "BTab") or, with `literal`, text typed as it is.
  void Keys(const std::vector<std::string>& keys) const;
  void Type(const std::string& text) const;
  void Resize(int cols, int rows) const;
  std::string Buffer() const;  // the tmux paste buffer (the terminal clipboard)
  bool WaitForScreen(const std::string& regex, std::chrono::milliseconds limit = std::chrono::seconds(60)) const;
  // The exit status once the program has ended; -1 when it did not end within `limit`.
  int WaitForExit(std::chrono::milliseconds limit = std::chrono::seconds(60)) const;

 private:
  std::string Tmux(const std::vector<std::string>& args) const;
  std::string socket_;
  std::string status_file_;
};

}  // namespace zentavo::test
