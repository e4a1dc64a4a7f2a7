/*
 * Helpers for tests that run the real server binary. FreePort picks a loopback port, and
 * ProgramHome prepares a temporary home with a root folder and a serwer.ini. HeadlessProgram runs
 * the binary in that home with standard output and standard error sent to files there. TmuxProgram
 * runs it in a detached tmux session on a private socket, so the screen, pane title and paste
 * buffer can be read and keys sent. Every tmux command goes through Capture, and a tmux run
 * reports its exit status through a file written by the wrapping shell.
 */
#include "console_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace zentavo::test {

namespace {

// Runs a program with arguments (no shell) and returns its standard output.
std::string Capture(const std::vector<std::string>& argv) {
  // The child sends standard output to the pipe and standard error to /dev/null. It closes both
  // pipe ends after dup2, so the parent's read hits end of file once the child exits.
  int pipefd[2];
  if (pipe(pipefd) != 0) throw std::runtime_error("pipe");
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(pipefd[1], STDOUT_FILENO);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDERR_FILENO);
    close(pipefd[0]);
    close(pipefd[1]);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // execvp searches PATH for the program name. Status 127 marks an exec that failed.
    execvp(args[0], args.data());
    _exit(127);
  }
  // The parent must close its own write end, or read would never return 0.
  close(pipefd[1]);
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = read(pipefd[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  close(pipefd[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return out;
}

// Wraps the text in single quotes and writes each embedded quote as '\'' (close, escaped quote,
// reopen). For example, it's becomes 'it'\''s'.
std::string ShellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace

// Binding to port 0 lets the kernel choose a free port, which getsockname reads back. The socket
// is closed before returning, so the port is only likely to still be free when the test uses it.
uint16_t FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

std::string ReadText(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

ProgramHome::ProgramHome() { std::filesystem::create_directories(dir_.path() / "root"); }

// http_extra goes into the [http] section before [sql] starts, and extra is appended to the [sql]
// section.
void ProgramHome::WriteSettings(uint16_t port, const std::string& baza, int start_delay,
                                const std::string& extra, const std::string& http_extra) {
  // The embedded engine checks no password; this one must never show up anywhere.
  WriteFile(dir_.path() / "serwer.ini",
            "[http]\nport=" + std::to_string(port) + "\n" + http_extra + "[sql]\nbaza=" + baza +
                "\nstart_delay=" + std::to_string(start_delay) +
                "\npassword=Tajne-Haslo-42\n" + extra);
}

// The child opens and truncates the two output files itself and reads standard input from
// /dev/null. execv does no PATH search, so ZEN_SERVER_BINARY must be a path.
HeadlessProgram::HeadlessProgram(const ProgramHome& home, std::vector<std::string> extra_args)
    : out_(home / "stdout.txt"), err_(home / "stderr.txt") {
  std::vector<std::string> argv = {ZEN_SERVER_BINARY, "--home", home.dir().string()};
  argv.insert(argv.end(), extra_args.begin(), extra_args.end());
  pid_ = fork();
  if (pid_ == 0) {
    const int out = open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int in = open("/dev/null", O_RDONLY);
    dup2(in, STDIN_FILENO);
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    // The test's own blocked signals must not be inherited.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
}

// A program still running here is killed and reaped, so a failed test leaves no server behind.
// Wait sets pid_ to -1 once the program has ended.
HeadlessProgram::~HeadlessProgram() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

void HeadlessProgram::Signal(int sig) const { kill(pid_, sig); }

// Polls with WNOHANG until the limit and returns -1 if the program is still running. Otherwise it
// returns the exit code, or 128 plus the signal number when a signal ended the program.
int HeadlessProgram::Wait(std::chrono::milliseconds limit) {
  int status = 0;
  const bool ended = WaitUntil([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, limit);
  if (!ended) return -1;
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The socket name joins the test's process id and the home folder's name, so parallel tests never
// share a tmux server. After the program exits, the trailing sleep keeps the pane open so its
// screen can still be read.
TmuxProgram::TmuxProgram(const ProgramHome& home, int cols, int rows)
    : socket_("zen-console-" + std::to_string(getpid()) + "-" +
              home.dir().filename().string()),
      status_file_(home / "exit_status") {
  // The shell outlives a Ctrl-C (its trap is not inherited) to record the exit status.
  const std::string command = "trap : INT; LANG=C.UTF-8 " + ShellQuote(ZEN_SERVER_BINARY) + " --home " +
                              ShellQuote(home.dir().string()) + "; echo $? > " +
                              ShellQuote(status_file_) + "; sleep 600";
  // "-f /dev/null" skips any user tmux configuration. The session is created at cols by rows.
  Tmux({"-f", "/dev/null", "new-session", "-d", "-x", std::to_string(cols), "-y",
        std::to_string(rows), "sh", "-c", command});
  // With set-clipboard on, clipboard escape sequences from the program land in the tmux buffer
  // that Buffer reads.
  Tmux({"set-option", "-g", "set-clipboard", "on"});
}

// Killing the private tmux server ends the session, the shell and the program with it.
TmuxProgram::~TmuxProgram() { Tmux({"kill-server"}); }

std::string TmuxProgram::Tmux(const std::vector<std::string>& args) const {
  std::vector<std::string> argv = {"tmux", "-L", socket_};
  argv.insert(argv.end(), args.begin(), args.end());
  return Capture(argv);
}

// capture-pane -p prints the visible pane text to standard output.
std::string TmuxProgram::Screen() const { return Tmux({"capture-pane", "-p"}); }
std::string TmuxProgram::Title() const { return Tmux({"display-message", "-p", "#{pane_title}"}); }
std::string TmuxProgram::Buffer() const { return Tmux({"show-buffer"}); }

void TmuxProgram::Keys(const std::vector<std::string>& keys) const {
  for (const std::string& key : keys) {
    Tmux({"send-keys", key});
    // One key at a time, each handled before the next, as a person types.
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
  }
}

// -l sends the text literally instead of treating it as key names.
void TmuxProgram::Type(const std::string& text) const {
  Tmux({"send-keys", "-l", text});
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

void TmuxProgram::Resize(int cols, int rows) const {
  Tmux({"resize-window", "-x", std::to_string(cols), "-y", std::to_string(rows)});
}

bool TmuxProgram::WaitForScreen(const std::string& regex, std::chrono::milliseconds limit) const {
  const std::regex re(regex);
  return WaitUntil([&] { return std::regex_search(Screen(), re); }, limit);
}

// echo writes the number followed by a newline, so the file counts as complete only when it ends
// with '\n'. This keeps stoi from reading a partly written file.
int TmuxProgram::WaitForExit(std::chrono::milliseconds limit) const {
  std::string text;
  const bool ended = WaitUntil([&] {
    text = ReadText(status_file_);
    return !text.empty() && text.back() == '\n';
  }, limit);
  return ended ? std::stoi(text) : -1;
}

}  // namespace zentavo::test
