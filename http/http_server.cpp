#include "http/http_server.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <exception>
#include <string>
#include <string_view>

#include "http/request_params.h"

namespace zentavo {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using Clock = std::chrono::steady_clock;
using boost::system::error_code;

// Bodies up to this size go out in the same write as the headers.
constexpr size_t kInlineFileMax = 64 * 1024;

// Waits until `fd` is ready for `events`, the deadline passes (timed_out) or Stop() begins
// (operation_aborted).
bool WaitReady(int fd, short events, int stop_fd, Clock::time_point deadline, error_code& ec) {
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      ec = asio::error::timed_out;
      return false;
    }
    pollfd fds[2] = {{fd, events, 0}, {stop_fd, POLLIN, 0}};
    int n = ::poll(fds, 2, static_cast<int>(std::min<long long>(left, 60000)));
    if (n < 0) {
      if (errno == EINTR) continue;
      ec.assign(errno, boost::system::system_category());
      return false;
    }
    if (fds[1].revents != 0) {
      ec = asio::error::operation_aborted;
      return false;
    }
    if (fds[0].revents != 0) return true;  // ready, or an error the next call reports
  }
}

// The client's side of a connection as Beast's SyncReadStream: every read waits at most until the
// deadline, and no more than `limit` bytes are ever taken from the client.
class ClientStream {
 public:
  ClientStream(int fd, int stop_fd, Clock::time_point deadline, uint64_t limit)
      : fd_(fd), stop_fd_(stop_fd), deadline_(deadline), limit_(limit) {}

  template <class MutableBufferSequence>
  size_t read_some(const MutableBufferSequence& buffers, error_code& ec) {
    ec = {};
    asio::mutable_buffer target;
    for (auto it = asio::buffer_sequence_begin(buffers); it != asio::buffer_sequence_end(buffers); ++it) {
      target = *it;
      if (target.size() > 0) break;
    }
    if (target.size() == 0) return 0;
    if (total_ >= limit_) {
      ec = asio::error::message_size;
      return 0;
    }
    size_t want = static_cast<size_t>(std::min<uint64_t>(target.size(), limit_ - total_));
    for (;;) {
      ssize_t n = ::recv(fd_, target.data(), want, 0);
      if (n > 0) {
        total_ += static_cast<uint64_t>(n);
        return static_cast<size_t>(n);
      }
      if (n == 0) {
        ec = asio::error::eof;
        return 0;
      }
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        ec.assign(errno, boost::system::system_category());
        return 0;
      }
      if (!WaitReady(fd_, POLLIN, stop_fd_, deadline_, ec)) return 0;
    }
  }

  template <class MutableBufferSequence>
  size_t read_some(const MutableBufferSequence& buffers) {
    error_code ec;
    size_t n = read_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }

 private:
  int fd_;
  int stop_fd_;
  Clock::time_point deadline_;
  uint64_t limit_;
  uint64_t total_ = 0;
};

bool SendAll(int fd, int stop_fd, Clock::time_point deadline, iovec* iov, int count) {
  while (count > 0) {
    msghdr msg{};
    msg.msg_iov = iov;
    msg.msg_iovlen = static_cast<size_t>(count);
    ssize_t n = ::sendmsg(fd, &msg, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      error_code ec;
      if ((errno != EAGAIN && errno != EWOULDBLOCK) || !WaitReady(fd, POLLOUT, stop_fd, deadline, ec)) return false;
      continue;
    }
    size_t sent = static_cast<size_t>(n);
    while (count > 0 && sent >= iov->iov_len) {
      sent -= iov->iov_len;
      ++iov;
      --count;
    }
    if (count > 0) {
      iov->iov_base = static_cast<char*>(iov->iov_base) + sent;
      iov->iov_len -= sent;
    }
  }
  return true;
}

bool SendFileBody(int fd, int stop_fd, Clock::time_point deadline, int file_fd, uint64_t size) {
  off_t offset = 0;
  while (static_cast<uint64_t>(offset) < size) {
    ssize_t n = ::sendfile(fd, file_fd, &offset, static_cast<size_t>(size - static_cast<uint64_t>(offset)));
    if (n > 0) continue;
    if (n == 0) return false;  // the file shrank under us
    if (errno == EINTR) continue;
    error_code ec;
    if ((errno != EAGAIN && errno != EWOULDBLOCK) || !WaitReady(fd, POLLOUT, stop_fd, deadline, ec)) return false;
  }
  return true;
}

