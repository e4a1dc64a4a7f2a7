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
// An answer that is an event stream (HttpResponse::event_stream) does not end: the session first
// takes a place under the stream caps (else its answer becomes 503), and once the head is out it
// hands the connection over to an EventStreamSession (event_stream_session.h) and ends: the
// request no longer counts in its lane, and the stream holds a socket, never a worker.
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
#include <memory>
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

#include "http/body_pace.h"
#include "http/client_address.h"
#include "http/event_stream_session.h"
#include "http/http_request.h"
#include "http/http_server.h"
#include "http/session_shared.h"

namespace zentavo {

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
  // as soon as the connection closes, or hands both to the event stream it becomes.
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

 private:
  using Clock = std::chrono::steady_clock;
  using Socket = boost::asio::basic_stream_socket<boost::asio::ip::tcp, Executor>;
  using Timer = boost::asio::basic_waitable_timer<Clock, boost::asio::wait_traits<Clock>, Executor>;
  using error_code = boost::system::error_code;

  // What the connection is doing; each phase has a deadline of its own once it has to wait.
  enum class Phase { kHead, kBody, kAnswer, kErrorAnswer, kLinger };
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
  // The head of an event stream has gone out: on the session's own I/O thread, the connection
  // goes to an EventStreamSession, and this session ends.
  void HandOverStream();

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
  void Disarm();
  void Close();
  // Notes the answer for the access log (when there is one): status, body bytes, time taken.
  void NoteAnswer(int status, uint64_t bytes, std::string peer);
  // The noted answer's line, for writing now or when its stream ends; none once taken.
  AnswerLine TakeAnswerLine();

  SessionShared& shared_;
  ConnectionPlace connection_;  // before the socket: given back once the socket has closed
  int fd_;
  Socket socket_;  // open once adopted; then it owns fd_
  Timer timer_;
  Phase phase_ = Phase::kHead;
  bool armed_ = false;
  Phase armed_phase_ = Phase::kHead;  // the phase whose deadline the timer holds
  uint64_t deadline_id_ = 0;          // which arming a firing timer belongs to
  bool timed_out_ = false;
  BodyPace pace_;  // the body's, against the timeout and the floor rate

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
  // An event stream: its place under the caps, taken with its answer, and its holder.
  std::optional<StreamPlace> stream_place_;
  std::string stream_holder_;
  std::unique_ptr<char[]> sink_;
  uint64_t lingered_ = 0;
};

}  // namespace zentavo
