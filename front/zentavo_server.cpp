#include "front/zentavo_server.h"

#include <boost/json/object.hpp>

#include <algorithm>
#include <chrono>
#include <exception>
#include <optional>
#include <random>
#include <system_error>
#include <thread>
#include <utility>

#include <boost/json/object.hpp>

#include "common/my_str.h"
#include "db/attachment_pool.h"
#include "events/servewr_data.h"
#include "server/json_writer.h"
#include "server/request_args.h"
#include "server/unit_of_work.h"
#include "server/request_gate.h"
#include "server/server_lang.h"
#include "server/static_files.h"
#include "server/web_rights.h"
#include "server/web_session.h"
#include "server/zell_server_std.h"

namespace zentavo {
namespace {

// A random pause, longer with every run up to a bound: writers that met each other spread out.
void PauseBeforeRerun(int run) {
  thread_local std::minstd_rand random(std::random_device{}());
  std::uniform_int_distribution<int> ms(1, 10 * std::min(run, 6));
  std::this_thread::sleep_for(std::chrono::milliseconds(ms(random)));
}

// Commands that write (kWrites, in the listener's write lane) and commands that only read (kRead)
// run side by side, each in its own unit of work on its own attachment: the database arbitrates
// between writes, of this instance and of every other program, by locking the rows they change.
constexpr bool kWrites = true;
constexpr bool kRead = false;
// The databases a command's unit of work opens.
constexpr PlantDatabases kNoDatabase = 0;
constexpr PlantDatabases kPhotosAndMain = PlantDatabase::photos | PlantDatabase::main;
constexpr PlantDatabases kPhotosOnly = static_cast<unsigned>(PlantDatabase::photos);

bool BuiltInTest(HttpResponse& response, const HttpRequest&) {
  response.body = "teeeest";
  response.status = 200;
  return true;
}

bool BuiltInTestBlow(HttpResponse& response, const HttpRequest&) {
  response.body = "blow ok";
  return true;
}

bool BuiltInCmd(HttpResponse& response, const HttpRequest&) {
  response.body = "{}";
  return true;
}

bool ServerInfo(HttpResponse& response, const HttpRequest&) {
  response.body = ZELL_Server_STD().GetServerInfo();
  response.status = 200;
  return true;
}

// A keyed write whose outcome is not known yet: 503, and when to ask again with the same key.
void AnswerTryAgain(HttpResponse& response) {
  response.status = 503;
  response.content_type = "text/plain; charset=utf-8";
  response.body = "the outcome of this request is not known yet; send it again with the same Idempotency-Key";
  response.headers.emplace_back("Retry-After", "5");
}

// The command table in the order it is tested; the path test is an exact match, so the order only
// decides speed. A new command is a row here, its handler and its test.
std::vector<Tzentavo_server::Command> CommandTable() {
  TZENTAVO_Servewr_data& data = ZENTAVO_Servewr_data();
  TZELL_Server_STD& std_services = ZELL_Server_STD();
  using Data = TZENTAVO_Servewr_data;
  using Std = TZELL_Server_STD;
  return {
      {.path = "/get_crr_ev", .lock = kRead, .counter = nullptr, .handler = Of(data, &Data::get_crr_ev)},
      {.path = "/get_old_ev", .lock = kRead, .counter = nullptr, .handler = Of(data, &Data::get_old_ev)},
      {.path = "/get_npm_ev", .lock = kRead, .counter = nullptr, .handler = Of(data, &Data::get_npm_ev)},
      {.path = "/get_aev_info", .lock = kRead, .counter = nullptr, .handler = Of(data, &Data::get_aev_info)},
      {.path = "/get_lpk", .lock = kRead, .counter = nullptr, .handler = Of(data, &Data::get_lpk)},
      {.path = "/get_asset_pmrm", .lock = kRead, .counter = nullptr, .handler = Of(data, &Data::get_asset_pmrm)},
      {.path = "/get_asset_listold", .lock = kRead, .counter = nullptr, .handler = Of(data, &Data::get_asset_listold)},
      {.path = "/get_asset_list", .lock = kRead, .counter = nullptr, .handler = Of(data, &Data::get_asset_listNx)},
      {.path = "/get_asset_list_count", .lock = kRead, .counter = nullptr,
       .handler = Of(data, &Data::get_asset_listCount)},
      {.path = "/get_insp_list", .lock = kRead, .counter = nullptr, .handler = Of(data, &Data::get_insp_list)},
      {.path = "/get_insp_idx", .lock = kRead, .counter = nullptr, .handler = Of(data, &Data::get_insp_idx)},
      {.path = "/get_insp_lc", .lock = kRead, .counter = nullptr, .handler = Of(data, &Data::get_insp_lc)},
      {.path = "/insp_command", .lock = kWrites, .counter = nullptr, .handler = Of(data, &Data::insp_command),
       .acting_user = "q3", .web_action = "inspection"},
      {.path = "/test", .lock = kRead, .counter = nullptr, .handler = BuiltInTest, .databases = kNoDatabase,
       .answered_inline = true},
      {.path = "/test_blow", .lock = kRead, .counter = &TSHCount::blow, .handler = BuiltInTestBlow,
       .databases = kNoDatabase},
      {.path = "/ev_command", .lock = kWrites, .counter = &TSHCount::cmd, .handler = Of(data, &Data::ev_command),
       .acting_user = "q10", .web_action = "report/change"},
      {.path = "/zel_login_a", .lock = kRead, .counter = nullptr, .handler = Of(std_services, &Std::autoryzacja)},
      {.path = "/web_login", .lock = kRead, .counter = nullptr, .handler = Of(std_services, &Std::web_login)},
      {.path = "/zel_getdict", .lock = kRead, .counter = nullptr, .handler = Of(std_services, &Std::GetDictionaryKP)},
      {.path = "/zel_getdict2", .lock = kRead, .counter = nullptr,
       .handler = Of(std_services, &Std::GetDictionaryKP2)},
      {.path = "/count_command", .lock = kWrites, .counter = &TSHCount::cmd,
       .handler = Of(data, &Data::count_command), .acting_user = "q3", .web_action = "reading"},
      {.path = "/update_ppfp", .lock = kWrites, .counter = &TSHCount::cmd, .handler = Of(data, &Data::update_ppfp),
       .acting_user = "q2", .web_action = "acknowledge"},
      {.path = "/cmd", .lock = kRead, .counter = nullptr, .handler = BuiltInCmd, .databases = kNoDatabase},
      // Reads only what was set before the start.
      {.path = "/zel_si", .lock = kRead, .counter = nullptr, .handler = ServerInfo, .databases = kNoDatabase},
      {.path = "/zel_fotobase", .lock = kRead, .counter = nullptr,
       .handler = Of(std_services, &Std::GetImageFromFotobase), .databases = kPhotosOnly},
      // The photo's part decides a commit over both databases: it comes first.
      {.path = "/fr_upload", .lock = kWrites, .counter = nullptr, .handler = Of(data, &Data::foto_uplpad),
       .max_body = Data::kPhotoMaxBytes, .databases = kPhotosAndMain,
       .web_action = "photo"},
      {.path = "/get_machine_page", .lock = kRead, .counter = nullptr, .handler = Of(data, &Data::get_machine_page)},
      {.path = "/get_event_course", .lock = kRead, .counter = nullptr, .handler = Of(data, &Data::get_event_course)},
      {.path = "/get_figures", .lock = kRead, .counter = nullptr, .handler = Of(data, &Data::get_figures)},
      {.path = "/get_figures_machines", .lock = kRead, .counter = nullptr,
       .handler = Of(data, &Data::get_figures_machines)},
      {.path = "/get_figures_readings", .lock = kRead, .counter = nullptr,
       .handler = Of(data, &Data::get_figures_readings)},
      // The web front end's event writes: only what the user changes, checked against what he saw.
      {.path = "/ev_report", .lock = kWrites, .counter = &TSHCount::cmd, .handler = Of(data, &Data::ev_report),
       .acting_user = "q10", .web_action = "report", .session_only = true},
      {.path = "/ev_change", .lock = kWrites, .counter = &TSHCount::cmd, .handler = Of(data, &Data::ev_change),
       .acting_user = "q10", .web_action = "change", .session_only = true},
      {.path = "/ev_photo", .lock = kWrites, .counter = nullptr, .handler = Of(data, &Data::ev_photo),
       .max_body = Data::kPhotoMaxBytes, .databases = kPhotosAndMain, .acting_user = "q10", .web_action = "change",
       .session_only = true},
      // Reads only the session's token.
      {.path = "/web_rights", .lock = kRead, .counter = nullptr, .handler = WebRightsCommand, .databases = kNoDatabase},
  };
}

// Command answers are data: a browser that opens one (a link, a foreign page sending it there)
// must neither guess another type nor run anything in it, nor show it in a frame. The overview
// fragment may take the front end's styles and icons when it is opened on its own.
constexpr const char* kCommandPolicy = "default-src 'none'; frame-ancestors 'none'; sandbox";
constexpr const char* kOverviewPolicy =
    "default-src 'none'; style-src 'self'; font-src 'self'; img-src 'self'; frame-ancestors 'none'; sandbox";
// The front end's pages: its own script and styles only, and no other site's frame around them.
constexpr const char* kPagePolicy =
    "default-src 'self'; base-uri 'self'; form-action 'self'; object-src 'none'; frame-ancestors 'none'";

void AddCommandHeaders(HttpResponse& response, std::string_view command) {
  response.headers.emplace_back("X-Content-Type-Options", "nosniff");
  response.headers.emplace_back("Content-Security-Policy",
                                SameText(command, "/get_asset_pmrm") ? kOverviewPolicy : kCommandPolicy);
  response.headers.emplace_back("Referrer-Policy", "same-origin");
}

void AddStaticHeaders(HttpResponse& response) {
  response.headers.emplace_back("X-Content-Type-Options", "nosniff");
  response.headers.emplace_back("Referrer-Policy", "same-origin");
  if (response.content_type.starts_with("text/html")) {
    response.headers.emplace_back("Content-Security-Policy", kPagePolicy);
    response.headers.emplace_back("X-Frame-Options", "DENY");
  }
}

// An answer with only the content headers of `r` (HttpResponse holds a file and cannot be copied).
HttpResponse CopyHeaders(const HttpResponse& r) {
  HttpResponse out;
  out.status = r.status;
  out.content_type = r.content_type;
  out.content_disposition = r.content_disposition;
  out.headers = r.headers;
  return out;
}

// What follows the second "/" of the document ("" when there is none), behind a "/".
std::string CommandName(std::string_view document) {
  for (int i = 0; i < 2; ++i) {
    size_t slash = document.find('/');
    document = slash == std::string_view::npos ? std::string_view() : document.substr(slash + 1);
  }
  std::string name = "/";
  name += document;
  return name;
}

}  // namespace

Tzentavo_server::Tzentavo_server()
    : commands_(CommandTable()),
      stats_(commands_.size()),
      http_([this](HttpResponse& response, const HttpRequest& request) { HTTPServerCommandGet(response, request); }),
      watch_([this] { return http_.OpenStreams(); }, [this](const std::string& text) { http_.Broadcast(text); }) {
  // The live changes, after the table's rows: the stream is a connection of this listener, and
  // its tickets are this instance's.
  AddCommand({.path = "/events_stream", .lock = kRead, .counter = nullptr,
              .handler = [this](HttpResponse& response, const HttpRequest& request) { return EventsStream(response, request); },
              .databases = kNoDatabase});
  // The logout, which writes the ended token's row and tells this listener's sessions at once.
  AddCommand({.path = "/web_logout", .lock = kWrites, .counter = nullptr,
              .handler = [this](HttpResponse& response, const HttpRequest& request, UnitOfWork& work) {
                return WebLogout(response, request, work);
              },
              .session_only = true});
  AddCommand({.path = "/stream_ticket", .lock = kRead, .counter = nullptr,
              .handler = [this](HttpResponse& response, const HttpRequest& request) { return StreamTicket(response, request); },
              .databases = kNoDatabase});
  AddCommand({.path = "/display_token", .lock = kRead, .counter = nullptr,
              .handler = [this](HttpResponse& response, const HttpRequest& request) { return DisplayToken(response, request); },
              .databases = kNoDatabase});
  // Rows are added only while the listener is inactive, so the table is read here without a lock.
  http_.SetRouter([this](std::string_view document) { return Route(document); });
}

Tzentavo_server::~Tzentavo_server() { ServerStop(); }

void Tzentavo_server::ServerStart(int port, const std::string& aRoot, const std::string& bind) {
  ZELL_Server_STD().SetLanguage(CServerHTTP_lang());
  ServerStop();
  root_ = aRoot;
  static_root_ = StaticRoot(root_);
  start_error_.clear();
  try {
    http_.Start(static_cast<uint16_t>(port & 0xFFFF), bind);
    watch_.Start();
  } catch (const std::system_error& e) {
    // A port in use leaves the server inactive; the caller learns it from Active() and why from
    // StartError().
    start_error_ = e.code().message();
  } catch (const std::exception& e) {
    start_error_ = e.what();
  }
}

void Tzentavo_server::ServerStop() {
  watch_.Stop();
  http_.Stop();
}

namespace {

void RefuseWithoutSession(HttpResponse& response) {
  response.status = 401;
  response.body.clear();
  response.headers.emplace_back("WWW-Authenticate", "Bearer");
}

}  // namespace

bool Tzentavo_server::EventsStream(HttpResponse& response, const HttpRequest& request) {
  // A stream holds a connection for as long as its page is open: only for a session (or a
  // display) that asked for it a moment ago. The ticket travels in the address, which the access
  // log never writes (it leaves the query out).
  const auto args = ReadArgs(request);
  if (!args || !tickets_.Take(ArgText(*args, "ticket"))) {
    RefuseWithoutSession(response);
    return false;
  }
  response.content_type = "text/event-stream; charset=utf-8";
  response.headers.emplace_back("Cache-Control", "no-store");
  // A proxy in front (nginx) passes each event on at once instead of buffering the answer.
  response.headers.emplace_back("X-Accel-Buffering", "no");
  response.event_stream = true;
  // A browser that lost the stream asks again after two seconds.
  response.body = "retry: 2000\n\n";
  watch_.Wake();
  return true;
}

bool Tzentavo_server::WebLogout(HttpResponse& response, const HttpRequest& request, UnitOfWork& work) {
  // A logout changes what a token may do: never by a GET that a link or a prefetch could send.
  if (request.method != "POST") {
    response.status = 405;
    response.headers.emplace_back("Allow", "POST");
    return true;
  }
  // The gate has taken only a token that stands.
  const std::string_view token = BearerToken(request.authorization);
  const std::optional<WebSession> session = Sessions().Verify(token);
  if (!session) {
    response.status = 401;
    return false;
  }
  live_sessions_.End(work.Main(), *session, token);
  boost::json::object answer;
  answer["ended"] = true;
  response.body = WriteJson(answer);
  response.status = 200;
  return true;
}

bool Tzentavo_server::StreamTicket(HttpResponse& response, const HttpRequest& request) {
  std::string holder;
  if (const auto session = Sessions().Verify(BearerToken(request.authorization))) {
    holder = "user " + std::to_string(session->user);
  } else if (request.authorization.empty()) {
    // A display has no session to send as a header: its token comes in the arguments, which the
    // front end sends in the body.
    // It ends with its maker's sessions: read as one of his.
    if (const auto args = ReadArgs(request)) {
      const std::string display = ArgText(*args, "display");
      const std::optional<WebSession> shown = Sessions().VerifyDisplay(display);
      if (shown && live_sessions_.Live(*shown, display)) holder = "display " + display;
    }
  }
  if (holder.empty()) {
    RefuseWithoutSession(response);
    return false;
  }
  const std::optional<std::string> ticket = tickets_.Issue(holder);
  if (!ticket) {
    response.status = 503;
    response.headers.emplace_back("Retry-After", "10");
    return false;
  }
  boost::json::object answer;
  answer["ticket"] = *ticket;
  response.body = WriteJson(answer);
  response.headers.emplace_back("Cache-Control", "no-store");
  response.status = 200;
  return true;
}

bool Tzentavo_server::DisplayToken(HttpResponse& response, const HttpRequest& request) {
  const auto session = Sessions().Verify(BearerToken(request.authorization));
  if (!session) {
    RefuseWithoutSession(response);
    return false;
  }
  boost::json::object answer;
  answer["display"] = Sessions().IssueDisplay(session->user, session->rights);
  response.body = WriteJson(answer);
  response.headers.emplace_back("Cache-Control", "no-store");
  response.status = 200;
  return true;
}

void Tzentavo_server::AddCommand(Command command) {
  commands_.push_back(std::move(command));
  stats_.emplace_back();
}

bool Tzentavo_server::IsCommand(std::string_view document, std::string_view command) {
  return SameText(CommandName(document), command);
}

void Tzentavo_server::HTTPServerCommandGet(HttpResponse& response, const HttpRequest& request) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point started = Clock::now();
  if (CT.test_crash) {
    response.body.clear();
    response.status = 404;
    other_stats_.Record(response.status, Clock::now() - started);
    return;
  }
  if (!request.Connected()) return;
  response.content_type = "text/html; charset=utf-8";
  response.content_disposition = "inline";
  CT.get.fetch_add(1);
  struct InDispatcher {
    std::atomic<uint32_t>& n;
    explicit InDispatcher(std::atomic<uint32_t>& count) : n(count) { n.fetch_add(1, std::memory_order_relaxed); }
    ~InDispatcher() { n.fetch_sub(1, std::memory_order_relaxed); }
  } in_dispatcher(in_dispatcher_);