bool ReadWhole(int file_fd, uint64_t size, std::string& out) {
  size_t start = out.size();
  out.resize(start + size);
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::pread(file_fd, out.data() + start + done, size - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// The client closed its side (or the connection broke): nobody is left to read an answer.
bool PeerConnected(int fd) {
  pollfd p{fd, POLLIN | POLLRDHUP, 0};
  if (::poll(&p, 1, 0) < 0) return true;
  return (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) == 0;
}

std::string_view ReasonText(int status) {
  std::string_view reason = http::obsolete_reason(static_cast<http::status>(status));
  return reason == "<unknown-status>" ? std::string_view("Unknown") : reason;
}

// "Date: <IMF-fixdate>\r\n", formatted once a second per thread.
std::string_view DateHeader() {
  thread_local time_t last = 0;
  thread_local char text[64];
  thread_local size_t length = 0;
  time_t now = ::time(nullptr);
  if (now != last) {
    struct tm tm {};
    ::gmtime_r(&now, &tm);
    length = ::strftime(text, sizeof text, "Date: %a, %d %b %Y %H:%M:%S GMT\r\n", &tm);
    last = now;
  }
  return {text, length};
}

void AppendHeaderValue(std::string& out, std::string_view value) {
  for (char c : value) {
    if (c != '\r' && c != '\n') out += c;  // a value never ends the header block
  }
}

void AppendHead(std::string& out, int status, const HttpResponse* response, uint64_t length) {
  out += "HTTP/1.1 ";
  out += std::to_string(status);
  out += ' ';
  out += ReasonText(status);
  out += "\r\n";
  out += DateHeader();
  if (response != nullptr && !response->content_type.empty()) {
    out += "Content-Type: ";
    AppendHeaderValue(out, response->content_type);
    out += "\r\n";
  }
  if (response != nullptr && !response->content_disposition.empty()) {
    out += "Content-Disposition: ";
    AppendHeaderValue(out, response->content_disposition);
    out += "\r\n";
  }
  out += "Content-Length: ";
  out += std::to_string(length);
  out += "\r\nConnection: close\r\n\r\n";
}

// After an error answer the client may still be sending: stop writing, then read and discard
// for a short while, so that closing does not reset the connection before the answer is read.
void LingeringClose(int fd, int stop_fd) {
  ::shutdown(fd, SHUT_WR);
  auto deadline = Clock::now() + std::chrono::seconds(2);
  char sink[16384];
  size_t total = 0;
  while (total < (1u << 20)) {
    ssize_t n = ::recv(fd, sink, sizeof sink, 0);
    if (n > 0) {
      total += static_cast<size_t>(n);
      continue;
    }
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return;
    error_code ec;
    if (errno != EINTR && !WaitReady(fd, POLLIN, stop_fd, deadline, ec)) return;
  }
}

int StatusForReadError(const error_code& ec) {
  if (ec == asio::error::timed_out) return 408;
  if (ec == http::error::header_limit) return 431;
  if (ec == http::error::body_limit || ec == asio::error::message_size) return 413;
  if (ec == http::error::end_of_stream || ec == http::error::partial_message) return 0;  // client left
  if (ec.category() == http::make_error_code(http::error::bad_method).category()) return 400;
  return 0;  // the connection broke or the server is stopping: nobody to answer
}

// The path of a request target (origin or absolute form), and its query.
void SplitTarget(std::string_view target, std::string_view& path, std::string_view& query) {
  size_t q = target.find('?');
  path = target.substr(0, q);
  query = q == std::string_view::npos ? std::string_view() : target.substr(q + 1);
  size_t scheme = path.find("://");
  if (scheme != std::string_view::npos && path.substr(0, scheme).find('/') == std::string_view::npos) {
    size_t slash = path.find('/', scheme + 3);
    path = slash == std::string_view::npos ? std::string_view("/") : path.substr(slash);
  }
}

}  // namespace

HttpServer::HttpServer(Dispatch dispatch) : dispatch_(std::move(dispatch)) {}

HttpServer::~HttpServer() { Stop(); }

void HttpServer::Start(uint16_t port) {
  Stop();
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io);
  asio::ip::tcp::endpoint endpoint(asio::ip::tcp::v4(), port);
  acceptor.open(endpoint.protocol());
  acceptor.set_option(asio::socket_base::reuse_address(true));
  acceptor.bind(endpoint);
  // Accepted sockets inherit this: one setsockopt per server instead of one per request.
  acceptor.set_option(asio::ip::tcp::no_delay(true));
  acceptor.listen(asio::socket_base::max_listen_connections);
  port_ = acceptor.local_endpoint().port();
  listen_fd_ = acceptor.release();
  ::fcntl(listen_fd_, F_SETFD, FD_CLOEXEC);
  stop_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (stop_fd_ < 0) {
    int err = errno;
    ::close(listen_fd_);
    listen_fd_ = -1;
    port_ = 0;
    throw std::system_error(err, std::system_category(), "eventfd");
  }
  stopping_ = false;
  for (int i = 0; i < kWorkers; ++i) workers_.emplace_back([this] { Worker(); });
  active_ = true;
}

