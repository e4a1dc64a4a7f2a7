#include "http/http_session.h"

#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/read_size.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>
#include <cerrno>
#include <optional>
#include <exception>
#include <string_view>
#include <utility>

#include "http/client_address.h"
#include "http/http_answer.h"
#include "http/request_head.h"
#include "http/request_params.h"
#include "http/tcp_peer.h"

namespace zentavo {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using boost::system::error_code;

// Bodies up to this size go out in the same write as the headers.
constexpr uint64_t kInlineFileMax = 64 * 1024;
// After an error answer: how long, and how much, the connection reads before it closes.
constexpr auto kLingerTime = std::chrono::seconds(2);
constexpr uint64_t kLingerMax = 1u << 20;
constexpr size_t kSinkSize = 16384;
constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
// Bytes asked of the socket at most in one read.
constexpr size_t kReadMax = 65536;
// How long a keep-alive connection may wait for its next request (no longer than the timeout).
constexpr auto kKeepAliveIdle = std::chrono::seconds(15);
// Requests one connection carries at most, so that no client keeps one connection for ever.
constexpr uint32_t kMaxRequestsPerConnection = 1000;
// Bytes a session reads at most before the other work of its thread gets a turn: a client that
// sends a large body as fast as it is read would otherwise keep new connections (accepted on
// the same thread) and the other sessions waiting until its body ends.
constexpr size_t kReadTurn = 256 * 1024;

}  // namespace

HttpSession::HttpSession(int fd, asio::io_context& io, SessionShared& shared, std::string address, ClientKeys client)
    : shared_(shared),
      connection_(shared, std::move(client)),
      fd_(fd),
      socket_(io.get_executor()),
      timer_(io.get_executor()),
      pace_(std::chrono::seconds(shared.limits.timeout_seconds), shared.limits.min_body_rate),
      address_(std::move(address)) {
  if (shared_.answer_log) accepted_ = Clock::now();
  NewParser();
}

void HttpSession::NewParser() {
  const HttpLimits& limits = shared_.limits;
  parser_.emplace();
  parser_->header_limit(static_cast<uint32_t>(std::min<uint64_t>(limits.max_header, limits.max_request)));
  parser_->body_limit(limits.max_request);
}

std::shared_ptr<HttpSession> IdleSessions::TakeOldest() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (Idle& idle : sessions_) {
    if (idle.taken) continue;
    if (std::shared_ptr<HttpSession> session = idle.session.lock()) {
      idle.taken = true;
      return session;
    }
  }
  return nullptr;
}

HttpSession::~HttpSession() {
  if (idle_) shared_.idle.Remove(*idle_);
  if (fd_ >= 0 && !socket_.is_open()) ::close(fd_);
  Release();
  if (dispatched_ && queue_) queue_->Done();
  TakeAnswerLine().Write();
}

void HttpSession::Release() {
  if (reserved_ == 0) return;
  shared_.gauges.bodies.Remove(body_client_, reserved_);
  shared_.gauges.buffered.fetch_sub(std::exchange(reserved_, 0));
}

void HttpSession::Start() { ReadRequest(); }

// ---------------------------------------------------------------------------------------------
// The request

