#include "http/http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/basic_socket_acceptor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <cerrno>
#include <system_error>
#include <thread>
#include <vector>

#include "http/client_address.h"
#include "http/event_stream_session.h"
#include "http/http_session.h"

namespace zentavo {
namespace {

namespace asio = boost::asio;
using boost::system::error_code;
using Executor = asio::io_context::executor_type;
using Clock = std::chrono::steady_clock;

// Descriptors kept free below the open-file limit for what the server opens itself: database
// files and their attachments, static files, the log.
constexpr uint64_t kReservedFiles = 64;

// One I/O thread per core, at least one, at most four: they only move bytes.
size_t IoThreadCount() {
  const unsigned cores = std::thread::hardware_concurrency();
  return std::clamp<size_t>(cores, 1, 4);
}

uint32_t EffectiveCap(uint32_t max_connections) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return max_connections;
  const uint64_t room = limit.rlim_cur > 2 * kReservedFiles ? limit.rlim_cur - kReservedFiles : limit.rlim_cur / 2;
  return static_cast<uint32_t>(std::max<uint64_t>(1, std::min<uint64_t>(max_connections, room)));
}

// The numeric text of an accepted peer's address; "" when it is neither IPv4 nor IPv6.
std::string AddressText(const sockaddr_storage& address) {
  char text[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET) {
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(address).sin_addr, text, sizeof text);
  } else if (address.ss_family == AF_INET6) {
    ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(address).sin6_addr, text, sizeof text);
  }
  return text;
}

// Accepts connections on the first I/O thread and starts a session for each, which reads at once
// what has arrived; past the cap of its client, or of all, a new connection is closed at once and
// counted. The sessions that have to wait are spread over the I/O contexts in turn.
class Acceptor {
 public:
  Acceptor(std::vector<std::unique_ptr<asio::io_context>>& contexts, SessionShared& shared, uint32_t cap)
      : contexts_(contexts),
        acceptor_(contexts.front()->get_executor()),
        retry_(contexts.front()->get_executor()),
        shared_(shared),
        cap_(cap) {}

  asio::basic_socket_acceptor<asio::ip::tcp, Executor>& socket() { return acceptor_; }

  void Wait() {
    acceptor_.async_wait(asio::socket_base::wait_read, [this](error_code ec) {
      if (!ec) AcceptReady();
    });
  }

  // On the acceptor's I/O thread, or once that thread has ended.
  void Close() {
    error_code ignored;
    acceptor_.close(ignored);
    retry_.cancel();
  }

 private:
  // A burst is taken in batches, so that the sessions already started get their turn.
  static constexpr int kBatch = 64;

