// A real nginx for tests of the package's site file: run in the foreground from a folder of the
// test (its pid file, logs and temporary files there), on an http block that includes one site
// file as Debian's nginx.conf includes the enabled sites; stopped when destroyed. Also the shell
// and the free ports such tests need.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace zentavo::test {

// Runs a shell command line; its standard output and error together go to `output`. Returns the
// exit status (-1 when it did not end normally).
int Shell(const std::string& command, std::string* output = nullptr);

bool HasCommand(const std::string& name);

// A TCP port on the loopback address that was free a moment ago.
uint16_t FreePort();

std::string ReadText(const std::filesystem::path& file);

struct CurlAnswer {
  int curl = -1;  // curl's exit status
  int status = 0;
  std::string content_type;
  std::string location;
  std::string body;
};

// One request by curl (the answer's body and what curl tells of it kept in files in `dir`);
// `options` go to curl as they stand (--cacert, --resolve, -H ...).
CurlAnswer Curl(const std::filesystem::path& dir, const std::string& url, const std::string& options = "");

class Nginx {
 public:
  Nginx() = default;
  ~Nginx() { Stop(); }
  Nginx(const Nginx&) = delete;
  Nginx& operator=(const Nginx&) = delete;

  // Starts nginx on `site` and waits until it accepts connections on `port` of the loopback
  // address. Returns "" when it does, else why not (nginx's error log).
  std::string Start(const std::filesystem::path& dir, const std::filesystem::path& site, uint16_t port);
  // Ends it and waits for it: its logs are complete afterwards.
  void Stop();
  const std::filesystem::path& error_log() const { return error_log_; }

 private:
  pid_t pid_ = -1;
  std::filesystem::path error_log_;
};

}  // namespace zentavo::test
