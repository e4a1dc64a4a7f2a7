/*
 * Starts a real nginx for a test and provides the shell tools around it: Shell runs a command
 * through popen, Curl reads one curl run back from two files into a CurlAnswer, and FreePort and
 * Accepts probe loopback ports. Nginx::Start writes the main configuration into the test folder,
 * forks nginx in the foreground and polls until it listens or exits; Stop, which the destructor
 * also runs, signals nginx and reaps it.
 */
#include "support/http_nginx.h"

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/db_temp.h"

namespace zentavo::test {

namespace fs = std::filesystem;

int Shell(const std::string& command, std::string* output) {
  // With " 2>&1" appended, the pipe carries standard error too, so output holds both streams.
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return -1;
  std::string text;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
  const int raw = ::pclose(pipe);
  if (output) *output = text;
  // pclose gives a wait status, so a command ended by a signal yields -1 here.
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

bool HasCommand(const std::string& name) { return Shell("command -v " + name) == 0; }

uint16_t FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Binding port 0 makes the system pick a free port, which getsockname reads back; the socket is
  // then closed, so another process may take the port before the caller binds it.
  socklen_t length = sizeof addr;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length);
  ::close(fd);
  return ntohs(addr.sin_port);
}

std::string ReadText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

CurlAnswer Curl(const fs::path& dir, const std::string& url, const std::string& options) {
  const fs::path body = dir / "curl-body", meta = dir / "curl-meta";
  CurlAnswer answer;
  // The -w format writes the status, content type and redirect URL one per line into the meta
  // file, and the getline calls below read them in that order.
  answer.curl = Shell("curl -sS -g " + options + " -o '" + body.string() +
                      "' -w '%{http_code}\\n%{content_type}\\n%{redirect_url}\\n' '" + url + "' > '" + meta.string() + "'");
  std::istringstream in(ReadText(meta));
  std::string status;
  std::getline(in, status);
  answer.status = std::atoi(status.c_str());
  std::getline(in, answer.content_type);
  std::getline(in, answer.location);
  answer.body = ReadText(body);
  return answer;
}

namespace {

bool Accepts(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return connected;
}

}  // namespace

std::string Nginx::Start(const fs::path& dir, const fs::path& site, uint16_t port) {
  error_log_ = dir / "error.log";
  // What Debian's nginx.conf gives a site: the http block that includes it.
  std::string main;
  if (::geteuid() == 0) main += "user root root;\n";  // the workers must reach the test's folder
  main += "pid " + (dir / "nginx.pid").string() + ";\nerror_log " + error_log_.string() +
          ";\nworker_processes 1;\nevents { worker_connections 64; }\nhttp {\n";
  for (const char* temp : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
    main += std::string("  ") + temp + "_temp_path " + (dir / temp).string() + ";\n";
  main += "  include " + site.string() + ";\n}\n";
  const fs::path conf = dir / "nginx.conf";
  WriteFile(conf, main);

  // With "daemon off;" nginx stays this child process, so Stop can signal it and waitpid can reap
  // it; exit status 127 marks a failed exec.
  pid_ = ::fork();
  if (pid_ == 0) {
    const std::string prefix = dir.string() + "/";
    ::execlp("nginx", "nginx", "-p", prefix.c_str(), "-e", error_log_.c_str(), "-c", conf.c_str(), "-g",
             "daemon off;", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  if (pid_ < 0) return "fork failed";
  // The limit only guards against a hang.
  for (int i = 0; i < 600; ++i) {
    // 600 rounds of 100 ms give up after about a minute, and each round also checks whether nginx
    // has already exited.
    if (Accepts(port)) return "";
    int raw;
    if (::waitpid(pid_, &raw, WNOHANG) == pid_) {
      pid_ = -1;
      return "nginx ended:\n" + ReadText(error_log_);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return "nginx does not listen on port " + std::to_string(port) + ":\n" + ReadText(error_log_);
}

void Nginx::Stop() {
  // A pid_ of zero or less covers no start, a failed fork and an earlier Stop, so the destructor's
  // call after an explicit Stop does nothing.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

}  // namespace zentavo::test
