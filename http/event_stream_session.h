// EventStreamSession: one event stream (server-sent events), from the moment its head has gone
// out until it ends. The request session that answered the request hands it the connection (the
// socket, the places the connection holds, and the stream's place under the stream caps) and
// ends, as an HTTP session hands an upgraded connection to a WebSocket session. From then on the
// stream, on its own I/O thread, sends what the listener broadcasts (event_streams.h) and watches
// for its client leaving, until the client goes, stops taking what is sent, its holder ends
// (EventStreams::CloseHeldBy) or the listener stops.
//
// What a client has taken is judged from the kernel's view of the connection, not from the socket
// buffer, which a heartbeat of a few bytes would never fill: a few times per timeout the stream
// reads the bytes its peer has not acknowledged (SIOCOUTQ) and the receive window the peer
// advertises. A client that reads keeps its window open; one that does not sees it shrink by what
// arrives. The stream is closed when bytes wait for the client (unacknowledged, in the stream's
// backlog, or held unread behind a shrunken window) and the client has taken none of them for the
// timeout (its window neither reopened nor stayed near its largest while it acknowledged more), or
// when more than kBacklog bytes wait. A check that finds nothing sent since the last one sends a
// heartbeat comment of kProbe bytes, large enough to show in the window of a client that does not
// read, and at the first such check kFirstProbes of them at once, enough to fill the slack that a
// receive buffer has before its window starts to shrink, so that such a client shows at the next
// checks. The socket's send buffer is kept small (kSendBuffer), so that the kernel does not grow it
// to megabytes for such a client.
//
// Threads: the stream lives on the I/O thread of its socket; PostText and PostClose may be called
// from any thread, Close only where no I/O thread runs any more (the listener's stop).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/basic_stream_socket.hpp>
#include <boost/asio/basic_waitable_timer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "http/client_address.h"
#include "http/session_shared.h"

namespace zentavo {

// A place under the stream caps: one of max_streams_per_client for its client, one of the
// listener's stream cap in all. Taken before a stream's answer is made, so that a stream over a
// cap is answered 503 instead; given back when the stream ends. Moves with the stream.
class StreamPlace {
 public:
  // A place for `client`; nullopt when a cap is reached.
  static std::optional<StreamPlace> Take(SessionShared& shared, ClientKeys client);
  ~StreamPlace();
  StreamPlace(StreamPlace&& other) noexcept;
  StreamPlace& operator=(StreamPlace&&) = delete;
  StreamPlace(const StreamPlace&) = delete;

 private:
  StreamPlace(SessionShared& shared, ClientKeys client) : shared_(&shared), client_(std::move(client)) {}
  SessionShared* shared_;  // nullptr: moved from
  ClientKeys client_;
};

class EventStreamSession : public std::enable_shared_from_this<EventStreamSession> {
 public:
  using Executor = boost::asio::io_context::executor_type;
  using Socket = boost::asio::basic_stream_socket<boost::asio::ip::tcp, Executor>;

  // The connection as the request session hands it over, once the stream's head has gone out.
  struct Handover {
    Socket socket;               // open, on the I/O context that serves the connection
    uint64_t sent = 0;           // bytes of the answer already sent: its head and first events
    ConnectionPlace connection;  // the connection's places among the open ones
    StreamPlace place;           // its place under the stream caps
    std::string holder;          // for EventStreams::CloseHeldBy; "" for nobody
    AnswerLine answer;           // written when the stream ends
  };

  static constexpr size_t kBacklog = 256 * 1024;
  static constexpr int kSendBuffer = 16 * 1024;
  static constexpr size_t kProbe = 1024;
  static constexpr int kFirstProbes = 16;

  EventStreamSession(SessionShared& shared, Handover handover);
  ~EventStreamSession();
  EventStreamSession(const EventStreamSession&) = delete;
  EventStreamSession& operator=(const EventStreamSession&) = delete;

  // Joins the listener's streams and starts watching the client; on the socket's I/O thread.
  void Start();
  // The stream's next bytes, from any thread; sent on the stream's own I/O thread.
  void PostText(std::shared_ptr<const std::string> text);
  // Ends the stream from any thread, on its own I/O thread.
  void PostClose();
  // Ends the stream; only where no I/O thread runs any more (the listener's stop).
  void Close();

 private:
  using Clock = std::chrono::steady_clock;
  using Timer = boost::asio::basic_waitable_timer<Clock, boost::asio::wait_traits<Clock>, Executor>;

  void Write(const std::string& text);
  void Flush();
  void WatchClient();
  void OnReadable();
  // The periodic look at what the client has taken (see above), and the heartbeat.
  void ScheduleCheck();
  void Check();
  // The client took nothing of what waits for it: counted, and the stream ends.
  void Stall();
  bool Open() const { return socket_.is_open(); }

  SessionShared& shared_;
  ConnectionPlace connection_;  // before the socket: given back once the socket has closed
  std::optional<StreamPlace> place_;
  Socket socket_;
  Timer timer_;
  std::string holder_;
  AnswerLine answer_;
  uint64_t id_ = 0;  // in the listener's EventStreams; 0 none

  std::string out_;  // events not yet taken by the socket, from sent_ on
  size_t sent_ = 0;
  bool waiting_ = false;  // waits for the socket to take more
  uint64_t dropped_ = 0;  // bytes the client sent, read and dropped
  // What the client has taken: bytes handed to the socket (so far, and at the last check), the
  // largest and the last receive window its peer advertised, the bytes it had acknowledged at the
  // last check, and when it was last seen to take something or to have nothing waiting.
  bool probed_ = false;  // the first burst of heartbeats has gone out
  uint64_t written_ = 0;
  uint64_t written_checked_ = 0;
  uint64_t max_window_ = 0;
  uint64_t last_window_ = 0;
  uint64_t edge_ = 0;
  Clock::time_point taken_{};
};

}  // namespace zentavo