void HttpServer::Stop() {
  if (!active_) return;
  stopping_ = true;
  uint64_t one = 1;
  [[maybe_unused]] ssize_t ignored = ::write(stop_fd_, &one, sizeof one);
  // Wakes the workers blocked in accept: on a shut-down listening socket accept fails at once.
  ::shutdown(listen_fd_, SHUT_RDWR);
  for (auto& worker : workers_) worker.join();
  workers_.clear();
  ::close(listen_fd_);
  ::close(stop_fd_);
  listen_fd_ = stop_fd_ = -1;
  port_ = 0;
  active_ = false;
}

void HttpServer::Worker() {
  while (!stopping_) {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (stopping_) break;
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // let connections end first
      }
      continue;
    }
    try {
      Serve(fd);
    } catch (...) {
      // A worker outlives any one connection (out of memory while building an answer, say).
    }
    ::close(fd);
  }
}

void HttpServer::Serve(int fd) {
  const auto timeout = std::chrono::seconds(limits_.timeout_seconds > 0 ? limits_.timeout_seconds : 30);
  thread_local boost::beast::flat_buffer buffer;
  thread_local std::string out;
  buffer.clear();
  out.clear();

  http::request_parser<http::string_body> parser;
  parser.header_limit(static_cast<uint32_t>(std::min<uint64_t>(limits_.max_header, limits_.max_request)));
  parser.body_limit(limits_.max_request);
  ClientStream stream(fd, stop_fd_, Clock::now() + timeout, limits_.max_request);
  error_code ec;
  http::read_header(stream, buffer, parser, ec);
  if (!ec && !parser.is_done()) {
    // A client that asks first (curl does for larger bodies) would otherwise wait a second.
    if (boost::beast::iequals(parser.get()[http::field::expect], "100-continue")) {
      static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      iovec iov{const_cast<char*>(kContinue.data()), kContinue.size()};
      SendAll(fd, stop_fd_, Clock::now() + timeout, &iov, 1);
    }
    http::read(stream, buffer, parser, ec);
  }
  if (buffer.capacity() > (1u << 20)) buffer.shrink_to_fit();  // keep no huge buffer per worker
  if (ec) {
    int status = StatusForReadError(ec);
    if (status != 0) {
      AppendHead(out, status, nullptr, 0);
      iovec iov{out.data(), out.size()};
      if (SendAll(fd, stop_fd_, Clock::now() + std::chrono::seconds(2), &iov, 1)) LingeringClose(fd, stop_fd_);
    }
    return;
  }

  auto& message = parser.get();
  HttpRequest request;
  request.method = std::string(message.method_string());
  HttpResponse response;
  const bool head = request.method == "HEAD";
  bool gone = false;
  if (request.method == "GET" || head || request.method == "POST") {
    std::string_view path, query;
    SplitTarget(message.target(), path, query);
    request.document = PercentDecode(path, false);
    request.query = std::string(query);
    request.content_type = std::string(message[http::field::content_type]);
    request.post_stream = std::move(message.body());
    request.params = RequestParamLines(request.method, request.content_type, request.post_stream, request.query);
    request.is_connected = [fd, &gone] { return !(gone = !PeerConnected(fd)); };
    try {
      dispatch_(response, request);
    } catch (const std::exception& e) {
      response.status = 500;
      response.body = e.what();
      response.file.Close();
    } catch (...) {
      response.status = 500;
      response.body = "Unknown error";
      response.file.Close();
    }
  }

  if (gone) return;  // the dispatcher found nobody to answer: send nothing

  const auto deadline = Clock::now() + timeout;
  const bool file = response.file.IsOpen();
  const uint64_t length = file ? response.file.size() : response.body.size();
  AppendHead(out, response.status, &response, length);
  if (head) {
    iovec iov{out.data(), out.size()};
    SendAll(fd, stop_fd_, deadline, &iov, 1);
  } else if (file && length <= kInlineFileMax) {
    if (!ReadWhole(response.file.fd(), length, out)) return;  // unreadable now: drop rather than lie
    iovec iov{out.data(), out.size()};
    SendAll(fd, stop_fd_, deadline, &iov, 1);
  } else if (file) {
    iovec iov{out.data(), out.size()};
    if (SendAll(fd, stop_fd_, deadline, &iov, 1)) {
      SendFileBody(fd, stop_fd_, deadline, response.file.fd(), length);
    }
  } else {
    iovec iov[2] = {{out.data(), out.size()}, {response.body.data(), response.body.size()}};
    SendAll(fd, stop_fd_, deadline, iov, 2);
  }
  if (out.capacity() > (1u << 20)) out.shrink_to_fit();
}

}  // namespace zentavo
