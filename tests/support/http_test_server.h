// TestServer: an HttpFront running in this process on a free loopback port, serving static
// files from a fresh temporary root folder that is removed afterwards. Rows and limits can be
// set up before it starts.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "front/http_front.h"
#include "support/db_temp.h"
#include "support/http_client.h"

namespace zentavo::test {

class TestServer {
 public:
  // `setup` runs before the listener starts (to add rows or set limits).
  explicit TestServer(const std::function<void(HttpFront&)>& setup = {});
  ~TestServer();

  HttpFront& server() { return *server_; }
  TSHCount& counters() { return server_->CT; }
  uint16_t port() const { return server_->Port(); }
  const std::filesystem::path& root() const { return dir_.path(); }

  // Writes a file below the root (folders created as needed).
  void AddFile(std::string_view relative, std::string_view content);

  HttpReply Get(std::string_view target) { return zentavo::test::Get(port(), target); }

 private:
  TempDir dir_;
  std::unique_ptr<HttpFront> server_;
};

}  // namespace zentavo::test
