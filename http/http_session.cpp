#include "http/http_session.h"

#include <poll.h>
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
// How often a stream looks at what its client has taken: a few times per timeout, so that one
// that takes nothing is closed soon after the timeout, and at least every few seconds, which
// also keeps proxies in front from taking a quiet stream for a dead one.
std::chrono::milliseconds StreamCheckPeriod(int timeout_seconds) {
  return std::clamp(std::chrono::milliseconds(timeout_seconds * 1000 / 4), std::chrono::milliseconds(250),
                    std::chrono::milliseconds(5000));
}
// The heartbeat: a comment, which EventSource ignores, padded to HttpSession::kStreamProbe bytes.
const std::string& StreamHeartbeat() {
  static const std::string text = ": ok" + std::string(HttpSession::kStreamProbe - 6, ' ') + "\n\n";
  return text;
}

// The status that answers a request that could not be read; 0: nobody to answer.
int StatusForReadError(const error_code& ec, bool timed_out) {
  if (timed_out) return 408;
  if (ec == http::error::header_limit) return 431;
  if (ec == http::error::body_limit || ec == http::error::buffer_overflow) return 413;
  if (ec == http::error::end_of_stream || ec == http::error::partial_message) return 0;  // client left
  if (ec.category() == http::make_error_code(http::error::bad_method).category()) return 400;
  return 0;  // the connection broke or the server is stopping
}

// The path of a request target (origin or absolute form), and its query; of the absolute form
// also its authority ("host[:port]", without a user part), which stands in for the Host header.
void SplitTarget(std::string_view target, std::string_view& path, std::string_view& query,
                 std::optional<std::string_view>* authority = nullptr) {
  size_t q = target.find('?');
  path = target.substr(0, q);
  query = q == std::string_view::npos ? std::string_view() : target.substr(q + 1);
  size_t scheme = path.find("://");
  if (scheme != std::string_view::npos && path.substr(0, scheme).find('/') == std::string_view::npos) {
    size_t slash = path.find('/', scheme + 3);
    std::string_view named = path.substr(scheme + 3, slash == std::string_view::npos ? std::string_view::npos
                                                                                      : slash - scheme - 3);
    if (const size_t at = named.rfind('@'); at != std::string_view::npos) named.remove_prefix(at + 1);
    if (authority) *authority = named;
    path = slash == std::string_view::npos ? std::string_view("/") : path.substr(slash);
  }
}

// False when the client is known to have gone: it reset the connection, or both directions are
// closed. A client that only ended its sending side (allowed, and done by some tools and proxies
// once the request is sent) still reads the answer; a plain close looks the same from here, so
// it is answered too, into the void.
bool PeerConnected(int fd) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, 0) < 0) return true;
  return (p.revents & (POLLHUP | POLLERR)) == 0;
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

}  // namespace

