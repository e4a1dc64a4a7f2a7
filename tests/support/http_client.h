// A tiny real HTTP client for tests: raw request text goes out over a loopback TCP connection and
// the whole answer (the server closes after one request) comes back as status, headers and body.
// HttpConnection holds a connection open, to send a request in pieces or not at all.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zentavo::test {

struct HttpReply {
  bool ok = false;  // a complete status line and header block arrived
  int status = 0;
  std::string reason;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The value of the first header `name` (letter case ignored); "" when missing.
  std::string Header(std::string_view name) const;
  bool HasHeader(std::string_view name) const;
};

// Splits a raw answer into its parts.
HttpReply ParseReply(std::string_view raw);

class HttpConnection {
 public:
  // `source`: the local IPv4 address to send from (any of 127.0.0.0/8 works on loopback); null
  // lets the system choose.
  explicit HttpConnection(uint16_t port, const char* source = nullptr);
  ~HttpConnection();
  HttpConnection(const HttpConnection&) = delete;
  HttpConnection& operator=(const HttpConnection&) = delete;

  bool Connected() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  bool Send(std::string_view bytes);
  void ShutdownWrite();
  // Leaves abruptly: the connection is reset (not closed in order) and this end is closed.
  void Reset();
  // True when the server has sent something (or closed) within `ms` milliseconds.
  bool AnswerWithin(int ms);
  // Everything up to the server's close (at most `timeout_ms`).
  std::string ReadAll(int timeout_ms = 20000);
  HttpReply ReadReply(int timeout_ms = 20000) { return ParseReply(ReadAll(timeout_ms)); }
  // One answer, read up to the end of its body as Content-Length tells (no body without one, as
  // for a 304), so that the connection can carry the next request.
  HttpReply ReadOneReply(int timeout_ms = 20000);
  // True when the connection ended (closed or reset by the server) within `timeout_ms`.
  bool ClosedWithin(int timeout_ms);
  // The TCP state of the server's end of this connection as the system shows it now
  // (/proc/net/tcp): "ESTABLISHED", "CLOSE_WAIT" once this end's sending side has ended, ...;
  // "" when the system holds no such end any more (a reset reached it, or it closed and is gone).
  // Still answers after Reset().
  std::string ServerEndState() const;

 private:
  int fd_ = -1;
  // Both ends as /proc/net/tcp writes them ("0100007F:1F90"), or "" when not connected.
  std::string local_;
  std::string remote_;
  std::string pending_;  // bytes read beyond the last answer
};

// One request, sent as raw bytes (from the local address `source` when given); the answer read up
// to the close.
HttpReply SendRaw(uint16_t port, std::string_view raw, const char* source = nullptr);

// A well-formed request with Host and Connection: close. With a body, Content-Length is added
// and `content_type` when not empty.
std::string RequestText(std::string_view method, std::string_view target, std::string_view body = {},
                        std::string_view content_type = {});

HttpReply Get(uint16_t port, std::string_view target);
HttpReply Request(uint16_t port, std::string_view method, std::string_view target, std::string_view body = {},
                  std::string_view content_type = {});

// The target that opens a stream of live changes ("/x/events_stream?..." with a fresh ticket),
// asked for with the web session `token` (from `source` when given); "" when no ticket came.
std::string StreamTarget(uint16_t port, std::string_view token, const char* source = nullptr);

// Percent-encodes every byte outside A-Z a-z 0-9 - _ . ~ (as a client does for a JSON argument).
std::string UrlEncode(std::string_view text);

}  // namespace zentavo::test
