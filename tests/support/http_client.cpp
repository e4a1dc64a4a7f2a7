/*
 * Speaks HTTP/1.1 over loopback TCP with plain POSIX sockets. RequestText builds the request text;
 * SendRaw opens an HttpConnection, sends that text and reads until the server closes; ParseReply
 * then splits the bytes into status, reason, headers and body. ReadOneReply instead stops at the
 * end given by Content-Length and keeps any further bytes in pending_, so one connection can carry
 * several answers. The constructor records both ends in /proc/net/tcp form, which ServerEndState
 * uses to find the server's socket.
 */
#include "support/http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

namespace zentavo::test {
namespace {

// Byte-wise comparison that ignores ASCII case; the cast to unsigned char keeps tolower defined
// for bytes above 127.
bool SameNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// An IPv4 end as /proc/net/tcp writes it: the address as the 32-bit word in memory, then the
// port, in hexadecimal ("0100007F:1F90" for 127.0.0.1:8080 on a little-endian machine).
std::string ProcNetAddress(const sockaddr_in& end) {
  char text[16];
  // s_addr is printed as the integer it is in memory, while the port is first turned to host
  // order. The 8 + 1 + 4 digits and the terminator fit the 16 bytes.
  std::snprintf(text, sizeof text, "%08X:%04X", end.sin_addr.s_addr, ntohs(end.sin_port));
  return text;
}

}  // namespace

std::string HttpReply::Header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (SameNoCase(key, name)) return value;
  }
  return {};
}

bool HttpReply::HasHeader(std::string_view name) const {
  for (const auto& header : headers) {
    if (SameNoCase(header.first, name)) return true;
  }
  return false;
}

// With no blank line ending the head, the reply stays ok false. The status code is read from
// characters 9 to 11, right after "HTTP/1.1 ", and the reason from 13 on. Header lines without a
// colon are skipped, and values lose only their leading spaces. The body is everything after the
// blank line, whatever its length.
HttpReply ParseReply(std::string_view raw) {
  HttpReply reply;
  size_t end = raw.find("\r\n\r\n");
  if (end == std::string_view::npos) return reply;
  std::string_view head = raw.substr(0, end);
  reply.body = std::string(raw.substr(end + 4));
  size_t line_end = head.find("\r\n");
  std::string_view status_line = head.substr(0, line_end);
  // "HTTP/1.1 200 OK"
  if (status_line.substr(0, 5) != "HTTP/" || status_line.size() < 12) return reply;
  reply.status = std::atoi(std::string(status_line.substr(9, 3)).c_str());
  reply.reason = status_line.size() > 13 ? std::string(status_line.substr(13)) : std::string();
  while (line_end != std::string_view::npos) {
    size_t start = line_end + 2;
    line_end = head.find("\r\n", start);
    std::string_view line = head.substr(start, line_end == std::string_view::npos ? std::string_view::npos : line_end - start);
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    reply.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }
  reply.ok = true;
  return reply;
}

// On any failure fd_ is left at -1, which Connected() reports. Binding to `source` with port 0
// fixes the address but lets the system choose the port; the server is always reached at
// 127.0.0.1.
HttpConnection::HttpConnection(uint16_t port, const char* source) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;
  if (source != nullptr) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    if (::inet_pton(AF_INET, source, &local.sin_addr) != 1 ||
        ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
      ::close(fd_);
      fd_ = -1;
      return;
    }
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd_);
    fd_ = -1;
    return;
  }
  sockaddr_in local{};
  socklen_t length = sizeof local;
  // If getsockname fails, local_ stays empty and ServerEndState answers "".
  if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length) == 0) {
    local_ = ProcNetAddress(local);
    remote_ = ProcNetAddress(addr);
  }
}

HttpConnection::~HttpConnection() {
  if (fd_ >= 0) ::close(fd_);
}