  const Command* found = Find(request.document);
  RequestStats* stats = found ? &stats_[static_cast<size_t>(found - commands_.data())] : &static_stats_;
  bool database_error = false;
  // A request from a foreign host name, a command that a browser sends for another site, or a
  // write not tied to a login (when the site asks for that) does nothing.
  const GatedCommand gated{found && found->lock, found ? std::string_view(found->acting_user) : "",
                           found ? std::string_view(found->web_action) : "", found && found->session_only};
  try {
    // A token is checked against its user's row and the ended sessions, except on the I/O thread.
    LiveSessions* live = found && !found->answered_inline ? &live_sessions_ : nullptr;
    if (const int refusal = Gatekeeper().Check(found ? &gated : nullptr, request, live)) {
      response.status = refusal;
      // The web front end then returns to its login.
      if (refusal == 401) response.headers.emplace_back("WWW-Authenticate", "Bearer error=\"invalid_token\"");
    } else if (found) {
      if (found->counter != nullptr) (CT.*found->counter).fetch_add(1);
      RunHandler(*found, response, request);
    } else {
      ServeStaticFile(response, request);
    }
  } catch (const std::exception& e) {
    // What the listener would answer (500 with the message), made here so that it is counted.
    response.status = 500;
    response.body = e.what();
    response.file.Close();
    database_error = dynamic_cast<const db::Error*>(&e) != nullptr;
    if (database_error) stats->CountDbError();
  }
  if (found) {
    AddCommandHeaders(response, found->path);
  } else {
    AddStaticHeaders(response);
  }
  stats->Record(response.status, Clock::now() - started);
  if (response.status == 500 && error_observer_) {
    const std::string_view command =
        found ? std::string_view(found->path).substr(1) : std::string_view("static");
    error_observer_(ServerError{request.peer, command, response.status, response.body, database_error});
  }
}

