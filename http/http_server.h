// HttpServer: a blocking HTTP/1.1 listener. One listening socket (IPv4, all addresses, address
// reuse) and kWorkers threads that each block in accept, so a worker is always free before a
// connection is taken and further clients wait in the listen backlog. Every connection carries
// exactly one request and is closed after the answer (Content-Length and "Connection: close"
// always; HEAD gets the headers of the GET and no body).
//
// GET, HEAD and POST are handed to the dispatch function; any other method gets an empty 200.
// Bounds: a client must deliver its request, and take its answer, within `timeout_seconds` each
// (else 408 or the connection is dropped); a request larger than `max_request` bytes gets 413,
// a header larger than `max_header` 431, malformed HTTP 400. An exception that leaves the
// dispatch function becomes status 500 with its message as the body. Stop() wakes every worker
// (also one waiting on a slow client) and joins them.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "http/http_request.h"

namespace zentavo {

struct HttpLimits {
  int timeout_seconds = 30;
  uint64_t max_request = 16777216;
  uint32_t max_header = 65536;
};

class HttpServer {
 public:
  static constexpr int kWorkers = 8;
  using Dispatch = std::function<void(HttpResponse&, const HttpRequest&)>;

  explicit HttpServer(Dispatch dispatch);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Takes effect at the next Start.
  void SetLimits(const HttpLimits& limits) { limits_ = limits; }
  const HttpLimits& Limits() const { return limits_; }

  // Listens on `port` (0: the system picks one) and starts the workers. Throws
  // std::system_error when the port cannot be bound; the server then stays inactive.
  void Start(uint16_t port);
  // Closes the listener, ends the connections in progress and joins the workers. Idempotent.
  void Stop();

  bool Active() const { return active_; }
  // The port being listened on (0 when inactive).
  uint16_t Port() const { return port_; }

 private:
  void Worker();
  void Serve(int fd);

  Dispatch dispatch_;
  HttpLimits limits_;
  int listen_fd_ = -1;
  int stop_fd_ = -1;  // eventfd, readable once Stop() has begun
  std::atomic<bool> stopping_{false};
  bool active_ = false;
  uint16_t port_ = 0;
  std::vector<std::thread> workers_;
};

}  // namespace zentavo
