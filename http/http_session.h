// HttpSession: one client connection, from accept to close, carrying exactly one request. It
// never waits on a thread: it reads what has arrived, feeds it to the request parser and, when
// more must come, waits for the socket to become readable through its I/O context. The head has
// the timeout as deadline; the body must bring some byte within every timeout, and over each
// timeout of its own at least the floor rate (HttpLimits::min_body_rate), so that a slow but
// steady upload arrives however long it takes. The complete request goes to the workers
// through the dispatch queue; the worker that makes the answer also sends it when the socket takes
// it at once, else the I/O thread sends the rest as the client reads, within the timeout again. A
// request the server does not take gets its error status (408, 413, 431, 400; 503 when the queue
// is full) and a lingering close.
//
// An answer that is an event stream (HttpResponse::event_stream) does not end: once its head is
// out the request no longer counts in its lane, and the session, on its own I/O thread, sends what
// the listener broadcasts (event_streams.h) and watches for its client leaving, until the client
// goes, stops taking what is sent, or the listener stops. A stream first takes a place under the
// stream caps (else its answer becomes 503). What a client has taken is judged from the kernel's
// view of the connection, not from the socket buffer, which a heartbeat of a few bytes would
// never fill: a few times per timeout the session reads the bytes its peer has not acknowledged
// (SIOCOUTQ) and the receive window the peer advertises. A client that reads keeps its window
// open; one that does not sees it shrink by what arrives. The stream is closed when bytes wait
// for the client (unacknowledged, in the session's backlog, or held unread behind a shrunken
// window) and the client has taken none of them for the timeout (its window neither reopened
// nor stayed near its largest while it acknowledged more), or when more than
// kStreamBacklog bytes wait. A check that finds nothing sent since the last one sends a heartbeat
// comment of kStreamProbe bytes, large enough to show in the window of a client that does not
// read, and at the first such check kStreamFirstProbes of them at once, enough to fill the slack
// that a receive buffer has before its window starts to shrink, so that such a client shows at
// the next checks. The socket's send buffer is kept small (kStreamSendBuffer), so that the kernel
// does not grow it to megabytes for such a client.
//
// Most requests arrive whole before they are accepted; they are read, dispatched and answered
// without the socket ever being registered with the I/O context. Only a connection that has to
// wait is handed to it ("adopted"), together with a deadline timer.
//
// Threads: one thread owns the session at a time. First the acceptor's thread (which starts it),
// then, once the session has to wait, the thread of its own I/O context (each context is run by
// one thread, so no strand is needed); a complete request belongs to the worker that took it from
// the queue. The owner hands the session on by queueing or posting it and touches it no more.
#pragma once

#include <atomic>
#include <chrono>
#include <algorithm>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <boost/asio/basic_stream_socket.hpp>
#include <boost/asio/basic_waitable_timer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/optional.hpp>

#include "http/dispatch_queue.h"
#include "http/client_address.h"
#include "http/event_streams.h"
#include "http/http_request.h"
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
  std::atomic<uint32_t>& open;      // sessions alive
  std::atomic<bool> stopping{false};  // requests are no longer taken
  const HttpServer::AnswerLog* answer_log;  // nullptr: no access log
  IdleSessions idle;                        // keep-alive connections between two requests
  EventStreams* streams = nullptr;          // the listener's open event streams
  uint32_t stream_cap = 0;                  // event streams at most, in all
  const HttpServer::Dispatch* dispatch = nullptr;  // for the requests answered inline
};

// A request body that keeps at most `keep` bytes: whatever arrives beyond is counted by the parser
// (which still bounds the whole body) and dropped.
struct CappedBody {
  struct value_type {
    std::string data;
    uint64_t keep = UINT64_MAX;
  };

  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(boost::beast::http::header<isRequest, Fields>&, value_type& body) : body_(body) {}

    void init(const boost::optional<uint64_t>& length, boost::system::error_code& ec) {
      ec = {};
      // One allocation for an announced body; the budget has room for it.
      if (length) body_.data.reserve(static_cast<size_t>(std::min<uint64_t>(*length, body_.keep)));
    }

    template <class ConstBufferSequence>
    size_t put(const ConstBufferSequence& buffers, boost::system::error_code& ec) {
      ec = {};
      size_t taken = 0;
      for (auto it = boost::asio::buffer_sequence_begin(buffers); it != boost::asio::buffer_sequence_end(buffers); ++it) {
        const boost::asio::const_buffer piece(*it);
        const uint64_t room = body_.keep - std::min<uint64_t>(body_.keep, body_.data.size());
        body_.data.append(static_cast<const char*>(piece.data()), static_cast<size_t>(std::min<uint64_t>(room, piece.size())));
        taken += piece.size();
      }
      return taken;
    }

