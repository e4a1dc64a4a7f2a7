// WebSessions: the signed session tokens of the web front end.
//
// The mobile protocol has no session; the web front end has one. Its login answers a token
//   v1.<user id>.<rights flags>.<expiry, Unix seconds>.<HMAC-SHA256 of the text before it>
// (the signature in unpadded Base64url), which the front end sends back as
// "Authorization: Bearer <token>". A browser never attaches that header by itself, so a page of
// another site cannot make the browser act with it. A request with a valid token acts as the
// token's user; one with a token that is malformed, forged or expired gets 401.
//
// A display token is the read-only session of a screen that nobody logs in to (the workshop's
// wall screen): made by a logged-in user, signed with the same key,
//   d1.<user id who made it>.<his rights flags>.<expiry, Unix seconds>.<HMAC-SHA256 of the text before it>
// valid for [web] display_days. It is no session token: the gate refuses it as one, so it can
// write nothing; it only gets tickets for the stream of live changes (stream_tickets.h). Checked
// as one of its maker's sessions (live_sessions.h), it ends with its expiry, his deactivation or
// a change of his rights, or a new key.
//
// The key is 32 random bytes kept in a file of mode 0600 (hex), created at the first start when
// missing; instances that share the file accept each other's tokens. Replacing the file (and
// restarting) ends every session; live_sessions.h ends one token, or one user's, before it expires.
// Configured before the listener starts; read-only (and thread-safe) afterwards.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zentavo {

class IniFile;

struct WebSessionSettings {
  std::string key_file;                  // [web] session_key; relative: below the program folder
  std::chrono::hours session_hours{12};  // [web] session_hours
  std::chrono::hours display_hours{24 * 365};  // [web] display_days

  // Section [web] of `serwer_ini`; `program_folder` ends with "/". A missing key or a value
  // below 1 gives the default (key file: program folder + "web_session.key").
  static WebSessionSettings Read(const IniFile& serwer_ini, const std::string& program_folder);
};

struct WebSession {
  int64_t user = 0;
  std::string rights;  // the login's "uprs": one '0' or '1' per rights column
  int64_t expires = 0;  // Unix seconds
};

class WebSessions {
 public:
  using SystemClock = std::chrono::system_clock;

  // Until Configure, a key of this process only.
  WebSessions();

  // Loads the key from the settings' file, creating the file when it is missing (two instances
  // starting at once end up with the same key). Throws std::runtime_error naming the file and
  // the reason when it can be neither read nor made; the sessions then use a key of this process
  // only (they end with it) until a Configure succeeds. A key file that other users may read or
  // write is made private (0600); answers what the operator must be told of it, "" for nothing.
  std::string Configure(const WebSessionSettings& settings);
  const WebSessionSettings& Settings() const { return settings_; }

  // A token for `user` with `rights`, valid for the settings' hours from `now`.
  std::string Issue(int64_t user, const std::string& rights, SystemClock::time_point now = SystemClock::now()) const;
  // The session of `token`; nullopt when it is malformed, not signed with the key, or expired.
  std::optional<WebSession> Verify(std::string_view token, SystemClock::time_point now = SystemClock::now()) const;
  // A display token made by `user` with `rights`, valid for the settings' display days from `now`.
  std::string IssueDisplay(int64_t user, const std::string& rights,
                           SystemClock::time_point now = SystemClock::now()) const;
  // True for a text shaped as a display token (not whether it is valid): its endings are its own.
  static bool IsDisplay(std::string_view token);
  // The display token's session (its maker, his rights, its expiry); nullopt as Verify.
  std::optional<WebSession> VerifyDisplay(std::string_view token,
                                          SystemClock::time_point now = SystemClock::now()) const;

 private:
  std::string Sign(std::string_view text) const;

  WebSessionSettings settings_;
  std::string key_;  // raw bytes
};

// The token of an "Authorization: Bearer <token>" header; empty when the header is not one.
std::string_view BearerToken(std::string_view authorization);

// The process-wide sessions, configured from the settings before the listener starts.
WebSessions& Sessions();

}  // namespace zentavo
