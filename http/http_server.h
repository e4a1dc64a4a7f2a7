// HttpServer: the HTTP/1.1 listener. One listening socket (one local address, by default every
// IPv4 address; address reuse).
// Connections are accepted, read and answered asynchronously on a few I/O threads, so a client
// that is slow or stalls holds a socket and a timer, never a thread; only a complete request goes,
// through a bounded queue, to one of kWorkers threads that run the dispatch function, so at most
// kWorkers read requests, and kWriteRunners writes in their own lane, are dispatched at once
// (the inline lane, static files, is dispatched on the I/O thread itself, beside them). A
// connection is taken from the system once its first bytes have arrived (a silent one after about
// a second), so that its request can mostly be read at once. A connection is closed after its
// answer ("Connection: close"), unless the answer allows another request (HttpResponse::keep_alive,
// static files) and the client asks for that (HTTP/1.1 by default): it then waits up to 15 s for
// the next request ("Connection: keep-alive"), for at most 1,000 requests. Content-Length on every
// answer but a 304; HEAD gets the headers of the GET and no body.
//
// GET, HEAD and POST are handed to the dispatch function; any other method gets an empty 200.
// Bounds: a client must deliver the request head within `timeout_seconds`, and take the answer
// within `timeout_seconds` again (else 408, or the connection is dropped). The body has no deadline
// of its own, so that a large photo over a slow link arrives: it gets 408 when no byte of it comes
// for `timeout_seconds`, or when, over each `timeout_seconds` in turn, it averages less than
// `min_body_rate` bytes a second. A request larger than `max_request` bytes gets 413, a header
// larger than `max_header` 431, malformed HTTP 400. After such an error answer the connection
// lingers a moment, reading what the client still sends, so that the client gets to read the
// answer. An exception that leaves the dispatch function becomes status 500 with its message as
// the body.
//
// No client can hold the server for the others. At most `max_connections` connections are open,
// and at most `max_connections_per_client` of one client (its address; the addresses of one IPv6
// /64 together at most four times that, see client_tally.h); past either a new connection is closed at once and counted (Refused(),
// HttpStats::refused_per_client). A trusted proxy carries many clients, so its own connections
// have no cap of their own. At the cap of all, a keep-alive connection that waits for its next
// request is closed to make room (HttpStats::evicted_idle) before a new connection is refused.
//
// Memory stays bounded whatever clients send. As soon as a head has arrived, the route function
// tells from the path how large a body the request may have and which lane serves it. A body over
// its route's limit gets 413 before it is read (or, for a route that cuts, is read and dropped
// past the limit). The bodies being held, counted at what they may grow to, share a budget of
// `max_buffered` bytes, of which the bodies of one client (the peer, or the client a trusted proxy
// names) take at most `max_buffered_per_client`: a request that would pass either gets 503 with
// Retry-After before its body is read. Complete requests wait in the lane of their route: reads
// for one of kWorkers workers (at most `max_queue` waiting), writes for the kWriteRunners runners
// of their own (at most `max_write_queue` waiting), so that a write waiting for its turn never
// holds a worker that a read needs; past either bound the request gets 503 with Retry-After.
//
// An answer may be a stream of server-sent events that stays open (HttpResponse::event_stream):
// it holds its connection, counted against both caps, and never a worker; Broadcast hands text to
// every open stream, and a stop closes them all (event_streams.h). A stream holds its connection
// for as long as its page is open, so streams have caps of their own, well below the connection
// caps: at most `max_streams` in all and `max_streams_per_client` of one client (the peer, or the
// client a trusted proxy names); past either the answer becomes 503 with Retry-After
// (HttpStats::streams_refused). At the cap of all connections the oldest stream is closed to make
// room (HttpStats::streams_evicted) before an idle keep-alive connection is. A stream whose client
// takes nothing of what waits for it for `timeout_seconds` is closed (HttpStats::streams_stalled;
// see event_stream_session.h). A stream opened by an answer that names its holder
// (HttpResponse::stream_holder) ends with that holder (CloseStreamsHeldBy).
//
// For the people who run the server it counts what it refuses and what is open or waiting
// (HttpStats), and hands every answer to an optional answer log (an access log) once made.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "http/client_address.h"
#include "http/client_tally.h"
#include "http/event_streams.h"
#include "http/http_request.h"

