#include "server/request_gate.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "common/ascii_text.h"
#include "common/ini_file.h"
#include "common/my_str.h"
#include "http/client_address.h"
#include "server/login_guard.h"
#include "server/request_args.h"
#include "server/web_session.h"

namespace zentavo {
namespace {

std::vector<std::string> SplitList(std::string_view text) {
  std::vector<std::string> items;
  std::string item;
  for (char c : text) {
    if (c == ',' || c == ' ' || c == '\t') {
      if (!item.empty()) items.push_back(std::move(item));
      item.clear();
    } else {
      item += c;
    }
  }
  if (!item.empty()) items.push_back(std::move(item));
  return items;
}

// "host" and "port" of an authority "host[:port]" or "[v6]:port"; the port is "" when absent.
std::pair<std::string_view, std::string_view> SplitAuthority(std::string_view authority) {
  if (!authority.empty() && authority.front() == '[') {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return {authority, {}};
    std::string_view rest = authority.substr(close + 1);
    return {authority.substr(0, close + 1), rest.size() > 1 && rest.front() == ':' ? rest.substr(1) : rest};
  }
  const size_t colon = authority.find(':');
  if (colon == std::string_view::npos || authority.find(':', colon + 1) != std::string_view::npos) {
    return {authority, {}};
  }
  return {authority.substr(0, colon), authority.substr(colon + 1)};
}

// "scheme://host[:port][/...]" as "host[:port]" in lower case, the scheme's default port left out,
// the way a browser writes the Host header. Text without a scheme is taken as an authority.
std::string OriginAuthority(std::string_view origin) {
  origin = TrimBlanks(origin);
  std::string scheme;
  const size_t sep = origin.find("://");
  if (sep != std::string_view::npos) {
    scheme = AsciiLower(origin.substr(0, sep));
    origin.remove_prefix(sep + 3);
  }
  origin = origin.substr(0, origin.find('/'));
  const auto [host, port] = SplitAuthority(origin);
  if (port.empty() || (scheme == "http" && port == "80") || (scheme == "https" && port == "443")) {
    return AsciiLower(host);
  }
  return AsciiLower(host) + ":" + std::string(port);
}

}  // namespace

GateSettings GateSettings::Read(const IniFile& serwer_ini) {
  GateSettings s;
  s.trusted_proxies = SplitList(serwer_ini.ReadString("http", "trusted_proxies", ""));
  s.allowed_origins = SplitList(serwer_ini.ReadString("http", "allowed_origins", ""));
  s.hosts = SplitList(serwer_ini.ReadString("http", "hosts", ""));
  s.require_login = serwer_ini.ReadBool("mobile", "require_login", false);
  const int hours = serwer_ini.ReadInteger("mobile", "login_hours", static_cast<int>(s.login_hours.count()));
  if (hours >= 1) s.login_hours = std::chrono::hours(hours);
  s.web_rights = serwer_ini.ReadString("web", "rights", "");
  return s;
}

void RequestGate::Configure(const GateSettings& settings) {
  settings_ = settings;
  rights_problems_.clear();
  rights_ = WebRights::Parse(settings.web_rights, &rights_problems_);
  share_logins_ = false;
  any_host_ = std::find(settings.hosts.begin(), settings.hosts.end(), "*") != settings.hosts.end();
  {
    std::lock_guard<std::mutex> lock(reported_mutex_);
    reported_.clear();
  }
  trusted_ = AddressSet(settings.trusted_proxies);
  origins_.clear();
  for (const std::string& origin : settings.allowed_origins) origins_.push_back(OriginAuthority(origin));
  hosts_.clear();
  for (const std::string& host : settings.hosts) hosts_.push_back(AsciiLower(host));
}

std::string RequestGate::ClientAddress(const HttpRequest& request) const {
  return ClientOf(request.peer, request.forwarded_for, trusted_);
}

bool RequestGate::HostAllowed(const HttpRequest& request) const {
  const std::string host = AsciiLower(TrimBlanks(request.host));
  // No browser sends a request without Host, and only a browser can be rebound.
  if (host.empty() || any_host_) return true;
  const std::string name(SplitAuthority(host).first);
  const bool listed = std::any_of(hosts_.begin(), hosts_.end(), [&](const std::string& allowed) {
    return allowed == host || (SplitAuthority(allowed).second.empty() && allowed == name);
  });
  if (listed || machine_.Names(name)) return true;
  ReportRefusedHost(name);
  return false;
}

void RequestGate::ReportRefusedHost(const std::string& name) const {
  std::string line;
  {
    std::lock_guard<std::mutex> lock(reported_mutex_);
    if (reported_.size() > kReportedHosts || !reported_.insert(name).second) return;
    line = reported_.size() > kReportedHosts
               ? "more host names refused; they are not reported"
               : "request for host " + name + " refused: it is none of this machine's names or addresses; "
                 "add it to [http] hosts in serwer.ini (* takes any)";
  }
  ErrorLine(line);
}

void RequestGate::ErrorLine(const std::string& line) const {
  if (sink_) return sink_(line);
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

void RequestGate::LoginSucceeded(const std::string& address, int64_t user_id) {
  Logins().Remember(address, user_id, LoginGuard::Clock::now());
  if (!share_logins_) return;
  try {
    store_.Record(CanonicalAddress(address), user_id, settings_.login_hours);
  } catch (const std::exception& e) {
    // The login still counts on this instance.
    ErrorLine("login of user " + std::to_string(user_id) + " from " + address +
              " not shared with other instances: " + e.what());
  }
}

bool RequestGate::LoggedIn(const std::string& address, int64_t user_id) const {
  const auto within = std::chrono::duration_cast<std::chrono::seconds>(settings_.login_hours);
  if (Logins().LoggedIn(address, user_id, within)) return true;
  if (!share_logins_) return false;
  try {
    const auto ago = store_.LastLogin(CanonicalAddress(address), user_id, within);
    if (!ago) return false;
    // Later writes of this device are decided here, without the database.
    Logins().Remember(address, user_id, LoginGuard::Clock::now() - *ago);
    return true;
  } catch (const std::exception& e) {
    ErrorLine("logins of other instances could not be read: " + std::string(e.what()));
    return false;
  }
}

bool RequestGate::OwnOrigin(std::string_view origin_or_url, const HttpRequest& request) const {
  const std::string origin = OriginAuthority(origin_or_url);
  if (origin == AsciiLower(TrimBlanks(request.host))) return true;
  return std::find(origins_.begin(), origins_.end(), origin) != origins_.end();
}

bool RequestGate::CrossSite(const HttpRequest& request) const {
  if (SameText(TrimBlanks(request.sec_fetch_site), "cross-site")) return true;
  return !request.origin.empty() && !OwnOrigin(request.origin, request);
}

bool RequestGate::FromBrowser(const HttpRequest& request) {
  return !TrimBlanks(request.sec_fetch_site).empty() || !TrimBlanks(request.origin).empty() ||
         !TrimBlanks(request.referer).empty();
}

bool RequestGate::WriteAllowed(const GatedCommand& command, const HttpRequest& request,
                               const boost::json::value* args) const {
  if (!settings_.require_login || !command.writes) return true;
  const std::string address = ClientAddress(request);
  if (command.acting_user.empty()) return LoggedIn(address, -1);
  if (!args) return true;  // the command refuses unreadable arguments itself, writing nothing
  return LoggedIn(address, ArgInt(*args, command.acting_user));
}

int RequestGate::Check(const GatedCommand* command, const HttpRequest& request, const boost::json::value* args,
                       LiveSessions* live) const {
  if (!HostAllowed(request)) return 403;
  if (command == nullptr) return 0;
  std::optional<WebSession> session;
  if (!request.authorization.empty()) {
    const std::string_view token = BearerToken(request.authorization);
    session = Sessions().Verify(token);
    if (!session) return 401;
    // Reads too: a user who has left, or was logged out, sees nothing more through his token.
    if (live && !live->Live(*session, token)) return 401;
  }
  if (command->session_only && !session) return 401;
  if (CrossSite(request)) return 403;
  if (!command->writes) return 0;
  if (session) {
    // The token is the login: the write acts as its user and as no other, and only where the
    // user's rights allow the action.
    // Only a write that names its acting user tells its action by its arguments.
    const boost::json::value* named = command->acting_user.empty() ? nullptr : args;
    if (const auto action = WebRights::ActionOf(command->web_action, named);
        action && !rights_.Allows(*action, session->rights)) {
      return 403;
    }
    if (named == nullptr) return 0;  // unreadable arguments: refused by the command
    return ArgInt(*named, command->acting_user) == session->user ? 0 : 403;
  }
  // A write of the mobile protocol carries no secret a browser would not add by itself: one that
  // a browser sent is refused, so that a web user writes only through his session and its rights.
  if (FromBrowser(request) || !WriteAllowed(*command, request, args)) return 403;
  return 0;
}

RequestGate& Gatekeeper() {
  static RequestGate gate;
  return gate;
}

}  // namespace zentavo
