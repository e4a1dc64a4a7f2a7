// StalledClients: connections that stall, as phones that drop off a plant's Wi-Fi mid-request do:
// `silent` of them send nothing, `half` send a request head that never ends. Each is a phone of its
// own: it sends from its own loopback address (127.0.1.1, 127.0.1.2, ...), so that the server's
// cap per client does not take them for one client.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/http_client.h"

namespace zentavo::test {

class StalledClients {
 public:
  StalledClients(uint16_t port, int silent, int half) {
    for (int i = 0; i < silent + half; ++i) {
      const std::string source = "127.0." + std::to_string(1 + i / 250) + "." + std::to_string(1 + i % 250);
      connections_.push_back(std::make_unique<HttpConnection>(port, source.c_str()));
      if (i >= silent) connections_.back()->Send("GET /x/test HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Unfinished: ");
    }
  }

  size_t size() const { return connections_.size(); }
  HttpConnection& operator[](size_t i) { return *connections_[i]; }

  // True when every one is connected and the server has neither answered nor closed any.
  bool AllWaiting() {
    for (auto& connection : connections_) {
      if (!connection->Connected() || connection->AnswerWithin(0)) return false;
    }
    return true;
  }
  // How many the server has closed, waiting up to `ms` for each that is still open.
  size_t ClosedWithin(int ms) {
    size_t closed = 0;
    for (auto& connection : connections_) closed += connection->ClosedWithin(ms) ? 1 : 0;
    return closed;
  }
  // How many turn out closed once each sends one more byte, waiting up to `ms` for each. A
  // connection that the server closed ends at once; one that the system held for the server but
  // never handed to it (the server takes a connection once its first bytes arrive) is reset by
  // the byte.
  size_t ClosedWhenNudged(int ms) {
    for (auto& connection : connections_) connection->Send("x");
    return ClosedWithin(ms);
  }
  void CloseAll() { connections_.clear(); }

 private:
  std::vector<std::unique_ptr<HttpConnection>> connections_;
};

}  // namespace zentavo::test