HttpSession::Progress HttpSession::ReadNow(error_code& ec) {
  size_t taken = 0;
  for (;;) {
    while (buffer_.size() > 0 && !parser_->is_done()) {
      const bool had_head = parser_->is_header_done();
      const size_t used = parser_->put(buffer_.data(), ec);
      buffer_.consume(used);
      if (!had_head) head_bytes_ += used;
      if (ec == http::error::need_more) {
        ec = {};
        break;
      }
      if (ec) return Progress::kFailed;
      if (!had_head && parser_->is_header_done() && (head_refusal_ = OnHead()) != 0) {
        ec = http::error::body_limit;
        return Progress::kFailed;
      }
      if (used == 0) break;
    }
    if (parser_->is_done()) return Progress::kDone;
    if (taken >= kReadTurn) return Progress::kYield;
    auto space = buffer_.prepare(boost::beast::read_size(buffer_, kReadMax));
    const ssize_t n = ::recv(fd_, space.data(), space.size(), 0);
    if (n > 0) {
      buffer_.commit(static_cast<size_t>(n));
      taken += static_cast<size_t>(n);
      pace_.Read(static_cast<uint64_t>(n), Clock::now(), phase_ == Phase::kBody);
      continue;
    }
    if (n == 0) {
      ec = parser_->got_some() ? http::error::partial_message : http::error::end_of_stream;
      return Progress::kFailed;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return Progress::kWait;
    ec.assign(errno, boost::system::system_category());
    return Progress::kFailed;
  }
}

int HttpSession::OnHead() {
  phase_ = Phase::kBody;  // the body has a deadline of its own
  const auto& message = parser_->get();
  if (!SoundFraming(message)) return 400;
  const HttpLimits& limits = shared_.limits;
  const RequestTarget target = SplitTarget(message.target());
  if (target.authority && target.authority->empty()) return 400;  // "http:///x/test" names no host
  if (shared_.router) route_ = shared_.router(PercentDecode(target.path, false));
  const uint64_t max_body = route_.max_body > 0 ? route_.max_body : limits.max_body;
  // max_request bounds head and body together, whatever the route.
  const uint64_t room = limits.max_request > head_bytes_ ? limits.max_request - head_bytes_ : 0;
  const uint64_t limit = route_.cut_larger_body ? room : std::min(max_body, room);
  const auto length = parser_->content_length();
  if (length && *length > limit) return 413;
  parser_->body_limit(limit);
  auto& body = parser_->get().body();
  body.keep = route_.cut_larger_body ? std::min(max_body + 1, room) : limit;

  // The body's share of the budget: what it may grow to, taken before any of it is read. Its
  // client's share is tested first, so that a client past it is told so whatever the others hold.
  if (!parser_->is_done()) {
    const uint64_t share = length ? std::min(*length, body.keep) : body.keep;
    if (share > 0) {
      const auto forwarded = parser_->get()["X-Forwarded-For"];
      body_client_ = ClientKeysOf(
          ClientOf(address_, std::string_view(forwarded.data(), forwarded.size()), limits.trusted_proxies));
      if (!shared_.gauges.bodies.TryAdd(body_client_, share, limits.max_buffered_per_client)) {
        shared_.stats.over_client_share.fetch_add(1, std::memory_order_relaxed);
        return 503;
      }
      const uint64_t before = shared_.gauges.buffered.fetch_add(share);
      if (before + share > limits.max_buffered) {
        shared_.gauges.buffered.fetch_sub(share);
        shared_.gauges.bodies.Remove(body_client_, share);
        return 503;
      }
      reserved_ = share;
    }
  }
  // A client that asks first (curl does for larger bodies) would otherwise wait a second. The
  // socket's buffer is empty yet, so the line goes out whole.
  if (!parser_->is_done() && boost::beast::iequals(parser_->get()[http::field::expect], "100-continue")) {
    [[maybe_unused]] const ssize_t sent = ::send(fd_, kContinue.data(), kContinue.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  }
  return 0;
}

void HttpSession::ReadRequest() {
  error_code ec;
  switch (ReadNow(ec)) {
    case Progress::kDone:
      return OnRequest({});
    case Progress::kFailed:
      return OnRequest(ec);
    case Progress::kWait:
      return WaitFor(Socket::wait_read, [](HttpSession& session, error_code wait_ec) {
        if (wait_ec) return session.OnRequest(wait_ec);
        session.ReadRequest();
      });
    case Progress::kYield:
      // Goes on, on the session's own thread, after the work queued there.
      return asio::post(socket_.get_executor(), [self = shared_from_this()] { self->ReadRequest(); });
  }
}

void HttpSession::OnRequest(error_code ec) {
  if (idle_) shared_.idle.Remove(*std::exchange(idle_, std::nullopt));
  // A keep-alive connection that ends, or stays silent, before its next request is simply closed.
  if (ec && served_ > 0 && !parser_->got_some() && head_refusal_ == 0) return Close();
  if (ec) {
    const int status = head_refusal_ != 0 ? head_refusal_ : StatusForReadError(ec, timed_out_);
    if (status == 0) return Close();
    return Refuse(status);
  }
  Disarm();
  // A queued request keeps no read buffer, unless the client already sent its next request.
  if (buffer_.size() == 0) buffer_ = {};
  const std::string_view method = parser_->get().method_string();
  if (method != "GET" && method != "HEAD" && method != "POST") {
    // Not dispatched: an empty answer, straight away.
    HttpResponse empty;
    NoteAnswer(empty.status, 0, shared_.answer_log ? address_ : std::string());
    AppendAnswerHead(head_, empty.status, &empty, 0);
    phase_ = Phase::kAnswer;
    return SendAnswer();
  }
  Submit();
}

void HttpSession::Submit() {
  if (shared_.stopping) return Close();
  if (route_.lane == HttpRoute::Lane::kInline && shared_.dispatch) {
    // A worker would cost two thread wake-ups for less work than they take.
    queue_ = nullptr;
    return Dispatch(*shared_.dispatch);
  }
  // Once queued, the session belongs to a worker: nothing here may touch it any more.
  queue_ = route_.lane == HttpRoute::Lane::kWrite ? &shared_.writes : &shared_.queue;
  switch (queue_->Add(shared_from_this())) {
    case SessionQueue::Added::kQueued:
      return;
    case SessionQueue::Added::kFull:
      return Refuse(503);
    case SessionQueue::Added::kClosed:
      return Close();
  }
}

// ---------------------------------------------------------------------------------------------
// The answer

void HttpSession::Dispatch(const HttpServer::Dispatch& dispatch) {
  dispatched_ = true;
  auto& message = parser_->get();
  HttpRequest request = RequestOfHead(message);
  request.peer = address_;
  request.post_stream = std::move(message.body().data);
  request.params = RequestParamLines(request.method, request.content_type, request.post_stream, request.query);
  bool gone = false;
  // Only a request that waited for a worker may have lost its client meanwhile; one answered
  // inline was read a moment ago.
  if (queue_) {
    const int fd = fd_;
    request.is_connected = [fd, &gone] { return !(gone = !PeerConnected(fd)); };
  }

  HttpResponse response;
  try {
    dispatch(response, request);
  } catch (const std::exception& e) {
    response.status = 500;
    response.body = e.what();
    response.file.Close();
  } catch (...) {
    response.status = 500;
    response.body = "Unknown error";
    response.file.Close();
  }
  // The body is no longer held.
  request.post_stream = std::string();
  request.params = {};
  Release();
  if (gone) return Close();  // the dispatcher found nobody to answer: send nothing

  const bool wants_stream = response.event_stream && response.status == 200 && request.method == "GET" && shared_.streams;
  if (wants_stream) {
    auto place = StreamPlace::Take(
        shared_, ClientKeysOf(ClientOf(address_, request.forwarded_for, shared_.limits.trusted_proxies)));
    if (place) {
      stream_place_.emplace(std::move(*place));
      stream_holder_ = std::move(response.stream_holder);
    }
  }
  const bool stream = stream_place_.has_value();
  if (wants_stream && !stream) {
    // Streams may not take the places that requests need: the page refreshes on its timer
    // meanwhile and asks again later.
    shared_.stats.streams_refused.fetch_add(1, std::memory_order_relaxed);
    response.status = 503;
    response.content_type = "text/plain; charset=utf-8";
    response.body = "too many live streams now; try again later";
    response.headers.emplace_back("Retry-After", "10");
  }
  response.event_stream = stream;
  const bool file = response.file.IsOpen();
  const uint64_t length = file ? response.file.size() : response.body.size();
  NoteAnswer(response.status, request.method == "HEAD" ? 0 : length, std::move(request.peer));
  keep_alive_ = !stream && response.keep_alive && message.keep_alive() && !shared_.stopping &&
                served_ + 1 < kMaxRequestsPerConnection;
  AppendAnswerHead(head_, response.status, &response, length, keep_alive_);
  if (request.method == "HEAD") {
    // The headers of the GET only.
  } else if (file && length <= kInlineFileMax) {
    if (!response.file.AppendTo(head_)) return Close();  // unreadable now: drop rather than lie
  } else if (file) {
    file_ = std::move(response.file);
  } else {
    body_ = std::move(response.body);
  }
  // Mostly the socket takes the whole answer at once; a client that reads slowly is left to the
  // I/O thread, so that the worker is free for the next request.
  phase_ = Phase::kAnswer;
  SendAnswer();
}

HttpSession::Progress HttpSession::SendNow() {
  const uint64_t total = head_.size() + body_.size();
  while (sent_ < total) {
    iovec iov[2];
    int count = 0;
    if (sent_ < head_.size()) {
      iov[count++] = {head_.data() + sent_, head_.size() - sent_};
      if (!body_.empty()) iov[count++] = {body_.data(), body_.size()};
    } else {
      const size_t at = sent_ - head_.size();
      iov[count++] = {body_.data() + at, body_.size() - at};
    }
    msghdr message{};
    message.msg_iov = iov;
    message.msg_iovlen = static_cast<size_t>(count);
    const ssize_t n = ::sendmsg(fd_, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno == EAGAIN || errno == EWOULDBLOCK ? Progress::kWait : Progress::kFailed;
    }
    sent_ += static_cast<uint64_t>(n);
  }
  while (file_.IsOpen() && file_sent_ < file_.size()) {
    off_t offset = static_cast<off_t>(file_sent_);
    const ssize_t n = ::sendfile(fd_, file_.fd(), &offset, static_cast<size_t>(file_.size() - file_sent_));
    if (n > 0) {
      file_sent_ = static_cast<uint64_t>(offset);
      continue;
    }
    if (n == 0) return Progress::kFailed;  // the file shrank under us
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK ? Progress::kWait : Progress::kFailed;
  }
  return Progress::kDone;
}

void HttpSession::SendAnswer() {
  switch (SendNow()) {
    case Progress::kDone:
      if (linger_) return Linger();
      if (stream_place_) return HandOverStream();
      return keep_alive_ ? NextRequest() : Close();
    case Progress::kFailed:
      return Close();
    case Progress::kWait:
    case Progress::kYield:  // not from SendNow
      return WaitFor(Socket::wait_write, [](HttpSession& session, error_code ec) {
        if (ec) return session.Close();
        session.SendAnswer();
      });
  }
}

void HttpSession::NextRequest() {
  if (dispatched_ && queue_) queue_->Done();
  dispatched_ = false;
  queue_ = nullptr;
  TakeAnswerLine().Write();
  if (shared_.answer_log) accepted_ = Clock::now();
  ++served_;
  Disarm();
  phase_ = Phase::kHead;
  head_.clear();
  body_.clear();
  file_.Close();
  sent_ = file_sent_ = 0;
  route_ = {};
  head_bytes_ = 0;
  head_refusal_ = 0;
  timed_out_ = false;
  keep_alive_ = false;
  NewParser();
  if (shared_.stopping) return Close();
  // Listed while it waits with nothing read, so that a full server can take its place.
  idle_ = shared_.idle.Add(weak_from_this());
  ReadRequest();
}

void HttpSession::PostEvict() {
  asio::post(socket_.get_executor(), [self = shared_from_this()] { self->Evict(); });
}

void HttpSession::Evict() {
  if (phase_ != Phase::kHead || served_ == 0 || parser_->got_some() || fd_ < 0) return;
  if (idle_) shared_.idle.Remove(*std::exchange(idle_, std::nullopt));
  Close();
}

// ---------------------------------------------------------------------------------------------
// Event streams

void HttpSession::HandOverStream() {
  // The request is answered: it no longer counts in its lane (a stop does not wait for it).
  if (dispatched_ && queue_) queue_->Done();
  dispatched_ = false;
  if (!socket_.get_executor().running_in_this_thread()) {
    asio::post(socket_.get_executor(), [self = shared_from_this()] { self->HandOverStream(); });
    return;
  }
  Disarm();
  if (!socket_.is_open()) {
    error_code ec;
    socket_.assign(asio::ip::tcp::v4(), fd_, ec);
    if (ec) return Close();
  }
  fd_ = -1;
  auto stream = std::make_shared<EventStreamSession>(
      shared_, EventStreamSession::Handover{std::move(socket_), std::exchange(sent_, 0), std::move(connection_),
                                            std::move(*stream_place_), std::move(stream_holder_), TakeAnswerLine()});
  stream_place_.reset();
  stream->Start();
}

void HttpSession::Refuse(int status) {
  shared_.stats.CountRejected(status);
  NoteAnswer(status, 0, shared_.answer_log ? address_ : std::string());
  phase_ = Phase::kErrorAnswer;
  head_.clear();
  body_.clear();
  sent_ = 0;
  HttpResponse answer;
  // A 503 is a moment's congestion: the client may try again shortly.
  if (status == 503) answer.headers.emplace_back("Retry-After", "1");
  AppendAnswerHead(head_, status, &answer, 0);
  linger_ = true;
  SendAnswer();
}

// After an error answer the client may still be sending: stop writing, then read and discard for
// a short while, so that closing does not reset the connection before the answer is read.
void HttpSession::Linger() {
  ::shutdown(fd_, SHUT_WR);
  phase_ = Phase::kLinger;
  sink_ = std::make_unique<char[]>(kSinkSize);
  Discard();
}

void HttpSession::Discard() {
  for (;;) {
    const ssize_t n = ::recv(fd_, sink_.get(), kSinkSize, 0);
    if (n > 0) {
      lingered_ += static_cast<uint64_t>(n);
      if (lingered_ >= kLingerMax) return Close();
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      return WaitFor(Socket::wait_read, [](HttpSession& session, error_code ec) {
        if (ec) return session.Close();
        session.Discard();
      });
    }
    return Close();  // the client closed too, or the connection broke
  }
}

void HttpSession::NoteAnswer(int status, uint64_t bytes, std::string peer) {
  if (!shared_.answer_log) return;
  logged_status_ = status;
  logged_bytes_ = bytes;
  took_ = Clock::now() - accepted_;
  peer_ = std::move(peer);
}

AnswerLine HttpSession::TakeAnswerLine() {
  AnswerLine line;
  if (logged_status_ == 0) return line;
  line.log = shared_.answer_log;
  line.peer = std::move(peer_);
  // The request line is there once parsed, even when the head was refused (413 at the head).
  const auto& message = parser_->get();
  if (!message.method_string().empty()) {
    line.method = message.method_string();
    line.path = SplitTarget(message.target()).path;
    line.version = message.version() == 10 ? "HTTP/1.0" : "HTTP/1.1";
  }
  line.status = std::exchange(logged_status_, 0);
  line.bytes = logged_bytes_;
  line.took = took_;
  return line;
}

// ---------------------------------------------------------------------------------------------
// Waiting

template <class Next>
void HttpSession::WaitFor(asio::socket_base::wait_type wait, Next next) {
  if (!socket_.get_executor().running_in_this_thread()) {
    // Waiting is done on the session's own I/O thread: the session moves there.
    asio::post(socket_.get_executor(), [self = shared_from_this(), wait, next] { self->WaitFor(wait, next); });
    return;
  }
  if (!socket_.is_open()) {
    error_code ec;
    socket_.assign(asio::ip::tcp::v4(), fd_, ec);
    if (ec) return Close();
  }
  if (!armed_ || armed_phase_ != phase_) {
    const bool error_phase = phase_ == Phase::kErrorAnswer || phase_ == Phase::kLinger;
    const uint64_t id = ++deadline_id_;
    armed_ = true;
    armed_phase_ = phase_;
    timed_out_ = false;
    const auto now = Clock::now();
    if (phase_ == Phase::kBody) pace_.Begin(now);
    Clock::duration limit = std::chrono::seconds(shared_.limits.timeout_seconds);
    if (error_phase) limit = kLingerTime;
    // Between two requests a connection holds its place only briefly.
    if (phase_ == Phase::kHead && served_ > 0 && !parser_->got_some()) limit = std::min(limit, Clock::duration(kKeepAliveIdle));
    ArmDeadline(now + limit, id);
  }
  if (timed_out_) {
    // The deadline passed while the session was reading on (it had yielded its turn), so no wait
    // was there to end: this one ends at once.
    asio::post(socket_.get_executor(),
               [self = shared_from_this(), next] { next(*self, error_code(asio::error::operation_aborted)); });
    return;
  }
  socket_.async_wait(wait, [self = shared_from_this(), next](error_code ec) { next(*self, ec); });
}

void HttpSession::ArmDeadline(Clock::time_point at, uint64_t id) {
  timer_.expires_at(at);
  timer_.async_wait([self = shared_from_this(), id](error_code ec) {
    if (ec || id != self->deadline_id_) return;
    self->OnDeadline(id);
  });
}

void HttpSession::OnDeadline(uint64_t id) {
  if (armed_phase_ == Phase::kBody) {
    // The socket's wait goes on: only the timer is set again.
    if (const auto next = pace_.Next(Clock::now())) return ArmDeadline(*next, id);
  }
  timed_out_ = true;
  error_code ignored;
  socket_.cancel(ignored);  // the wait ends with operation_aborted
}

void HttpSession::Disarm() {
  if (!armed_) return;
  armed_ = false;
  ++deadline_id_;
  timer_.cancel();
}

void HttpSession::Close() {
  Disarm();
  // Before the close, so that a client that sees its connection end finds its place free for
  // the next one.
  connection_.LeaveClient();
  stream_place_.reset();
  if (socket_.is_open()) {
    error_code ignored;
    socket_.close(ignored);
  } else if (fd_ >= 0) {
    ::close(fd_);
  }
  fd_ = -1;
}

}  // namespace zentavo
