// RequestGate: decides, before any work is done, whether a request is taken at all.
//
//   - Host: with a list of host names set, a request whose Host header names another host is
//     refused (a page whose name was rebound to this server's address cannot reach it).
//   - Cross-site commands: a command request that a browser marks as sent by another site
//     (Sec-Fetch-Site "cross-site", or an Origin that is neither the request's Host nor an allowed
//     origin) is refused, so that a web page cannot make a browser on the plant network send
//     commands. The mobile application sends neither header; a page served from the static root
//     is same-origin.
//   - Writes tied to a login (optional): a write command is taken only when the user it names as
//     acting user logged in from the same client address recently; the photo upload, which names
//     no user, only from an address where some user did.
//
// The client address is the TCP peer, or, when the peer is a trusted proxy, the address that the
// proxy puts last in X-Forwarded-For (the right-most entry that is not itself a trusted proxy).
// Settings are set before the listener starts and only read afterwards.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "http/client_address.h"
#include "http/http_request.h"

namespace zentavo {

class IniFile;

struct GateSettings {
  // [http] trusted_proxies: addresses or networks ("10.0.0.0/8") whose X-Forwarded-For is believed;
  // none by default, so that no client can name itself another address.
  std::vector<std::string> trusted_proxies;
  // [http] allowed_origins: origins of other sites that may send commands ("https://a.example:8443"
  // or "a.example:8443").
  std::vector<std::string> allowed_origins;
  // [http] hosts: the only Host names taken ("name" takes any port, "name:port" that port); empty
  // takes every Host.
  std::vector<std::string> hosts;
  bool require_login = false;           // [mobile] require_login
  std::chrono::hours login_hours{12};   // [mobile] login_hours

  // Lists are separated by commas or spaces. A missing key gives the default.
  static GateSettings Read(const IniFile& serwer_ini);
};

class RequestGate {
 public:
  RequestGate() { Configure(GateSettings{}); }

  void Configure(const GateSettings& settings);
  const GateSettings& Settings() const { return settings_; }

  // The address that logins are counted and remembered by.
  std::string ClientAddress(const HttpRequest& request) const;

  // 0 when the request may go on, else the status to answer (403). `command` is the command the
  // path names, "" for a static file.
  int Check(std::string_view command, const HttpRequest& request) const;

  // The parts of Check.
  bool HostAllowed(const HttpRequest& request) const;
  bool CrossSite(const HttpRequest& request) const;
  bool WriteAllowed(std::string_view command, const HttpRequest& request) const;

 private:
  GateSettings settings_;
  AddressSet trusted_;
  std::vector<std::string> origins_;  // normalised "host[:port]", lower case
  std::vector<std::string> hosts_;    // lower case
};

// The process-wide gate, configured from the settings before the listener starts.
RequestGate& Gatekeeper();

}  // namespace zentavo
