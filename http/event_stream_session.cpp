#include "http/event_stream_session.h"

#include <sys/socket.h>

#include <algorithm>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <cerrno>
#include <utility>

#include "http/tcp_peer.h"

namespace zentavo {
namespace {

namespace asio = boost::asio;
using boost::system::error_code;

// What a client may send on its stream, read and dropped, before the stream is closed: it has
// nothing more to say once its request is in.
constexpr uint64_t kDropMax = 1u << 20;

// How often a stream looks at what its client has taken: a few times per timeout, so that one
// that takes nothing is closed soon after the timeout, and at least every few seconds, which
// also keeps proxies in front from taking a quiet stream for a dead one.
std::chrono::milliseconds CheckPeriod(int timeout_seconds) {
  return std::clamp(std::chrono::milliseconds(timeout_seconds * 1000 / 4), std::chrono::milliseconds(250),
                    std::chrono::milliseconds(5000));
}

// The heartbeat: a comment, which EventSource ignores, padded to kProbe bytes.
const std::string& Heartbeat() {
  static const std::string text = ": ok" + std::string(EventStreamSession::kProbe - 6, ' ') + "\n\n";
  return text;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// StreamPlace

std::optional<StreamPlace> StreamPlace::Take(SessionShared& shared, ClientKeys client) {
  if (!shared.gauges.streams.TryAdd(client, 1, shared.limits.max_streams_per_client)) return std::nullopt;
  if (shared.gauges.stream_places.fetch_add(1) >= shared.stream_cap) {
    shared.gauges.stream_places.fetch_sub(1);
    shared.gauges.streams.Remove(client, 1);
    return std::nullopt;
  }
  return StreamPlace(shared, std::move(client));
}

StreamPlace::StreamPlace(StreamPlace&& other) noexcept
    : shared_(std::exchange(other.shared_, nullptr)), client_(std::move(other.client_)) {}

StreamPlace::~StreamPlace() {
  if (!shared_) return;
  shared_->gauges.streams.Remove(client_, 1);
  shared_->gauges.stream_places.fetch_sub(1);
}

// ---------------------------------------------------------------------------------------------
// EventStreamSession

EventStreamSession::EventStreamSession(SessionShared& shared, Handover handover)
    : shared_(shared),
      connection_(std::move(handover.connection)),
      place_(std::move(handover.place)),
      socket_(std::move(handover.socket)),
      timer_(socket_.get_executor()),
      holder_(std::move(handover.holder)),
      answer_(std::move(handover.answer)),
      written_(handover.sent) {}

EventStreamSession::~EventStreamSession() {
  if (id_ != 0) shared_.streams->Remove(id_);
  answer_.Write();
}

void EventStreamSession::Start() {
  id_ = shared_.streams->Add(weak_from_this(), std::move(holder_));
  if (id_ == 0) return Close();  // the listener is stopping
  const int fd = socket_.native_handle();
  // What a client does not take waits in the backlog, where it is counted, rather than in a
  // send buffer that the kernel would grow for it.
  const int send_buffer = kSendBuffer;
  ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &send_buffer, sizeof send_buffer);
  if (const auto peer = ReadTcpPeer(fd)) {
    max_window_ = last_window_ = peer->window.value_or(0);
    edge_ = written_ - std::min(written_, peer->unacknowledged);
  }
  taken_ = Clock::now();
  written_checked_ = written_;
  ScheduleCheck();
  WatchClient();
}

void EventStreamSession::ScheduleCheck() {
  timer_.expires_after(CheckPeriod(shared_.limits.timeout_seconds));
  timer_.async_wait([self = shared_from_this()](error_code ec) {
    if (ec || !self->Open()) return;
    self->Check();
  });
}

void EventStreamSession::Check() {
  const auto now = Clock::now();
  const bool backlog = sent_ < out_.size();
  bool waiting = backlog;
  bool taken = false;
  if (const auto peer = ReadTcpPeer(socket_.native_handle())) {
    const uint64_t acknowledged = written_ - std::min(written_, peer->unacknowledged);
    waiting = waiting || peer->unacknowledged > 0;
    if (peer->window) {
      const uint64_t window = *peer->window;
      // A client that reads keeps its window near the largest it advertised: at most the last
      // heartbeat or two may be unread when it acknowledges them. One that does not sees its
      // window shrink with every heartbeat, and it reopens only when the client reads.
      const bool unread = window + 2 * kProbe < max_window_;
      taken = window > last_window_ || (acknowledged > edge_ && !unread);
      waiting = waiting || unread;
      max_window_ = std::max(max_window_, window);
      last_window_ = window;
    } else {
      taken = acknowledged > edge_;
    }
    edge_ = acknowledged;
  } else {
    taken = !backlog;  // the kernel does not tell: only the backlog and the backlog's bound judge
  }
  if (taken || !waiting) {
    taken_ = now;
  } else if (now - taken_ >= std::chrono::seconds(shared_.limits.timeout_seconds)) {
    return Stall();
  }
  if (written_ == written_checked_ && !backlog) {
    // The first time a burst, so that a client that reads nothing shows it at the next checks;
    // after the page has had its first answers, not among them on a slow link.
    const int probes = probed_ ? 1 : kFirstProbes;
    probed_ = true;
    for (int i = 0; i < probes && Open(); ++i) Write(Heartbeat());
  }
  if (!Open()) return;
  written_checked_ = written_;
  ScheduleCheck();
}

void EventStreamSession::Stall() {
  shared_.stats.streams_stalled.fetch_add(1, std::memory_order_relaxed);
  Close();
}

void EventStreamSession::WatchClient() {
  socket_.async_wait(Socket::wait_read, [self = shared_from_this()](error_code ec) {
    if (!self->Open() || ec == asio::error::operation_aborted) return;
    if (ec) return self->Close();
    self->OnReadable();
  });
}

void EventStreamSession::OnReadable() {
  // A stream's client sends nothing more; what it sends anyway is read and dropped (up to a
  // bound), and its end of the connection ends the stream.
  char sink[512];
  for (;;) {
    const ssize_t n = ::recv(socket_.native_handle(), sink, sizeof sink, 0);
    if (n > 0) {
      dropped_ += static_cast<uint64_t>(n);
      if (dropped_ >= kDropMax) return Close();
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return WatchClient();
    return Close();
  }
}

void EventStreamSession::PostText(std::shared_ptr<const std::string> text) {
  asio::post(socket_.get_executor(), [self = shared_from_this(), text = std::move(text)] { self->Write(*text); });
}

void EventStreamSession::Write(const std::string& text) {
  if (!Open()) return;
  if (sent_ == out_.size()) {
    out_.clear();
    sent_ = 0;
  }
  // A client that reads nothing is not kept: what waits for it stays bounded.
  if (out_.size() - sent_ + text.size() > kBacklog) return Stall();
  out_ += text;
  if (!waiting_) Flush();
}

void EventStreamSession::Flush() {
  while (sent_ < out_.size()) {
    const ssize_t n =
        ::send(socket_.native_handle(), out_.data() + sent_, out_.size() - sent_, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent_ += static_cast<size_t>(n);
      written_ += static_cast<uint64_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // What waits is judged by the stream's checks: a client that takes none of it for the
      // timeout is closed.
      waiting_ = true;
      socket_.async_wait(Socket::wait_write, [self = shared_from_this()](error_code ec) {
        if (!self->Open() || ec == asio::error::operation_aborted) return;
        if (ec) return self->Close();
        self->Flush();
      });
      return;
    }
    return Close();
  }
  out_.clear();
  sent_ = 0;
  waiting_ = false;
}

void EventStreamSession::PostClose() {
  asio::post(socket_.get_executor(), [self = shared_from_this()] { self->Close(); });
}

void EventStreamSession::Close() {
  if (id_ != 0) shared_.streams->Remove(std::exchange(id_, 0));
  if (!Open()) return;
  timer_.cancel();
  // Before the close, so that a client that sees its connection end finds its places free for
  // the next one.
  connection_.LeaveClient();
  place_.reset();
  error_code ignored;
  socket_.close(ignored);
}

}  // namespace zentavo