HttpSession::HttpSession(int fd, asio::io_context& io, SessionShared& shared, std::string address, ClientKeys client)
    : fd_(fd),
      socket_(io.get_executor()),
      shared_(shared),
      timer_(io.get_executor()),
      address_(std::move(address)),
      client_(std::move(client)) {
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
  if (stream_id_ != 0) shared_.streams->Remove(stream_id_);
  if (fd_ >= 0 && !socket_.is_open()) ::close(fd_);
  Release();
  if (dispatched_ && queue_) queue_->Done();
  if (logged_status_ != 0) LogAnswer();
  LeaveClient();
  LeaveStreamPlace();
  shared_.open.fetch_sub(1);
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
      received_ += static_cast<uint64_t>(n);
      if (phase_ == Phase::kBody) last_read_ = Clock::now();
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
  // A body is framed by its length or by "chunked" alone. A list of codings ("chunked, identity")
  // or a second Transfer-Encoding line may be framed one way here and another by a proxy in
  // front, and what one takes for a body the other takes for the next request.
  const auto& message = parser_->get();
  if (const auto coding = message.find(http::field::transfer_encoding); coding != message.end()) {
    std::string_view value(coding->value().data(), coding->value().size());
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    if (message.count(http::field::transfer_encoding) != 1 || !boost::beast::iequals(value, "chunked")) return 400;
  }
  const HttpLimits& limits = shared_.limits;
  std::string_view path, query;
  std::optional<std::string_view> authority;
  SplitTarget(message.target(), path, query, &authority);
  if (authority && authority->empty()) return 400;  // "http:///x/test" names no host
  if (shared_.router) route_ = shared_.router(PercentDecode(path, false));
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
  HttpRequest request;
  request.method = std::string(message.method_string());
  std::string_view path, query;
  std::optional<std::string_view> authority;
  SplitTarget(message.target(), path, query, &authority);
  request.document = PercentDecode(path, false);
  request.query = std::string(query);
  request.content_type = std::string(message[http::field::content_type]);
  // A target in absolute form names its host itself, and that name counts, not the Host header
  // (RFC 9112, 3.2.2): checked like Host, so that it cannot reach past the host check.
  request.host = authority ? std::string(*authority) : std::string(message[http::field::host]);
  request.origin = std::string(message[http::field::origin]);
  request.sec_fetch_site = std::string(message["Sec-Fetch-Site"]);
  request.forwarded_for = std::string(message["X-Forwarded-For"]);
  request.referer = std::string(message[http::field::referer]);
  request.authorization = std::string(message[http::field::authorization]);
  request.if_none_match = std::string(message[http::field::if_none_match]);
  request.if_modified_since = std::string(message[http::field::if_modified_since]);
  request.accept_encoding = std::string(message[http::field::accept_encoding]);
  if (const auto key = message.find("Idempotency-Key"); key != message.end())
    request.idempotency_key = std::string(key->value());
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

  stream_ = response.event_stream && response.status == 200 && request.method == "GET" && shared_.streams;
  if (stream_ && !TakeStreamPlace(request)) {
    // Streams may not take the places that requests need: the page refreshes on its timer
    // meanwhile and asks again later.
    stream_ = false;
    shared_.stats.streams_refused.fetch_add(1, std::memory_order_relaxed);
    response.status = 503;
    response.content_type = "text/plain; charset=utf-8";
    response.body = "too many live streams now; try again later";
    response.headers.emplace_back("Retry-After", "10");
  }
  response.event_stream = stream_;
  const bool file = response.file.IsOpen();
  const uint64_t length = file ? response.file.size() : response.body.size();
  NoteAnswer(response.status, request.method == "HEAD" ? 0 : length, std::move(request.peer));
  keep_alive_ = !stream_ && response.keep_alive && message.keep_alive() && !shared_.stopping &&
                served_ + 1 < kMaxRequestsPerConnection;
  AppendAnswerHead(head_, response.status, &response, length, keep_alive_);
  if (request.method == "HEAD") {
    // The headers of the GET only.
  } else if (file && length <= kInlineFileMax) {
    if (!ReadWhole(response.file.fd(), length, head_)) return Close();  // unreadable now: drop rather than lie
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
      if (stream_) return StartStream();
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
  if (logged_status_ != 0) LogAnswer();
  logged_status_ = 0;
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

void HttpSession::StartStream() {
  // The request is answered: it no longer counts in its lane (a stop does not wait for it).
  if (dispatched_ && queue_) queue_->Done();
  dispatched_ = false;
  if (!socket_.get_executor().running_in_this_thread()) {
    asio::post(socket_.get_executor(), [self = shared_from_this()] { self->StartStream(); });
    return;
  }
  Disarm();
  phase_ = Phase::kStream;
  head_ = std::string();
  body_ = std::string();
  buffer_ = {};
  stream_written_ = std::exchange(sent_, 0);
  if (!socket_.is_open()) {
    error_code ec;
    socket_.assign(asio::ip::tcp::v4(), fd_, ec);
    if (ec) return Close();
  }
  stream_id_ = shared_.streams->Add(weak_from_this());
  if (stream_id_ == 0) return Close();  // the listener is stopping
  // What a client does not take waits in the backlog, where it is counted, rather than in a
  // send buffer that the kernel would grow for it.
  const int send_buffer = kStreamSendBuffer;
  ::setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &send_buffer, sizeof send_buffer);
  if (const auto peer = ReadTcpPeer(fd_)) {
    stream_max_window_ = stream_last_window_ = peer->window.value_or(0);
    stream_edge_ = stream_written_ - std::min(stream_written_, peer->unacknowledged);
  }
  stream_taken_ = Clock::now();
  stream_written_checked_ = stream_written_;
  ScheduleStreamCheck();
  WatchStreamClient();
}

void HttpSession::ScheduleStreamCheck() {
  armed_ = true;
  const uint64_t id = ++deadline_id_;
  timer_.expires_after(StreamCheckPeriod(shared_.limits.timeout_seconds));
  timer_.async_wait([self = shared_from_this(), id](error_code ec) {
    if (ec || id != self->deadline_id_ || self->fd_ < 0) return;
    self->CheckStream();
  });
}

void HttpSession::CheckStream() {
  if (fd_ < 0 || phase_ != Phase::kStream) return;
  const auto now = Clock::now();
  const bool backlog = stream_sent_ < stream_out_.size();
  bool waiting = backlog;
  bool taken = false;
  if (const auto peer = ReadTcpPeer(fd_)) {
    const uint64_t acknowledged = stream_written_ - std::min(stream_written_, peer->unacknowledged);
    waiting = waiting || peer->unacknowledged > 0;
    if (peer->window) {
      const uint64_t window = *peer->window;
      // A client that reads keeps its window near the largest it advertised: at most the last
      // heartbeat or two may be unread when it acknowledges them. One that does not sees its
      // window shrink with every heartbeat, and it reopens only when the client reads.
      const bool unread = window + 2 * kStreamProbe < stream_max_window_;
      taken = window > stream_last_window_ || (acknowledged > stream_edge_ && !unread);
      waiting = waiting || unread;
      stream_max_window_ = std::max(stream_max_window_, window);
      stream_last_window_ = window;
    } else {
      taken = acknowledged > stream_edge_;
    }
    stream_edge_ = acknowledged;
  } else {
    taken = !backlog;  // the kernel does not tell: only the backlog and the backlog's bound judge
  }
  if (taken || !waiting) {
    stream_taken_ = now;
  } else if (now - stream_taken_ >= std::chrono::seconds(shared_.limits.timeout_seconds)) {
    return StallStream();
  }
  if (stream_written_ == stream_written_checked_ && !backlog) {
    // The first time a burst, so that a client that reads nothing shows it at the next checks;
    // after the page has had its first answers, not among them on a slow link.
    const int probes = stream_probed_ ? 1 : kStreamFirstProbes;
    stream_probed_ = true;
    for (int i = 0; i < probes && fd_ >= 0; ++i) StreamWrite(StreamHeartbeat());
  }
  if (fd_ < 0) return;
  stream_written_checked_ = stream_written_;
  ScheduleStreamCheck();
}

void HttpSession::StallStream() {
  shared_.stats.streams_stalled.fetch_add(1, std::memory_order_relaxed);
  CloseStream();
}

bool HttpSession::TakeStreamPlace(const HttpRequest& request) {
  const HttpLimits& limits = shared_.limits;
  ClientKeys client = ClientKeysOf(ClientOf(address_, request.forwarded_for, limits.trusted_proxies));
  if (!shared_.gauges.streams.TryAdd(client, 1, limits.max_streams_per_client)) return false;
  if (shared_.gauges.stream_places.fetch_add(1) >= shared_.stream_cap) {
    shared_.gauges.stream_places.fetch_sub(1);
    shared_.gauges.streams.Remove(client, 1);
    return false;
  }
  stream_client_ = std::move(client);
  stream_place_ = true;
  return true;
}

void HttpSession::LeaveStreamPlace() {
  if (!stream_place_) return;
  stream_place_ = false;
  shared_.gauges.streams.Remove(stream_client_, 1);
  shared_.gauges.stream_places.fetch_sub(1);
}

void HttpSession::WatchStreamClient() {
  socket_.async_wait(Socket::wait_read, [self = shared_from_this()](error_code ec) {
    if (self->fd_ < 0 || ec == asio::error::operation_aborted) return;
    if (ec) return self->CloseStream();
    self->OnStreamReadable();
  });
}

void HttpSession::OnStreamReadable() {
  // A stream's client sends nothing more; what it sends anyway is read and dropped (up to a
  // bound), and its end of the connection ends the stream.
  char sink[512];
  for (;;) {
    const ssize_t n = ::recv(fd_, sink, sizeof sink, 0);
    if (n > 0) {
      lingered_ += static_cast<uint64_t>(n);
      if (lingered_ >= kLingerMax) return CloseStream();
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return WatchStreamClient();
    return CloseStream();
  }
}

void HttpSession::PostStreamText(std::shared_ptr<const std::string> text) {
  asio::post(socket_.get_executor(), [self = shared_from_this(), text = std::move(text)] { self->StreamWrite(*text); });
}

void HttpSession::StreamWrite(const std::string& text) {
  if (fd_ < 0 || phase_ != Phase::kStream) return;
  if (stream_sent_ == stream_out_.size()) {
    stream_out_.clear();
    stream_sent_ = 0;
  }
  // A client that reads nothing is not kept: what waits for it stays bounded.
  if (stream_out_.size() - stream_sent_ + text.size() > kStreamBacklog) return StallStream();
  stream_out_ += text;
  if (!stream_waiting_) FlushStream();
}

void HttpSession::FlushStream() {
  while (stream_sent_ < stream_out_.size()) {
    const ssize_t n = ::send(fd_, stream_out_.data() + stream_sent_, stream_out_.size() - stream_sent_,
                             MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      stream_sent_ += static_cast<size_t>(n);
      stream_written_ += static_cast<uint64_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // What waits is judged by the stream's checks: a client that takes none of it for the
      // timeout is closed.
      stream_waiting_ = true;
      socket_.async_wait(Socket::wait_write, [self = shared_from_this()](error_code ec) {
        if (self->fd_ < 0 || ec == asio::error::operation_aborted) return;
        if (ec) return self->CloseStream();
        self->FlushStream();
      });
      return;
    }
    return CloseStream();
  }
  stream_out_.clear();
  stream_sent_ = 0;
  stream_waiting_ = false;
}

void HttpSession::CloseStream() {
  if (stream_id_ != 0) shared_.streams->Remove(std::exchange(stream_id_, 0));
  Close();
}

void HttpSession::PostCloseStream() {
  asio::post(socket_.get_executor(), [self = shared_from_this()] { self->CloseStream(); });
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

void HttpSession::LogAnswer() noexcept {
  try {
    AnswerRecord record;
    record.peer = peer_;
    // The request line is there once parsed, even when the head was refused (413 at the head).
    const auto& message = parser_->get();
    if (!message.method_string().empty()) {
      record.method = message.method_string();
      std::string_view path, query;
      SplitTarget(message.target(), path, query);
      record.path = path;
      record.version = message.version() == 10 ? "HTTP/1.0" : "HTTP/1.1";
    }
    record.status = logged_status_;
    record.bytes = logged_bytes_;
    record.took = took_;
    (*shared_.answer_log)(record);
  } catch (...) {
    // A log that cannot be written loses a line, never an answer.
  }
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
    if (phase_ == Phase::kBody) {
      // The body's first window begins now; what came before it arrived without waiting.
      last_read_ = window_start_ = now;
      window_mark_ = received_;
    }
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
    if (const auto next = BodyDeadline()) return ArmDeadline(*next, id);
  }
  timed_out_ = true;
  error_code ignored;
  socket_.cancel(ignored);  // the wait ends with operation_aborted
}

std::optional<HttpSession::Clock::time_point> HttpSession::BodyDeadline() {
  const auto now = Clock::now();
  const auto timeout = std::chrono::seconds(shared_.limits.timeout_seconds);
  if (now - last_read_ >= timeout) return std::nullopt;  // nothing came for a whole timeout
  if (now - window_start_ >= timeout) {
    const uint64_t floor = shared_.limits.min_body_rate * static_cast<uint64_t>(shared_.limits.timeout_seconds);
    if (received_ - window_mark_ < floor) return std::nullopt;
    window_start_ = now;
    window_mark_ = received_;
  }
  // Whichever comes first: a whole timeout after the last byte, or the end of the window.
  return std::min(last_read_, window_start_) + timeout;
}

void HttpSession::Disarm() {
  if (!armed_) return;
  armed_ = false;
  ++deadline_id_;
  timer_.cancel();
}

void HttpSession::LeaveClient() {
  if (client_.client.empty()) return;
  shared_.gauges.connections.Remove(client_, 1);
  client_ = {};
}

void HttpSession::Close() {
  Disarm();
  // Before the close, so that a client that sees its connection end finds its place free for
  // the next one.
  LeaveClient();
  LeaveStreamPlace();
  if (socket_.is_open()) {
    error_code ignored;
    socket_.close(ignored);
  } else if (fd_ >= 0) {
    ::close(fd_);
  }
  fd_ = -1;
}

}  // namespace zentavo