bool HttpConnection::Send(std::string_view bytes) {
  // A send may take only part of the bytes, so the loop repeats with the rest. MSG_NOSIGNAL turns
  // a closed peer into an error return instead of SIGPIPE.
  while (!bytes.empty()) {
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

void HttpConnection::ShutdownWrite() { ::shutdown(fd_, SHUT_WR); }

void HttpConnection::Reset() {
  if (fd_ < 0) return;
  const linger abrupt{1, 0};  // a close with no time to linger sends a reset
  ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abrupt, sizeof abrupt);
  ::close(fd_);
  fd_ = -1;
}

// poll also reports the socket readable once the server has closed, so a close counts as an
// answer.
bool HttpConnection::AnswerWithin(int ms) {
  pollfd p{fd_, POLLIN, 0};
  return ::poll(&p, 1, ms) > 0;
}

// One deadline covers the whole read, not each recv. The loop ends at the server's close, an error
// or the deadline, and returns whatever arrived.
std::string HttpConnection::ReadAll(int timeout_ms) {
  std::string data;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  char buf[65536];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) break;
    pollfd p{fd_, POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  return data;
}

HttpReply HttpConnection::ReadOneReply(int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  std::string& data = pending_;
  // Gives the length of the first complete answer, or 0. The head is parsed only for
  // Content-Length: a head ending at index 40 with Content-Length 5 needs 40 + 4 + 5 = 49 bytes.
  const auto complete = [&]() -> size_t {
    const size_t end = data.find("\r\n\r\n");
    if (end == std::string::npos) return 0;
    const HttpReply head = ParseReply(data.substr(0, end + 4));
    const std::string length = head.Header("Content-Length");
    const size_t total = end + 4 + (length.empty() ? 0 : std::stoul(length));
    return data.size() >= total ? total : 0;
  };
  char buf[65536];
  size_t total = 0;
  while ((total = complete()) == 0) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    // On timeout, error or close before an answer is complete, an empty reply (ok false) comes
    // back, and the bytes read so far stay in pending_.
    if (left <= 0) return {};
    pollfd p{fd_, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return {};
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return {};
    data.append(buf, static_cast<size_t>(n));
  }
  HttpReply reply = ParseReply(data.substr(0, total));
  // Bytes past this answer stay in pending_ for the next call.
  data.erase(0, total);
  return reply;
}

// Data still arriving is read and discarded; only recv returning 0 or less counts as the end.
bool HttpConnection::ClosedWithin(int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  char buf[4096];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) return true;
  }
}

HttpReply SendRaw(uint16_t port, std::string_view raw, const char* source) {
  HttpConnection connection(port, source);
  if (!connection.Connected() || !connection.Send(raw)) return {};
  return connection.ReadReply();
}

std::string RequestText(std::string_view method, std::string_view target, std::string_view body,
                        std::string_view content_type) {
  std::string text;
  text += method;
  text += ' ';
  text += target;
  text += " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
  if (!content_type.empty()) {
    text += "Content-Type: ";
    text += content_type;
    text += "\r\n";
  }
  // A POST always gets Content-Length, so an empty POST sends 0; other methods get it only with a
  // body. Content-Type above is added whenever one is given, body or not.
  if (!body.empty() || method == "POST") {
    text += "Content-Length: ";
    text += std::to_string(body.size());
    text += "\r\n";
  }
  text += "\r\n";
  text += body;
  return text;
}

HttpReply Get(uint16_t port, std::string_view target) { return SendRaw(port, RequestText("GET", target)); }

HttpReply Request(uint16_t port, std::string_view method, std::string_view target, std::string_view body,
                  std::string_view content_type) {
  return SendRaw(port, RequestText(method, target, body, content_type));
}

// The answer must have status 200 and a body of exactly {"ticket":"..."}. The ticket is cut from
// between the quotes and wrapped again as a JSON argument, percent-encoded for the query.
std::string StreamTarget(uint16_t port, std::string_view token, const char* source) {
  const std::string request = "POST /x/stream_ticket HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                              "Authorization: Bearer " + std::string(token) + "\r\nContent-Length: 0\r\n\r\n";
  const HttpReply reply = SendRaw(port, request, source);
  constexpr std::string_view kStart = "{\"ticket\":\"";
  if (reply.status != 200 || !reply.body.starts_with(kStart) || !reply.body.ends_with("\"}")) return "";
  const std::string ticket = reply.body.substr(kStart.size(), reply.body.size() - kStart.size() - 2);
  return "/x/events_stream?" + UrlEncode("{\"ticket\":\"" + ticket + "\"}");
}

std::string UrlEncode(std::string_view text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (char ch : text) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += ch;
    } else {
      out += '%';
      // High nibble first, then low: '{' (0x7B) becomes %7B.
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// The server's end is the row whose local end is this connection's remote end and whose remote end
// is this connection's local end. The state column is a hexadecimal code used as an index into
// kNames, so 01 gives ESTABLISHED and 08 gives CLOSE_WAIT. A code past the table comes back as its
// own text.
std::string HttpConnection::ServerEndState() const {
  static const char* const kNames[] = {"",          "ESTABLISHED", "SYN_SENT", "SYN_RECV",   "FIN_WAIT1", "FIN_WAIT2",
                                       "TIME_WAIT", "CLOSE",       "CLOSE_WAIT", "LAST_ACK", "LISTEN",    "CLOSING"};
  if (local_.empty()) return {};
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the column names
  while (std::getline(table, line)) {
    // "  12: 0100007F:1F90 0100007F:C350 01 ..." (slot, local end, remote end, state)
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    if (local != remote_ || remote != local_) continue;
    const unsigned long code = std::strtoul(state.c_str(), nullptr, 16);
    return code < std::size(kNames) ? kNames[code] : state;
  }
  return {};
}

}  // namespace zentavo::test