  void AcceptReady() {
    for (int i = 0; i < kBatch; ++i) {
      if (!acceptor_.is_open()) return;
      sockaddr_storage peer{};
      socklen_t length = sizeof peer;
      const int fd = ::accept4(acceptor_.native_handle(), reinterpret_cast<sockaddr*>(&peer), &length,
                               SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
          // Out of descriptors: let connections end first; the new ones wait in the backlog.
          retry_.expires_after(std::chrono::milliseconds(50));
          retry_.async_wait([this](error_code ec) {
            if (!ec) Wait();
          });
          return;
        }
        return Wait();  // nothing more to take (or a failure that the next connection may not have)
      }
      Take(fd, peer);
    }
    asio::post(acceptor_.get_executor(), [this] {
      if (acceptor_.is_open()) AcceptReady();
    });
  }

  void Take(int fd, const sockaddr_storage& peer) {
    if (shared_.stopping) {
      ::close(fd);
      return;
    }
    std::string address = AddressText(peer);
    // The client's own cap first, so that a client that floods is counted as such. A trusted
    // proxy carries many clients: its connections are counted only against the cap of all.
    ClientKeys client;
    const HttpLimits& limits = shared_.limits;
    if (!address.empty() && !limits.trusted_proxies.Contains(address)) {
      client = ClientKeysOf(address);
      if (!shared_.gauges.connections.TryAdd(client, 1, limits.max_connections_per_client)) {
        ::close(fd);  // before it is counted: whoever sees the count finds the connection closed
        shared_.stats.refused_per_client.fetch_add(1);
        return;
      }
    }
    // The slot is taken before the test, so that the cap holds however the count moves. At the cap
    // the oldest event stream gives its place to the new connection (its page opens another one
    // with a fresh ticket, and meanwhile refreshes on its timer), else a connection that only
    // waits for its next request: it is closed on its own thread a moment later, so the count
    // may pass the cap until then.
    if (shared_.open.fetch_add(1) >= cap_ && !EvictStream() && !EvictIdle()) {
      shared_.open.fetch_sub(1);
      if (!client.client.empty()) shared_.gauges.connections.Remove(client, 1);
      shared_.stats.refused.fetch_add(1);
      ::close(fd);
      return;
    }
    asio::io_context& io = *contexts_[next_++ % contexts_.size()];
    std::make_shared<HttpSession>(fd, io, shared_, std::move(address), std::move(client))->Start();
  }

  bool EvictStream() {
    std::shared_ptr<EventStreamSession> stream = shared_.streams ? shared_.streams->TakeOldest() : nullptr;
    if (!stream) return false;
    stream->PostClose();
    shared_.stats.streams_evicted.fetch_add(1);
    return true;
  }

  bool EvictIdle() {
    std::shared_ptr<HttpSession> idle = shared_.idle.TakeOldest();
    if (!idle) return false;
    idle->PostEvict();
    shared_.stats.evicted_idle.fetch_add(1);
    return true;
  }

  std::vector<std::unique_ptr<asio::io_context>>& contexts_;
  asio::basic_socket_acceptor<asio::ip::tcp, Executor> acceptor_;
  asio::basic_waitable_timer<Clock, asio::wait_traits<Clock>, Executor> retry_;
  SessionShared& shared_;
  const uint32_t cap_;
  size_t next_ = 0;
};

}  // namespace

// One run of the listener, from Start to the end of Stop. Members are destroyed in reverse order:
// the acceptor before the I/O contexts it uses, the contexts (and with them every session that
// a pending operation still holds) before what the sessions share.
struct HttpServer::Run {
  Run(const HttpLimits& limits, const Router& router, Gauges& gauges, HttpStats& stats, const AnswerLog& log,
      size_t io_threads)
      : shared(limits, router, gauges, stats, log ? &log : nullptr) {
    for (size_t i = 0; i < io_threads; ++i) {
      contexts.push_back(std::make_unique<asio::io_context>(1));
      guards.push_back(asio::make_work_guard(*contexts.back()));
    }
  }
  ~Run() {
    // Queued sessions must go while their I/O contexts still exist.
    shared.queue.Close();
    shared.writes.Close();
  }

  SessionShared shared;
  std::vector<std::unique_ptr<asio::io_context>> contexts;
  std::vector<asio::executor_work_guard<Executor>> guards;
  std::unique_ptr<Acceptor> acceptor;
  std::vector<std::thread> io_threads;
  std::vector<std::thread> workers;
};

HttpServer::HttpServer(Dispatch dispatch) : dispatch_(std::move(dispatch)) {}

HttpServer::~HttpServer() {
  Stop();
  Finish();
}

