// What the connections of one run of the listener share: the bounds, the lanes to the workers,
// the counters and gauges, the idle keep-alive connections and the event streams; and the place a
// connection holds among the open ones, which moves with its socket from the request session to
// the event stream session that takes the connection over.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "http/client_address.h"
#include "http/dispatch_queue.h"
#include "http/event_streams.h"
#include "http/http_server.h"

namespace zentavo {

class HttpSession;

using SessionQueue = DispatchQueue<std::shared_ptr<HttpSession>>;

// The keep-alive connections that wait for their next request, oldest first, so that a server at
// its connection cap can close one of them for a new client instead of refusing the client.
class IdleSessions {
 public:
  struct Idle {
    std::weak_ptr<HttpSession> session;
    bool taken = false;  // handed out by TakeOldest; the session removes its entry itself
  };
  using Entry = std::list<Idle>::iterator;

  Entry Add(std::weak_ptr<HttpSession> session) {
    std::lock_guard<std::mutex> lock(mutex_);
    return sessions_.insert(sessions_.end(), Idle{std::move(session)});
  }
  // By the session only, once it no longer waits (or is going).
  void Remove(Entry entry) {
    std::lock_guard<std::mutex> lock(mutex_);
    sessions_.erase(entry);
  }
  // The oldest idle session not handed out yet; nullptr when there is none.
  std::shared_ptr<HttpSession> TakeOldest();

 private:
  std::mutex mutex_;
  std::list<Idle> sessions_;
};

// What the sessions of one run of the listener share; outlives all of them.
struct SessionShared {
  SessionShared(const HttpLimits& l, const HttpServer::Router& r, HttpServer::Gauges& g, HttpStats& s,
                const HttpServer::AnswerLog* log)
      : limits(l),
        router(r),
        gauges(g),
        queue(l.max_queue, &g.read_waiting),
        writes(l.max_write_queue, &g.write_waiting),
        stats(s),
        open(s.open),
        answer_log(log) {}

  const HttpLimits limits;
  const HttpServer::Router router;  // may be empty
  HttpServer::Gauges& gauges;       // buffered bytes and queue depths
  SessionQueue queue;               // complete reads for the workers
  SessionQueue writes;              // complete writes for the write runners
  HttpStats& stats;                 // the listener's counters, outlive every run
  std::atomic<uint32_t>& open;      // connections alive
  std::atomic<bool> stopping{false};  // requests are no longer taken
  const HttpServer::AnswerLog* answer_log;  // nullptr: no access log
  IdleSessions idle;                        // keep-alive connections between two requests
  EventStreams* streams = nullptr;          // the listener's open event streams
  uint32_t stream_cap = 0;                  // event streams at most, in all
  const HttpServer::Dispatch* dispatch = nullptr;  // for the requests answered inline
};

// An answer's line of the access log, held until its connection ends: an event stream's is written
// when the stream ends, as any answer's is when its connection closes or takes the next request.
struct AnswerLine {
  const HttpServer::AnswerLog* log = nullptr;  // nullptr: nothing to write
  std::string peer;
  std::string method;  // "" when no request head was read
  std::string path;
  std::string version;
  int status = 0;
  uint64_t bytes = 0;
  std::chrono::steady_clock::duration took{};

  void Write() const noexcept {
    if (!log) return;
    try {
      (*log)(AnswerRecord{peer, method, path, version, status, bytes, took});
    } catch (...) {
      // A log that cannot be written loses a line, never an answer.
    }
  }
};

// A connection's place among the open ones (SessionShared::open, taken by the acceptor) and, for
// a client that has a cap, among its client's (Gauges::connections). The client's place is given
// back as soon as the connection closes (LeaveClient), so that a client that sees its connection
// end finds it free; the other when the place goes, with whatever holds the connection last.
// Moves with the connection; a moved-from place holds nothing.
class ConnectionPlace {
 public:
  // Takes over the slot counted in `shared.open` and the one counted for `client` (none when
  // empty).
  ConnectionPlace(SessionShared& shared, ClientKeys client) : shared_(&shared), client_(std::move(client)) {}
  ~ConnectionPlace() {
    LeaveClient();
    if (shared_) shared_->open.fetch_sub(1);
  }
  ConnectionPlace(ConnectionPlace&& other) noexcept
      : shared_(std::exchange(other.shared_, nullptr)), client_(std::exchange(other.client_, {})) {}
  ConnectionPlace& operator=(ConnectionPlace&&) = delete;
  ConnectionPlace(const ConnectionPlace&) = delete;

  void LeaveClient() {
    if (!shared_ || client_.client.empty()) return;
    shared_->gauges.connections.Remove(client_, 1);
    client_ = {};
  }

 private:
  SessionShared* shared_;
  ClientKeys client_;  // empty: none (any more)
};

}  // namespace zentavo
