// OpsListener: a small HTTP listener of its own for the people who run the server (metrics and a
// health check), apart from the clients' listener so that it can stay on the loopback address
// and answer while the clients' side is saturated. One thread; one request per connection;
// GET and HEAD only (405 otherwise); small heads and no bodies; a client must send its request
// and take the answer within a few seconds; a few connections at once at most (past that a new
// one is closed). The handler turns a path (without the query) into an answer; it runs on the
// listener's thread, so a slow answer delays the next one, never a client of the server.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace zentavo {

class OpsListener {
 public:
  struct Answer {
    int status = 200;
    std::string content_type = "text/plain; charset=utf-8";
    std::string body;
  };
  using Handler = std::function<Answer(std::string_view path)>;

  explicit OpsListener(Handler handler);
  // Stops.
  ~OpsListener();
  OpsListener(const OpsListener&) = delete;
  OpsListener& operator=(const OpsListener&) = delete;

  // Listens on `address` (an IPv4 or IPv6 address) and `port` (0: the system picks one). Throws
  // std::system_error (the reason in its message) when the address is not one or cannot be bound.
  void Start(const std::string& address, uint16_t port);
  // Closes the listener and every connection; waits for the thread. Idempotent.
  void Stop();
  uint16_t Port() const { return port_; }
  bool Active() const { return run_ != nullptr; }

  static constexpr int kMaxConnections = 16;

 private:
  struct Run;
  Handler handler_;
  std::unique_ptr<Run> run_;
  uint16_t port_ = 0;
};

}  // namespace zentavo