namespace zentavo {

struct HttpLimits {
  int timeout_seconds = 30;
  // Bytes a second that a body must average over each `timeout_seconds` while it arrives; 0: any
  // pace, as long as some byte comes within every `timeout_seconds`.
  uint64_t min_body_rate = 4096;
  uint64_t max_request = 16777216;  // head and body together, whatever the route
  uint64_t max_body = 65536;        // the body of a route that names no limit of its own
  uint64_t max_buffered = 256u << 20;  // request bodies held at once, in the whole server
  uint64_t max_buffered_per_client = 16u << 20;  // of those, the bodies of one client (four photos)
  uint32_t max_header = 65536;
  uint32_t max_connections = 4096;
  uint32_t max_connections_per_client = 64;  // of those, the connections of one client address
  // Event streams open at once: in all (0: a quarter of the connection cap), and of one client.
  uint32_t max_streams = 0;
  uint32_t max_streams_per_client = 4;
  // Reverse proxies: their X-Forwarded-For names the client of a request (whose share of the
  // budget the body takes), and their connections have no cap per client.
  AddressSet trusted_proxies;
  uint32_t max_queue = 1024;        // complete reads waiting for a worker
  uint32_t max_write_queue = 256;   // complete writes waiting for their turn
  // How long a stop waits for the requests that are already in the dispatcher.
  std::chrono::milliseconds stop_grace{3000};
};

// Where a request goes, decided from its decoded path as soon as its head has arrived.
struct HttpRoute {
  // kInline: answered at once on the connection's I/O thread, without the hand-off to a worker;
  // only for quick work that never waits for anything but the local disk (static files, a
  // built-in answer).
  enum class Lane { kRead, kWrite, kInline };
  Lane lane = Lane::kRead;
  // The largest body taken; 0: HttpLimits::max_body. `max_request` bounds it in any case.
  uint64_t max_body = 0;
  // What a larger body gets. false: 413 before it is read. true: it is read to its end, but only
  // its first max_body + 1 bytes are kept and dispatched, so that the handler refuses it in its
  // own words without the rest ever being held.
  bool cut_larger_body = false;
};

// Counters of the listener, written by its threads and read at any time (plain atomic loads).
struct HttpStats {
  // The error answers that the listener gives itself, before any dispatch.
  static constexpr std::array<int, 5> kRejectStatuses = {400, 408, 413, 431, 503};

  std::atomic<uint64_t> refused{0};  // connections closed at once at the cap; only grows
  // Connections closed at once because their client had max_connections_per_client open; only
  // grows.
  std::atomic<uint64_t> refused_per_client{0};
  // Requests refused with 503 (also counted there) because their client's bodies would have
  // passed max_buffered_per_client; only grows.
  std::atomic<uint64_t> over_client_share{0};
  // Keep-alive connections closed between two requests to make room at the cap; only grows.
  std::atomic<uint64_t> evicted_idle{0};
  // Event streams: answered 503 instead because a stream cap was reached, closed to make room at
  // the connection cap, and closed because their client took nothing of what waited for it; only
  // grow.
  std::atomic<uint64_t> streams_refused{0};
  std::atomic<uint64_t> streams_evicted{0};
  std::atomic<uint64_t> streams_stalled{0};
  // Event streams closed because their holder ended (CloseStreamsHeldBy); only grows.
  std::atomic<uint64_t> streams_released{0};
  std::atomic<uint32_t> open{0};     // connections open now
  std::array<std::atomic<uint64_t>, kRejectStatuses.size()> rejected{};  // by kRejectStatuses

  void CountRejected(int status) {
    for (size_t i = 0; i < kRejectStatuses.size(); ++i)
      if (kRejectStatuses[i] == status) rejected[i].fetch_add(1, std::memory_order_relaxed);
  }
  uint64_t Rejected(int status) const {
    for (size_t i = 0; i < kRejectStatuses.size(); ++i)
      if (kRejectStatuses[i] == status) return rejected[i].load(std::memory_order_relaxed);
    return 0;
  }
};

// One answer as the access log sees it. The path is the request target without its query (which
// may carry a login token); method and path are empty when no request head was read.
struct AnswerRecord {
  std::string_view peer;
  std::string_view method;
  std::string_view path;
  std::string_view version;  // "HTTP/1.1"
  int status = 0;
  uint64_t bytes = 0;  // body bytes of the answer
  std::chrono::steady_clock::duration took{};  // from the connection's acceptance to the answer
};

class HttpServer {
 public:
  static constexpr int kWorkers = 8;
  // Writes run this many at a time, in their own lane. The database orders writes (rows locked,
  // conflicts run again), so several may run; a write that waits for a row holds one of these,
  // never a worker that reads need.
  static constexpr int kWriteRunners = 4;
  using Dispatch = std::function<void(HttpResponse&, const HttpRequest&)>;
  // Called on an I/O thread with the percent-decoded path of every request; must not block.
  using Router = std::function<HttpRoute(std::string_view document)>;
  // Called on an I/O thread or a worker once per answer; must be thread-safe and quick.
  using AnswerLog = std::function<void(const AnswerRecord&)>;

