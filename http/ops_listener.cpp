/*
 * Serves the operators' listener on a thread of its own. Run owns an io_context with one acceptor,
 * and each accepted socket becomes a shared Session. A Session reads one request that has a head
 * only, asks the handler for the answer, writes it and closes. Sessions live only through the
 * handlers they queue on the context. The counter `open` goes up at each accept and down in each
 * Session's destructor, which is what caps the connections. Start builds a fresh Run and its
 * thread. Stop stops the context, joins the thread and then destroys the Run together with
 * whatever sessions it still held.
 */
#include "http/ops_listener.h"

#include <atomic>
#include <chrono>
#include <system_error>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

namespace zentavo {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

// Each step is timed separately: Start arms this deadline for the read and Answer arms it again
// for the write, so a client may take up to twice this in all.
constexpr auto kDeadline = std::chrono::seconds(5);
constexpr uint32_t kMaxHead = 8192;

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, const OpsListener::Handler& handler, std::atomic<int>& open)
      : stream_(std::move(socket)), handler_(handler), open_(open) {
    parser_.header_limit(kMaxHead);
    // No body is accepted at all: a request that announces one ends the read with body_limit,
    // which OnRead answers with 413.
    parser_.body_limit(0);
  }
  ~Session() { open_.fetch_sub(1); }

  void Start() {
    stream_.expires_after(kDeadline);
    http::async_read(stream_, buffer_, parser_, [self = shared_from_this()](error_code ec, size_t) {
      self->OnRead(ec);
    });
  }

 private:
  void OnRead(error_code ec) {
    if (ec == http::error::body_limit) return Answer(413, {});
    // Any other read error, the passed deadline included, closes the connection without an answer.
    if (ec) return Close();
    const auto& request = parser_.get();
    if (request.method() != http::verb::get && request.method() != http::verb::head) return Answer(405, {});
    std::string_view target = request.target();
    // The query is cut off before the handler sees the path, and no percent-decoding is applied.
    target = target.substr(0, target.find('?'));
    OpsListener::Answer answer;
    // A throwing handler becomes a 500 whose body is the exception's message, so the client still
    // gets an answer.
    try {
      answer = handler_(target);
    } catch (const std::exception& e) {
      answer = {500, "text/plain; charset=utf-8", std::string(e.what()) + "\n"};
    }
    Answer(answer.status, std::move(answer), request.method() == http::verb::head);
  }

  void Answer(int status, OpsListener::Answer answer, bool head = false) {
    response_.result(static_cast<unsigned>(status));
    response_.version(11);
    response_.set(http::field::content_type, answer.content_type.empty() ? "text/plain; charset=utf-8"
                                                                          : answer.content_type);
    response_.set(http::field::connection, "close");
    response_.content_length(answer.body.size());
    if (!head) response_.body() = std::move(answer.body);
    response_.keep_alive(false);
    stream_.expires_after(kDeadline);
    // A HEAD answer keeps the length of the GET and sends no body.
    http::async_write(stream_, response_, [self = shared_from_this()](error_code, size_t) { self->Close(); });
  }

  // Shuts down the sending side before closing; the shutdown's error is ignored because the socket
  // is closed next either way.
  void Close() {
    error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.close();
  }

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  http::request_parser<http::empty_body> parser_;
  http::response<http::string_body> response_;
  const OpsListener::Handler& handler_;
  std::atomic<int>& open_;
};

}  // namespace

struct OpsListener::Run {
  std::atomic<int> open{0};  // first: sessions still held by the context count down as it goes
  asio::io_context io{1};
  tcp::acceptor acceptor{io};
  asio::steady_timer retry{io};
  std::thread thread;

  void Accept(const Handler& handler) {
    // Only one accept is pending at a time, and it rearms itself from its own handler, so every
    // accept and every session runs on the listener's one thread.
    acceptor.async_accept([this, &handler](error_code ec, tcp::socket socket) {
      // An aborted accept or a closed acceptor ends the chain without rearming.
      if (ec == asio::error::operation_aborted || !acceptor.is_open()) return;
      if (ec) {
        // Out of descriptors, say: accepting again at once would only spin on the same error.
        retry.expires_after(std::chrono::milliseconds(100));
        retry.async_wait([this, &handler](error_code wait_ec) {
          if (!wait_ec) Accept(handler);
        });
        return;
      }
      // fetch_add returns the count before this connection: with 16 open, a 17th sees 16 and is
      // turned away, so at most kMaxConnections sessions exist at once.
      if (open.fetch_add(1) >= kMaxConnections) {
        open.fetch_sub(1);  // the socket closes as it leaves
      } else {
        std::make_shared<Session>(std::move(socket), handler, open)->Start();
      }
      Accept(handler);
    });
  }
};

OpsListener::OpsListener(Handler handler) : handler_(std::move(handler)) {}

OpsListener::~OpsListener() { Stop(); }

void OpsListener::Start(const std::string& address, uint16_t port) {
  // A running listener is stopped first, so Start may be called again to move it.
  Stop();
  error_code ec;
  const asio::ip::address ip = asio::ip::make_address(address, ec);
  if (ec) throw std::system_error(ec, "address " + address);
  // Everything is built in a new Run and installed in run_ only once it listens, so a throw from
  // the address, bind or listen leaves the listener inactive.
  auto run = std::make_unique<Run>();
  const tcp::endpoint endpoint(ip, port);
  run->acceptor.open(endpoint.protocol());
  run->acceptor.set_option(asio::socket_base::reuse_address(true));
  run->acceptor.bind(endpoint, ec);
  if (ec) throw std::system_error(ec, address + " port " + std::to_string(port));
  run->acceptor.listen(asio::socket_base::max_listen_connections);
  // With port 0 the system's pick is read back here, so Port reports the real port.
  port_ = run->acceptor.local_endpoint().port();
  // The first accept is queued before the thread starts, so run has work and does not return at
  // once.
  run->Accept(handler_);
  run->thread = std::thread([io = &run->io] { io->run(); });
  run_ = std::move(run);
}

void OpsListener::Stop() {
  if (!run_) return;
  // Stopping the context makes run return on the listener's thread. The join must come before the
  // reset, because destroying a joinable std::thread terminates the program. Destroying the Run
  // then closes the acceptor and drops the pending handlers, which destroys their sessions.
  run_->io.stop();
  run_->thread.join();
  run_.reset();
  port_ = 0;
}

}  // namespace zentavo