    void finish(boost::system::error_code& ec) { ec = {}; }

   private:
    value_type& body_;
  };
};

class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  using Executor = boost::asio::io_context::executor_type;

  // `fd`: an accepted, non-blocking socket that the session owns from now on, from the peer
  // `address` (numeric). `io`: the context that serves the session whenever it must wait. Takes
  // over the slot that the acceptor counted in `shared.open`, and the one it counted for `client`
  // in the connections' tally (none when empty); gives the first back when destroyed, the second
  // as soon as the connection closes.
  HttpSession(int fd, boost::asio::io_context& io, SessionShared& shared, std::string address, ClientKeys client);
  ~HttpSession();
  HttpSession(const HttpSession&) = delete;
  HttpSession& operator=(const HttpSession&) = delete;

  // Reads the request. On the acceptor's thread.
  void Start();
  // Runs `dispatch` on the request and sends the answer. On a worker, after the queue.
  void Dispatch(const HttpServer::Dispatch& dispatch);
  // Asks the session, from any thread, to close if it is idle between two requests.
  void PostEvict();
  // An event stream's next bytes, from any thread; sent on the session's own I/O thread. A client
  // that lets more than kStreamBacklog bytes wait, or takes none for the timeout, is closed.
  void PostStreamText(std::shared_ptr<const std::string> text);
  // Ends an event stream; only where no I/O thread runs any more (the listener's stop).
  void CloseStream();
  // Ends an event stream from any thread, on its own I/O thread (a full listener makes room).
  void PostCloseStream();
  static constexpr size_t kStreamBacklog = 256 * 1024;
  static constexpr int kStreamSendBuffer = 16 * 1024;
  static constexpr size_t kStreamProbe = 1024;
  static constexpr int kStreamFirstProbes = 16;

 private:
  using Clock = std::chrono::steady_clock;
  using Socket = boost::asio::basic_stream_socket<boost::asio::ip::tcp, Executor>;
  using Timer = boost::asio::basic_waitable_timer<Clock, boost::asio::wait_traits<Clock>, Executor>;
  using error_code = boost::system::error_code;

  // What the connection is doing; each phase has a deadline of its own once it has to wait.
  enum class Phase { kHead, kBody, kAnswer, kErrorAnswer, kLinger, kStream };
  enum class Progress { kDone, kWait, kFailed, kYield };

  // Reads and parses what has arrived; kDone when the request is complete (or refused), kYield
  // when more has arrived than one turn reads.
  Progress ReadNow(error_code& ec);
  // The head is complete: the route, the bounds that depend on it and the body's share of the
  // budget, and "100 Continue" when the client asks for it. 0, or the status that refuses the
  // request before its body is read.
  int OnHead();
  void ReadRequest();
  void OnRequest(error_code ec);
  void Submit();
  // A fresh parser with the listener's bounds, for the first request and every one after it.
  void NewParser();
  // The answer has gone out and the connection stays open: the next request, with a fresh state.
  void NextRequest();
  // Closes the connection when it is idle between two requests (the server needs its place).
  void Evict();

  // Sends as much of the answer as the socket takes now.
  Progress SendNow();
  void SendAnswer();
  // An error answer with `status`, then the lingering close.
  void Refuse(int status);
  void Linger();
  // The head of an event stream has gone out: the session registers as a stream, on its own
  // I/O thread, and from then on only sends what is posted and watches for its client leaving.
  void StartStream();
  void WatchStreamClient();
  void OnStreamReadable();
  void StreamWrite(const std::string& text);
  void FlushStream();
  // A place under the stream caps for the client of `request`; false when a cap is reached.
  bool TakeStreamPlace(const HttpRequest& request);
  void LeaveStreamPlace();
  // The periodic look at what the client has taken (see above), and the heartbeat.
  void ScheduleStreamCheck();
  void CheckStream();
  // The client took nothing of what waits for it: counted, and the stream ends.
  void StallStream();

  // Gives the body's share of the budget, and of its client's, back.
  void Release();
  void Discard();

  // Waits on the session's own I/O thread (moving there first, adopting the socket and arming
  // the deadline of the phase) until the socket is ready for `wait`, then calls
  // next(session, error). A deadline that passes ends the wait with operation_aborted.
  template <class Next>
  void WaitFor(boost::asio::socket_base::wait_type wait, Next next);
  // Sets the timer of the arming `id` to fire at `at`.
  void ArmDeadline(Clock::time_point at, uint64_t id);
  // The timer of the arming `id` fired: the wait ends, unless the body is still coming at its
  // pace, in which case the timer is set again.
  void OnDeadline(uint64_t id);
  // While the body arrives: when the timer is to fire next, or nothing when the body is too slow
  // (no byte for a whole timeout, or a window below the floor rate).
  std::optional<Clock::time_point> BodyDeadline();
  void Disarm();
  // Gives the connection's place among its client's back; the connection is closing.
  void LeaveClient();
  void Close();
  // Notes the answer for the access log (when there is one): status, body bytes, time taken.
  void NoteAnswer(int status, uint64_t bytes, std::string peer);
  void LogAnswer() noexcept;

  int fd_;
  Socket socket_;  // open once adopted; then it owns fd_
  SessionShared& shared_;
  Timer timer_;
  Phase phase_ = Phase::kHead;
  bool armed_ = false;
  Phase armed_phase_ = Phase::kHead;  // the phase whose deadline the timer holds
  uint64_t deadline_id_ = 0;          // which arming a firing timer belongs to
  bool timed_out_ = false;
  // The pace of the body: bytes read from the socket so far, when the last of them came, and the
  // window that the floor rate is measured over (its start, and the bytes read before it).
  uint64_t received_ = 0;
  Clock::time_point last_read_{};
  Clock::time_point window_start_{};
  uint64_t window_mark_ = 0;

  boost::beast::flat_buffer buffer_;
  std::optional<boost::beast::http::request_parser<CappedBody>> parser_;  // the request being read
  uint64_t head_bytes_ = 0;  // bytes the parser took while reading the head
  int head_refusal_ = 0;     // the status OnHead refused the request with
  HttpRoute route_;
  uint64_t reserved_ = 0;    // bytes of the budget this request holds, and of its client's share
  ClientKeys body_client_;  // the client whose share holds them
  SessionQueue* queue_ = nullptr;  // the lane the request went to
  bool dispatched_ = false;  // a runner took the request: its lane counts it until it is answered
  bool keep_alive_ = false;  // the answer being sent leaves the connection open for another request
  uint32_t served_ = 0;      // requests answered on this connection before the current one
  std::optional<IdleSessions::Entry> idle_;  // listed as an idle keep-alive connection

  const std::string address_;  // the peer, numeric
  ClientKeys client_;          // the keys the connection is counted by per client; empty: none (any more)

  // For the access log, taken when the answer is made.
  Clock::time_point accepted_;
  int logged_status_ = 0;
  uint64_t logged_bytes_ = 0;
  Clock::duration took_{};
  std::string peer_;

  // The answer, sent in this order; `sent_` counts the bytes of head_ and body_ already sent.
  std::string head_;
  std::string body_;
  FileBody file_;
  uint64_t sent_ = 0;
  uint64_t file_sent_ = 0;
  bool linger_ = false;  // an error answer: linger after it
  // An event stream: the answer's head leaves the connection open for the events.
  bool stream_ = false;
  uint64_t stream_id_ = 0;    // in the listener's EventStreams; 0 none
  std::string stream_out_;    // events not yet taken by the socket, from stream_sent_ on
  size_t stream_sent_ = 0;
  bool stream_waiting_ = false;  // waits for the socket to take more
  ClientKeys stream_client_;     // the client whose stream places this stream holds one of
  bool stream_place_ = false;    // holds a place under the stream caps
  // What the client has taken: bytes handed to the socket (so far, and at the last check), the
  // largest and the last receive window its peer advertised, the window's right edge (bytes
  // acknowledged plus the window), and when it was last seen to take something or to have
  // nothing waiting.
  bool stream_probed_ = false;  // the first burst of heartbeats has gone out
  uint64_t stream_written_ = 0;
  uint64_t stream_written_checked_ = 0;
  uint64_t stream_max_window_ = 0;
  uint64_t stream_last_window_ = 0;
  uint64_t stream_edge_ = 0;
  Clock::time_point stream_taken_{};
  std::unique_ptr<char[]> sink_;
  uint64_t lingered_ = 0;
};

}  // namespace zentavo
