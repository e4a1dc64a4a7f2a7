// RequestGate: decides, before any work is done, whether a request is taken at all.
//
//   - Host: only requests for one of this machine's names or addresses (machine_names.h), or a
//     name listed in the settings ("*": any), are taken, so that a page whose name was rebound to
//     this server's address cannot reach it. A refused name is reported once, with the setting
//     that takes it.
//   - Web sessions: a request with an Authorization header must carry a valid session token
//     (web_session.h) that still stands (live_sessions.h: its user active with the token's
//     rights, the token not ended), else 401; so must a command of the session alone. A write
//     with a token acts as the token's user: one that names another acting user is refused, and
//     so is one whose action the token's rights lack ([web] rights, web_rights.h).
//   - Cross-site commands: a command request that a browser marks as sent by another site
//     (Sec-Fetch-Site "cross-site", or an Origin that is neither the request's Host nor an allowed
//     origin) is refused, so that a web page cannot make a browser on the plant network send
//     commands. The mobile application sends neither header; a page served from the static root
//     is same-origin.
//   - Writes without a token: a write that carries any sign of a browser (Sec-Fetch-Site, Origin,
//     Referer) and no session token is refused, wherever the page that sent it came from, so that
//     a web user acts only through his session and its rights, even from the front end's own
//     page. The mobile application sends none of these headers.
//   - Writes tied to a login (optional): a write command without a token is taken only when the
//     user it names as acting user logged in from the same client address recently; the photo
//     upload, which names no user, only from an address where some user did.
//
// The client address is the TCP peer, or, when the peer is a trusted proxy, the address that the
// proxy puts last in X-Forwarded-For (the right-most entry that is not itself a trusted proxy).
// Settings are set before the listener starts and only read afterwards.
#pragma once

#include <boost/json/value.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "http/client_address.h"
#include "http/http_request.h"
#include "server/live_sessions.h"
#include "server/login_store.h"
#include "server/machine_names.h"
#include "server/web_rights.h"

namespace zentavo {

class IniFile;

// What the gate knows of the command a request names, from the command's row.
struct GatedCommand {
  bool writes = false;
  std::string_view acting_user;  // of a write: the argument that names its acting user, "" none
  std::string_view web_action;   // of a write: the front end's action it is ([web] rights, web_rights.h)
  bool session_only = false;     // taken only with a valid session token (401 without)
};

struct GateSettings {
  // [http] trusted_proxies: addresses or networks ("10.0.0.0/8") whose X-Forwarded-For is believed;
  // none by default, so that no client can name itself another address.
  std::vector<std::string> trusted_proxies;
  // [http] allowed_origins: origins of other sites that may send commands ("https://a.example:8443"
  // or "a.example:8443").
  std::vector<std::string> allowed_origins;
  // [http] hosts: Host names taken besides this machine's own ("name" takes any port, "name:port"
  // that port; "*" takes every Host).
  std::vector<std::string> hosts;
  bool require_login = false;           // [mobile] require_login
  std::chrono::hours login_hours{12};   // [mobile] login_hours
  // [web] rights: the front end's actions and the rights flags they need (web_rights.h); empty:
  // every action allowed.
  std::string web_rights;

  // Lists are separated by commas or spaces. A missing key gives the default.
  static GateSettings Read(const IniFile& serwer_ini);
};

class RequestGate {
 public:
  RequestGate() { Configure(GateSettings{}); }

  void Configure(const GateSettings& settings);
  const GateSettings& Settings() const { return settings_; }
  // The rights of web sessions, from the settings; the entries of [web] rights that could not be
  // read.
  const WebRights& Rights() const { return rights_; }
  const std::vector<std::string>& RightsProblems() const { return rights_problems_; }

  // The address that logins are counted and remembered by.
  std::string ClientAddress(const HttpRequest& request) const;

  // 0 when the request may go on, else the status to answer (401 for a token that is not valid,
  // 403). `command` is the command the path names, nullptr for a static file; `args` the
  // request's arguments as the dispatcher read them (request_args.h), nullptr when unreadable. A
  // token is checked against `live` too, when given (which may read the database, and throws its
  // error); without it, its signature and expiry only.
  int Check(const GatedCommand* command, const HttpRequest& request, const boost::json::value* args,
            LiveSessions* live = nullptr) const;

  // Keeps the mobile logins in the database as well (login_store.h), so that require_login holds
  // on every instance and across restarts. Set before the listener starts, once the table is
  // there.
  void ShareLogins(bool on) { share_logins_ = on; }
  // A mobile login (not a web session's) succeeded: noted for require_login. Never throws; a
  // database that cannot note it is reported.
  void LoginSucceeded(const std::string& address, int64_t user_id);

  // Where the line about a refused host name goes (without "\n"); empty: standard error. Set
  // before the listener starts.
  using Sink = std::function<void(const std::string& line)>;
  void SetErrorSink(Sink sink) { sink_ = std::move(sink); }

  // The parts of Check.
  bool HostAllowed(const HttpRequest& request) const;
  bool CrossSite(const HttpRequest& request) const;
  // Any sign that a browser sent the request.
  static bool FromBrowser(const HttpRequest& request);
  bool WriteAllowed(const GatedCommand& command, const HttpRequest& request, const boost::json::value* args) const;

 private:
  static constexpr size_t kReportedHosts = 64;  // refused names reported at most
  // True when `origin_or_url` ("scheme://host[:port][/...]") is this server's: the request's Host
  // or an allowed origin.
  bool OwnOrigin(std::string_view origin_or_url, const HttpRequest& request) const;
  void ReportRefusedHost(const std::string& name) const;
  void ErrorLine(const std::string& line) const;
  bool LoggedIn(const std::string& address, int64_t user_id) const;

  GateSettings settings_;
  WebRights rights_;
  std::vector<std::string> rights_problems_;
  AddressSet trusted_;
  std::vector<std::string> origins_;  // normalised "host[:port]", lower case
  std::vector<std::string> hosts_;    // lower case
  bool any_host_ = false;
  MachineNames machine_;
  bool share_logins_ = false;
  mutable LoginStore store_;
  Sink sink_;
  mutable std::mutex reported_mutex_;
  mutable std::set<std::string> reported_;
};

// The process-wide gate, configured from the settings before the listener starts.
RequestGate& Gatekeeper();

}  // namespace zentavo
