// HttpRequest and HttpResponse: what every command handler receives and fills in. A request is
// fully read before a handler sees it: the document is the percent-decoded URL path (UTF-8, no
// query), `params` the request's parameter lines, `post_stream` the raw body. A response is a
// status, a text body or a file, and the two content headers; the HTTP server turns it into the
// answer after the handler returns.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zentavo {

struct HttpRequest {
  std::string method;        // "GET", "HEAD" or "POST" (upper case, as sent)
  std::string document;      // URL path, percent-decoded as UTF-8, without the query
  std::string query;         // raw query string (after "?"), still encoded
  std::vector<std::string> params;  // parameter lines (see request_params.h)
  std::string content_type;  // the request's Content-Type header, as sent
  std::string post_stream;   // the raw request body

  // Who sent it and what a browser says of where it comes from, for the checks that decide
  // whether a request is taken at all (headers as sent, "" when absent).
  std::string peer;            // the TCP peer's address ("127.0.0.1", "::1")
  std::string host;            // Host
  std::string origin;          // Origin
  std::string sec_fetch_site;  // Sec-Fetch-Site
  std::string forwarded_for;   // X-Forwarded-For
  std::string referer;         // Referer
  std::string authorization;   // Authorization
  std::string if_none_match;      // If-None-Match
  std::string if_modified_since;  // If-Modified-Since
  std::string accept_encoding;    // Accept-Encoding
  // Idempotency-Key: a write sent again with the same key is not done again (server/idempotency.h).
  std::optional<std::string> idempotency_key;

  // Asked by the dispatcher before it does any work; unset means "connected".
  std::function<bool()> is_connected;
  bool Connected() const { return !is_connected || is_connected(); }
};

// A regular file opened for sending; closes itself.
class FileBody {
 public:
  FileBody() = default;
  ~FileBody();
  FileBody(FileBody&& other) noexcept;
  FileBody& operator=(FileBody&& other) noexcept;
  FileBody(const FileBody&) = delete;
  FileBody& operator=(const FileBody&) = delete;

  // Opens `path` when it names a regular file (after following links); false otherwise.
  bool Open(const std::filesystem::path& path);
  // Takes over the open descriptor `fd` when it is a regular file; else closes it, false.
  bool Adopt(int fd);
  void Close();
  bool IsOpen() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  uint64_t size() const { return size_; }
  // When the file was last changed, in seconds since 1970.
  int64_t modified() const { return modified_; }
  // Appends the file's size() bytes to `out`; false when they cannot all be read now.
  bool AppendTo(std::string& out) const;

 private:
  int fd_ = -1;
  uint64_t size_ = 0;
  int64_t modified_ = 0;
};

struct HttpResponse {
  int status = 200;
  std::string body;                 // sent as is (UTF-8 text or bytes)
  std::string content_type;         // "" sends no Content-Type header
  std::string content_disposition;  // "" sends no Content-Disposition header
  std::vector<std::pair<std::string, std::string>> headers;  // further headers, such as Retry-After
  FileBody file;                    // when open, its bytes are the body instead of `body`
  // The connection may take another request after this answer, when the client asks for that
  // (static files). Command answers leave it false: they close their connection, as the mobile
  // application expects.
  bool keep_alive = false;
  // A stream of server-sent events (GET with status 200 only): the head goes out without
  // Content-Length, `body` as the stream's first bytes, and the connection stays open, taking the
  // events that the listener broadcasts, until the client leaves or the listener stops
  // (http/event_streams.h).
  bool event_stream = false;
  // Who holds the stream (opaque, such as a session's id; "" for nobody): its streams end
  // together when it ends (HttpServer::CloseStreamsHeldBy).
  std::string stream_holder;

  // Makes the file at `path` the body. False (and nothing changed) when it is no regular file.
  bool SendFile(const std::filesystem::path& path) { return file.Open(path); }
};

}  // namespace zentavo