  explicit HttpServer(Dispatch dispatch);
  // Stops; then waits for any request that outlived the stop.
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Takes effect at the next Start.
  void SetLimits(const HttpLimits& limits) { limits_ = limits; }
  const HttpLimits& Limits() const { return limits_; }
  // Takes effect at the next Start; without one every request takes the read lane and max_body.
  void SetRouter(Router router) { router_ = std::move(router); }
  // Takes effect at the next Start; an empty function logs nothing.
  void SetAnswerLog(AnswerLog log) { answer_log_ = std::move(log); }

  // Listens on `port` (0: the system picks one) of the local `address` ("0.0.0.0": every IPv4
  // address) and starts the I/O threads and the workers. Throws std::system_error when the
  // address is not one or the port cannot be bound; the server then stays inactive.
  void Start(uint16_t port, const std::string& address = "0.0.0.0");
  // Stops accepting at once and drops the requests that no worker has taken yet; the requests
  // already in the dispatcher finish and are answered, for up to `stop_grace`; then every
  // connection still open is dropped. Returns false when a request still runs in the dispatcher
  // after the grace: its worker is left to finish and is joined by the next Start or the
  // destructor (a program that is ending need not wait for it). Idempotent.
  bool Stop();

  bool Active() const { return active_; }
  // The port being listened on (0 when inactive).
  uint16_t Port() const { return port_; }
  // True after a Stop that left a request running in the dispatcher (see Stop).
  bool Abandoned() const { return run_ != nullptr && !active_; }
  // Connections closed at once because the cap of all clients was reached, since construction.
  uint64_t Refused() const { return stats_.refused.load(); }
  const HttpStats& Stats() const { return stats_; }
  // The cap in force since the last Start: max_connections, lowered to leave room below the
  // process's open-file limit for the files the server itself opens.
  uint32_t ConnectionCap() const { return cap_; }
  // The cap of event streams in force since the last Start (max_streams, or a quarter of
  // ConnectionCap, never above it).
  uint32_t StreamCap() const { return stream_cap_; }
  // What is in use now (0 while inactive): request body bytes held or reserved, and complete
  // requests waiting in each lane.
  uint64_t BufferedBytes() const { return gauges_.buffered.load(); }
  uint32_t ReadQueueDepth() const { return gauges_.read_waiting.load(); }
  uint32_t WriteQueueDepth() const { return gauges_.write_waiting.load(); }
  // Entries of the tallies per client now: one for each client with a connection open, one for
  // each whose bodies hold a share of the budget, and one for each with a stream open. 0 once every connection has ended.
  size_t ClientsHolding() const {
    return gauges_.connections.Clients() + gauges_.bodies.Clients() + gauges_.streams.Clients();
  }

  // Event streams (HttpResponse::event_stream) open now, and `text` handed to each of them; see
  // event_streams.h. A stop closes every stream.
  size_t OpenStreams() const { return streams_.Count(); }
  size_t Broadcast(const std::string& text) { return streams_.Broadcast(text); }
  // Closes every open stream of `holder` (HttpResponse::stream_holder), such as the streams of a
  // session that ended; returns how many. Any thread; never waits for a socket.
  size_t CloseStreamsHeldBy(std::string_view holder);
  // True while `holder` has an open stream.
  bool HoldsStreams(std::string_view holder) const { return streams_.Holds(holder); }

  // Shared with the sessions of a run; lives as long as the server, so that it can be read at any
  // time.
  struct Gauges {
    std::atomic<uint64_t> buffered{0};
    std::atomic<uint32_t> read_waiting{0};
    std::atomic<uint32_t> write_waiting{0};
    ClientTally connections;  // open connections per client (trusted proxies not counted)
    ClientTally bodies;       // body bytes held or reserved per client
    ClientTally streams;      // event streams open per client
    std::atomic<uint32_t> stream_places{0};  // event streams open or being opened, in all
  };

 private:
  struct Run;
  void Finish();

  Dispatch dispatch_;
  Router router_;
  HttpLimits limits_;
  Gauges gauges_;
  EventStreams streams_;
  AnswerLog answer_log_;
  std::unique_ptr<Run> run_;
  HttpStats stats_;
  uint32_t cap_ = 0;
  uint32_t stream_cap_ = 0;
  bool active_ = false;
  uint16_t port_ = 0;
};

// Raises the process's open-file limit to its hard limit, so that many clients can be connected
// at once. Returns the limit in force afterwards.
uint64_t RaiseOpenFileLimit();

}  // namespace zentavo
