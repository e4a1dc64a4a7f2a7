/*
 * Builds the front end around the command table, wiring the listener's dispatcher, the change
 * watch's broadcasts and the commands' context to members, and starts and stops the listener and
 * watch in order. AddCommand keeps stats_ index-aligned with commands_.
 */
#include "front/http_front.h"

#include <exception>
#include <system_error>
#include <utility>

#include "commands/registry.h"
#include "server/server_identity.h"
#include "server/server_lang.h"

namespace zentavo {

HttpFront::HttpFront()
    : commands_(CommandTable()),
      stats_(commands_.size()),
      http_([this](HttpResponse& response, const HttpRequest& request) { HTTPServerCommandGet(response, request); }),
      watch_([this] { return http_.OpenStreams(); }, [this](const std::string& text) { http_.Broadcast(text); }),
      context_{tickets_, live_sessions_, [this] { watch_.Wake(); }, stream_holders_,
               [this](std::string_view holder) { http_.CloseStreamsHeldBy(holder); }} {
  // The review is registered at construction so it is in place before any start.
  SetStreamReviewEvery(LiveSessions::kCheckEvery);
  // Rows are added only while the listener is inactive, so the table is read here without a lock.
  http_.SetRouter([this](std::string_view document) { return Route(document); });
}

HttpFront::~HttpFront() { ServerStop(); }

void HttpFront::ServerStart(int port, const std::string& aRoot, const std::string& bind) {
  ThisServer().SetLanguage(CServerHTTP_lang());
  // A second start first stops what runs, so it begins from an inactive listener and watch.
  ServerStop();
  root_ = aRoot;
  static_site_ = StaticSite(root_);
  start_error_.clear();
  try {
    // The port is taken modulo 65536: 65537 becomes 1, and 65536 becomes 0, a free port.
    http_.Start(static_cast<uint16_t>(port & 0xFFFF), bind);
    // Reached only when the listener started; a failed bind leaves the watch stopped.
    watch_.Start();
  } catch (const std::system_error& e) {
    // A port in use leaves the server inactive; the caller learns it from Active() and why from
    // StartError().
    start_error_ = e.code().message();
  } catch (const std::exception& e) {
    start_error_ = e.what();
  }
}

void HttpFront::ServerStop() {
  // The watch goes first, since it broadcasts to the listener's streams.
  watch_.Stop();
  http_.Stop();
}

void HttpFront::SetStreamReviewEvery(std::chrono::milliseconds every) {
  watch_.SetReview([this] { ReviewStreamHolders(); }, every);
}

void HttpFront::ReviewStreamHolders() {
  const auto streaming = [this](std::string_view holder) { return http_.HoldsStreams(holder); };
  // Closes each holder that Review returns, judged against the live sessions and the streams held
  // now.
  for (const std::string& holder : stream_holders_.Review(live_sessions_, streaming)) http_.CloseStreamsHeldBy(holder);
}

void HttpFront::AddCommand(Command command) {
  commands_.push_back(std::move(command));
  // A deque grows without moving its elements, so references handed out by StatsOf stay valid.
  stats_.emplace_back();
}

}  // namespace zentavo