const Tzentavo_server::Command* Tzentavo_server::Find(std::string_view document) const {
  const std::string name = CommandName(document);
  for (const auto& command : commands_) {
    if (SameText(name, command.path)) return &command;
  }
  return nullptr;
}

HttpRoute Tzentavo_server::Route(std::string_view document) const {
  HttpRoute route;
  const Command* command = Find(document);
  // A static file is read from the local disk (mostly the page cache, or a 304 with no read at
  // all): answered on the connection's own thread, as are the commands marked for it.
  if (command == nullptr || command->answered_inline) route.lane = HttpRoute::Lane::kInline;
  if (command) {
    if (command->lock) route.lane = HttpRoute::Lane::kWrite;
    if (command->max_body > 0) {
      route.max_body = command->max_body;
      route.cut_larger_body = true;
    }
  }
  return route;
}

void Tzentavo_server::AnswerAsBefore(std::string_view key, std::string_view fingerprint, HttpResponse& response) {
  const std::optional<IdempotencyKeys::Stored> stored = IdempotencyKeys::Find(key);
  if (stored && stored->fingerprint == fingerprint) {
    response.status = stored->status;
    response.content_type = stored->content_type;
    response.body = stored->body;
    return;
  }
  response.content_type = "text/plain; charset=utf-8";
  if (stored) {
    response.status = 422;
    response.body = "this Idempotency-Key was sent with another request";
  } else {
    // Its write ended (and was rolled back, or its key expired) between the two looks.
    AnswerTryAgain(response);
  }
}

