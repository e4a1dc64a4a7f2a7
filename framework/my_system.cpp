#include "framework/my_system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "common/utf8.h"

namespace zentavo {

namespace {

// The full path of a program, searched in PATH before fork: the child may only make
// async-signal-safe calls.
std::string FindProgram(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  const char* path = std::getenv("PATH");
  std::string_view dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    size_t colon = dirs.find(':');
    std::string dir(dirs.substr(0, colon));
    if (dir.empty()) dir = ".";
    std::string candidate = dir + "/" + name;
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  return {};
}

bool IsExecutableFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// A relative name beginning with "-" would read as an option of the handler.
std::string NotAnOption(std::string_view name) {
  std::string out(name);
  if (!out.empty() && out.front() == '-') out.insert(0, "./");
  return out;
}

}  // namespace

bool TmySystem::Spawn(const std::vector<std::string>& argv, std::string_view folder) {
  if (argv.empty()) return false;
  std::string program = FindProgram(argv[0]);
  if (program.empty()) return false;
  // The child changes folder before exec, so a relative program path must not depend on it.
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(program, ec);
  if (!ec) program = absolute.string();
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  std::string dir(folder);
  int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null_fd < 0) return false;

  // Fork twice so that the handler is adopted by init and never left as a zombie of ours.
  pid_t child = ::fork();
  if (child < 0) {
    ::close(null_fd);
    return false;
  }
  if (child == 0) {
    pid_t grandchild = ::fork();
    if (grandchild != 0) ::_exit(grandchild < 0 ? 1 : 0);
    ::setsid();
    ::dup2(null_fd, 0);
    ::dup2(null_fd, 1);
    ::dup2(null_fd, 2);
    if (!dir.empty() && ::chdir(dir.c_str()) != 0) ::_exit(127);
    ::execv(program.c_str(), args.data());
    ::_exit(127);
  }
  ::close(null_fd);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::vector<std::string> TmySystem::SplitParams(std::string_view params) {
  std::vector<std::string> out;
  std::string current;
  bool in_word = false, quoted = false;
  for (char c : params) {
    if (c == '"') {
      quoted = !quoted;
      in_word = true;
    } else if (!quoted && (c == ' ' || c == '\t')) {
      if (in_word) out.push_back(std::move(current));
      current.clear();
      in_word = false;
    } else {
      current += c;
      in_word = true;
    }
  }
  if (in_word) out.push_back(std::move(current));
  return out;
}

void TmySystem::execute(std::string_view file_name) {
  if (file_name.empty()) return;
  Spawn({"xdg-open", NotAnOption(file_name)});
}

void TmySystem::executeEx(std::string_view file_name, std::string_view params, std::string_view folder) {
  if (file_name.empty()) return;
  std::string file(file_name);
  std::string resolved = file;
  if (!folder.empty() && file.front() != '/') resolved = std::string(folder) + "/" + file;
  // A name without a folder means the file here, never a program found in PATH.
  if (resolved.find('/') == std::string::npos) resolved = "./" + resolved;
  if (!params.empty() && IsExecutableFile(resolved)) {
    std::vector<std::string> argv{resolved};
    for (auto& p : SplitParams(params)) argv.push_back(std::move(p));
    Spawn(argv, folder);
    return;
  }
  Spawn({"xdg-open", NotAnOption(file)}, folder);
}

void TmySystem::execute_www(std::string_view address) {
  if (address.empty()) return;
  std::string lower = Utf8Lower(address);
  std::string url(address);
  // A bare "www." address is no file name on Linux either, so it gets the scheme too.
  if (!lower.starts_with("http://") && !lower.starts_with("https://")) url = "http://" + url;
  Spawn({"xdg-open", url});
}

}  // namespace zentavo