void HttpServer::Start(uint16_t port, const std::string& address) {
  Stop();
  Finish();
  const uint32_t cap = EffectiveCap(limits_.max_connections);
  auto run = std::make_unique<Run>(limits_, router_, gauges_, stats_, answer_log_, IoThreadCount());
  run->shared.streams = &streams_;
  const uint32_t stream_cap =
      limits_.max_streams > 0 ? std::min(limits_.max_streams, cap) : std::max<uint32_t>(1, cap / 4);
  run->shared.stream_cap = stream_cap;
  run->shared.dispatch = &dispatch_;
  run->acceptor = std::make_unique<Acceptor>(run->contexts, run->shared, cap);
  auto& listener = run->acceptor->socket();
  error_code bad_address;
  const asio::ip::address ip = asio::ip::make_address(address, bad_address);
  if (bad_address) throw std::system_error(bad_address.value(), std::system_category(), "address");
  asio::ip::tcp::endpoint endpoint(ip, port);
  listener.open(endpoint.protocol());
  listener.set_option(asio::socket_base::reuse_address(true));
  if (error_code ec; listener.bind(endpoint, ec)) {
    // The reason (address in use, no permission) is what the operator needs to hear.
    throw std::system_error(ec.value(), std::system_category(), "bind");
  }
  // Accepted sockets inherit this: one setsockopt per server instead of one per request.
  listener.set_option(asio::ip::tcp::no_delay(true));
  // A connection is taken once its first bytes have arrived (a silent one after a second or two
  // at the latest), so that a session nearly always finds its request there to read at once.
  const int defer_seconds = 1;
  ::setsockopt(listener.native_handle(), IPPROTO_TCP, TCP_DEFER_ACCEPT, &defer_seconds, sizeof defer_seconds);
  listener.listen(asio::socket_base::max_listen_connections);
  const uint16_t bound = listener.local_endpoint().port();

  run->acceptor->Wait();
  // A client that leaves while a file is being sent to it raises SIGPIPE in the sending thread
  // (sendfile has no flag against it): the threads of the server never take that signal.
  sigset_t pipe, before;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, &before);
  for (auto& context : run->contexts) {
    run->io_threads.emplace_back([io = context.get()] { io->run(); });
  }
  // The workers serve the reads, the write runners the writes; each runs requests of its own lane
  // until the lane closes.
  auto runner = [dispatch = &dispatch_](SessionQueue* lane) {
    return [lane, dispatch] {
      while (auto session = lane->Take()) {
        try {
          (*session)->Dispatch(*dispatch);
        } catch (...) {
          // A runner outlives any one request (out of memory while building an answer, say); the
          // session's socket closes with it.
        }
      }
    };
  };
  for (int i = 0; i < kWorkers; ++i) run->workers.emplace_back(runner(&run->shared.queue));
  for (int i = 0; i < kWriteRunners; ++i) run->workers.emplace_back(runner(&run->shared.writes));
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  streams_.Open();
  run_ = std::move(run);
  cap_ = cap;
  stream_cap_ = stream_cap;
  port_ = bound;
  active_ = true;
}

bool HttpServer::Stop() {
  if (!active_) return run_ == nullptr;
  active_ = false;
  port_ = 0;
  Run& run = *run_;
  run.shared.stopping = true;
  asio::post(*run.contexts.front(), [acceptor = run.acceptor.get()] { acceptor->Close(); });
  // The requests no runner has taken are dropped here.
  run.shared.queue.Close();
  run.shared.writes.Close();
  const auto deadline = Clock::now() + limits_.stop_grace;
  const bool idle = run.shared.queue.WaitIdle(deadline) && run.shared.writes.WaitIdle(deadline);
  // Event streams never end by themselves: they are taken out of reach of the broadcasts first,
  // and closed once no I/O thread touches them any more.
  std::vector<std::shared_ptr<EventStreamSession>> streams = streams_.Close();
  for (auto& context : run.contexts) context->stop();
  for (auto& thread : run.io_threads) thread.join();
  run.io_threads.clear();
  for (auto& stream : streams) stream->Close();
  streams.clear();
  run.acceptor->Close();  // in case the posted close never ran
  if (!idle) return false;
  Finish();
  return true;
}

// Joins the workers of a stopped run and drops what is left of it: every connection still open.
void HttpServer::Finish() {
  if (!run_ || active_) return;
  for (auto& worker : run_->workers) worker.join();
  run_.reset();
}

size_t HttpServer::CloseStreamsHeldBy(std::string_view holder) {
  const size_t closed = streams_.CloseHeldBy(holder);
  stats_.streams_released.fetch_add(closed, std::memory_order_relaxed);
  return closed;
}

uint64_t RaiseOpenFileLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return limit.rlim_cur;
}

}  // namespace zentavo
