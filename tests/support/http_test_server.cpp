/*
 * Runs an HttpFront in this process for one test: setup adds rows before the listener starts, and
 * the destructor stops the server.
 */
#include "support/http_test_server.h"

#include <gtest/gtest.h>

namespace zentavo::test {

TestServer::TestServer(const std::function<void(HttpFront&)>& setup)
    : server_(std::make_unique<HttpFront>()) {
  if (setup) setup(*server_);
  // Port 0 lets the server take a free port, which port() later reports.
  server_->ServerStart(0, dir_.path().string());
  EXPECT_TRUE(server_->Active()) << "the test server could not listen";
}

TestServer::~TestServer() { server_->ServerStop(); }

void TestServer::AddFile(std::string_view relative, std::string_view content) {
  auto file = dir_.path() / std::filesystem::path(std::string(relative));
  std::filesystem::create_directories(file.parent_path());
  WriteFile(file, content);
}

}  // namespace zentavo::test