void Tzentavo_server::RunHandler(const Command& command, HttpResponse& response, const HttpRequest& request) {
  // A write sent with an idempotency key is done once, whatever the number of times it is sent.
  const bool keyed = command.lock && request.idempotency_key.has_value();
  std::string fingerprint;
  if (keyed) {
    if (!IdempotencyKeys::Acceptable(*request.idempotency_key)) {
      response.status = 400;
      response.body.clear();
      return;
    }
    fingerprint = IdempotencyKeys::Fingerprint(command.path, request);
  }
  const HttpResponse fresh_answer = CopyHeaders(response);
  // A conflict means that another writer changed the row meanwhile and has ended: the whole
  // command runs again and sees the row as it now stands. One met at the first statement (the
  // row lock, before anything was read) runs again at once, as often as other writers get the row
  // first (bounded, for a row that is changed without end); a later one, after a short random
  // pause that lets the other writer finish, a few times.
  constexpr int kConflictRuns = 100;
  constexpr int kLateConflictRuns = 6;
  int late_conflicts = 0;
  const auto access = command.lock ? UnitOfWork::Access::write : UnitOfWork::Access::read;
  bool rerun_on_fresh_attachment = db::SharedAttachmentPool().Enabled();
  for (int run = 1;; ++run) {
    bool claimed = false;  // this run holds the key
    bool taken = false;    // a committed request holds it
    try {
      UnitOfWork work(access, command.databases);
      if (keyed) {
        claimed = IdempotencyKeys::Claim(work.Main(), *request.idempotency_key, fingerprint);
        taken = !claimed;
      }
      if (!taken) {
        command.handler(response, request, work);
        // An answer that refuses the request (bad arguments, a key without its row) keeps nothing,
        // not even its idempotency key.
        if (response.status < 400) {
          if (keyed) idempotency_keys_.Record(work.Main(), *request.idempotency_key, response, idempotency_days_);
          work.Commit();
        }
        return;
      }
      // Done already: the unit, which wrote nothing, is rolled back as it goes.
    } catch (const db::Error& e) {
      // A keyed write can be asked again for its true outcome: one whose key another request
      // holds while still at work, or whose commit lost its answer, says when to ask.
      if (keyed && e.kind() == db::Error::Kind::lock_timeout && !claimed) return AnswerTryAgain(response);
      if (keyed && e.connection_lost() && !e.nothing_sent()) return AnswerTryAgain(response);
      if (e.conflict()) {
        if (!command.lock || run >= kConflictRuns) throw;
        if (!e.nothing_read()) {
          if (++late_conflicts >= kLateConflictRuns) throw;
          PauseBeforeRerun(late_conflicts);
        }
      } else if (e.connection_lost() && rerun_on_fresh_attachment) {
        // A warm attachment found dead (the database server restarted, the database was shut
        // down): the pool has dropped the stale attachments, so the next run attaches afresh.
        // Reads leave the answer alone until they have read everything; a write runs again only
        // when nothing of it can have reached the database (never after a failed commit).
        if (command.lock && !e.nothing_sent()) throw;
        rerun_on_fresh_attachment = false;
      } else {
        // A lock waited for in vain, a refusal by the database, a commit whose outcome is not
        // known: running it again would not help, or could do the work twice.
        throw;
      }
    }
    if (taken) return AnswerAsBefore(*request.idempotency_key, fingerprint, response);
    response = CopyHeaders(fresh_answer);
  }
}

void Tzentavo_server::ServeStaticFile(HttpResponse& response, const HttpRequest& request) {
  const std::string& document = request.document;
  std::string name;
  if (document.empty() || document == "/" || document == "\\") {
    FileBody probe;
    name = static_root_.Open("zentavo.html", probe) ? "zentavo.html" : "Index.html";
  } else {
    name = document.substr(1);
  }
  // A browser fetches a page's files one after another: they may share a connection. Command
  // answers close theirs, as the mobile application expects.
  response.keep_alive = true;
  if (ServeStatic(static_root_, name, request, response)) return;
  // A missing file is not found, for browsers, service workers and monitors alike. The document
  // is the client's own text: escaped, it cannot turn into markup on this page.
  response.status = 404;
  response.content_disposition = "inline";
  response.content_type = "text/html;charset=utf-8";
  response.body = "<H1>ERROR</H1>brak pliku : " + HtmlEscape(document);
}

}  // namespace zentavo
