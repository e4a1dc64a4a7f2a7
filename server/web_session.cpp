/*
 * Issues and checks HMAC-SHA256-signed tokens for web sessions and display links, signed with a
 * key kept in a file that instances share. A token has five dot-separated parts: version, user,
 * rights, expiry in Unix seconds, and the Base64url signature of the first four. Configure loads
 * or creates the key file. Until then the key is random per process, so tokens signed before
 * Configure stop verifying after it. Verify and VerifyDisplay accept different versions, so
 * neither takes the other's tokens. Sessions returns the one process-wide instance.
 */
#include "server/web_session.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "common/ini_file.h"
#include "common/my_file.h"

namespace zentavo {
namespace {

constexpr size_t kKeyBytes = 32;
constexpr std::string_view kVersion = "v1";
constexpr std::string_view kDisplayVersion = "d1";

std::string RandomKey() {
  std::string key(kKeyBytes, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), static_cast<int>(key.size())) != 1) {
    throw std::runtime_error("no random bytes for the session key");
  }
  return key;
}

std::string Hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    // Two lowercase digits per byte, high nibble first: byte 0xA5 becomes "a5".
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

std::optional<std::string> FromHex(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.remove_suffix(1);
  // Exactly 64 digits, two for each of the 32 key bytes.
  if (text.size() != 2 * kKeyBytes) return std::nullopt;
  std::string out;
  for (size_t i = 0; i < text.size(); i += 2) {
    int value = 0;
    for (char c : text.substr(i, 2)) {
      const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (digit < 0) return std::nullopt;
      value = value * 16 + digit;
    }
    out += static_cast<char>(value);
  }
  return out;
}

std::string Failure(const std::string& what, const std::string& file, int error) {
  return what + " " + file + ": " + std::strerror(error);
}

// The key in `file`; when there is none, a new one is written to a temporary file and linked to
// the name, so that an instance starting at the same moment either wins or reads the winner's.
std::string LoadOrCreateKey(const std::string& file, std::string& notice) {
  for (int round = 0; round < 2; ++round) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      // notice carries what MakeOwnerOnly reports about the file back to Configure's caller.
      notice = MakeOwnerOnly(fd, "the session key " + file, "whoever reads it can sign a session for any user");
      char text[256];
      // A single read of up to 256 bytes. A well-formed file is 65 bytes, so a longer one fails
      // the length check in FromHex.
      const ssize_t n = ::read(fd, text, sizeof text);
      // errno is saved before close can change it.
      const int error = errno;
      ::close(fd);
      if (n < 0) throw std::runtime_error(Failure("cannot read the session key", file, error));
      if (auto key = FromHex(std::string_view(text, static_cast<size_t>(n)))) return *key;
      throw std::runtime_error("the session key " + file + " is not " + std::to_string(2 * kKeyBytes) +
                               " hexadecimal digits");
    }
    // Only a missing file leads to creating one; any other error, such as a refused permission,
    // stops here.
    if (errno != ENOENT) throw std::runtime_error(Failure("cannot open the session key", file, errno));

    const std::string key = RandomKey();
    const std::string text = Hex(key) + "\n";
    // A name of its own, so that instances (or threads) starting at once do not share it.
    const std::string temporary = file + ".new." + std::to_string(::getpid()) + "." + Hex(RandomKey().substr(0, 4));
    const int out = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0) throw std::runtime_error(Failure("cannot create the session key", file, errno));
    // The key is synced to disk before it gets its final name, so another instance never reads a
    // name whose content is not yet written.
    const bool written = ::write(out, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(out) == 0;
    const int error = errno;
    ::close(out);
    if (!written) {
      ::unlink(temporary.c_str());
      throw std::runtime_error(Failure("cannot write the session key", file, error));
    }
    // Unlike rename, link fails with EEXIST instead of replacing the file, so the first instance's
    // key stays. The instance that lost goes round again and reads it.
    const int linked = ::link(temporary.c_str(), file.c_str());
    const int link_error = errno;
    ::unlink(temporary.c_str());
    if (linked == 0) return key;
    if (link_error != EEXIST) throw std::runtime_error(Failure("cannot create the session key", file, link_error));
    // Another instance made it first: read its key.
  }
  // This is reached when the second round also found no file and lost the link again.
  throw std::runtime_error("cannot create the session key " + file);
}

std::string Base64Url(const unsigned char* bytes, size_t size) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  uint32_t bits = 0;
  int count = 0;
  for (size_t i = 0; i < size; ++i) {
    bits = (bits << 8) | bytes[i];
    count += 8;
    while (count >= 6) {
      count -= 6;
      out += kAlphabet[(bits >> count) & 63];
    }
  }
  // A 32-byte SHA-256 MAC gives 43 characters, with no padding.
  if (count > 0) out += kAlphabet[(bits << (6 - count)) & 63];
  return out;
}

bool AllDigits(std::string_view s, size_t max) {
  // max bounds the digits so stoll cannot overflow: 10 digits for the user and 18 for the expiry
  // both fit in int64_t.
  if (s.empty() || s.size() > max) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

std::vector<std::string_view> SplitDots(std::string_view text) {
  std::vector<std::string_view> parts;
  while (true) {
    const size_t dot = text.find('.');
    // Text without dots gives one part, and "a..b" gives an empty middle part, so the part count
    // is exact.
    parts.push_back(text.substr(0, dot));
    if (dot == std::string_view::npos) return parts;
    text.remove_prefix(dot + 1);
  }
}

int64_t UnixSeconds(WebSessions::SystemClock::time_point t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

}  // namespace

WebSessionSettings WebSessionSettings::Read(const IniFile& serwer_ini, const std::string& program_folder) {
  WebSessionSettings s;
  s.key_file = serwer_ini.ReadString("web", "session_key", "");
  if (s.key_file.empty()) s.key_file = "web_session.key";
  // A relative name is appended to program_folder as it stands.
  if (s.key_file.front() != '/') s.key_file = program_folder + s.key_file;
  const int hours = serwer_ini.ReadInteger("web", "session_hours", static_cast<int>(s.session_hours.count()));
  // Values below 1 keep the default.
  if (hours >= 1) s.session_hours = std::chrono::hours(hours);
  const int display_days = serwer_ini.ReadInteger("web", "display_days", 0);
  // Days become hours: 30 days give 720 hours. 0 or less keeps the default.
  if (display_days >= 1) s.display_hours = std::chrono::hours(24 * display_days);
  return s;
}

// With a random key, tokens can be issued and verified, but only within this process and only
// until Configure.
WebSessions::WebSessions() : key_(RandomKey()) {}

std::string WebSessions::Configure(const WebSessionSettings& settings) {
  settings_ = settings;
  std::string notice;
  try {
    key_ = LoadOrCreateKey(settings.key_file, notice);
  } catch (...) {
    // The key in place before is dropped for a fresh random one, and the error goes on to the
    // caller.
    key_ = RandomKey();
    throw;
  }
  return notice;
}

std::string WebSessions::Sign(std::string_view text) const {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // Signing with an empty key throws instead of producing a MAC.
  if (key_.empty() || HMAC(EVP_sha256(), key_.data(), static_cast<int>(key_.size()),
                           reinterpret_cast<const unsigned char*>(text.data()), text.size(), mac, &length) == nullptr) {
    throw std::runtime_error("web sessions are not configured");
  }
  return Base64Url(mac, length);
}

std::string WebSessions::Issue(int64_t user, const std::string& rights, SystemClock::time_point now) const {
  const int64_t expires = UnixSeconds(now + settings_.session_hours);
  // Example: user 7, rights "1010" and expiry 100 give "v1.7.1010.100", then a dot and the
  // signature.
  std::string text = std::string(kVersion) + "." + std::to_string(user) + "." + rights + "." + std::to_string(expires);
  const std::string signature = Sign(text);
  return text + "." + signature;
}

std::optional<WebSession> WebSessions::Verify(std::string_view token, SystemClock::time_point now) const {
  // The 512-character bound limits the work done on an oversized header.
  if (key_.empty() || token.size() > 512) return std::nullopt;
  const std::vector<std::string_view> parts = SplitDots(token);
  // Five parts with this version: a display link, starting with d1, is refused here.
  if (parts.size() != 5 || parts[0] != kVersion) return std::nullopt;
  // The signature covers everything before the last dot. It is recomputed and compared in constant
  // time by CRYPTO_memcmp.
  const std::string expected = Sign(token.substr(0, token.size() - parts[4].size() - 1));
  if (expected.size() != parts[4].size() || CRYPTO_memcmp(expected.data(), parts[4].data(), expected.size()) != 0) {
    return std::nullopt;
  }
  // Signed by this key, so written by Issue; the checks below only guard the conversions.
  if (!AllDigits(parts[1], 10) || !AllDigits(parts[3], 18)) return std::nullopt;
  WebSession session;
  session.user = std::stoll(std::string(parts[1]));
  session.rights = std::string(parts[2]);
  session.expires = std::stoll(std::string(parts[3]));
  // The session is over at its expiry second: with expires 100, a now of 100 already fails.
  if (UnixSeconds(now) >= session.expires) return std::nullopt;
  return session;
}

std::string WebSessions::IssueDisplay(int64_t user, const std::string& rights, SystemClock::time_point now) const {
  const int64_t expires = UnixSeconds(now + settings_.display_hours);
  std::string text =
      std::string(kDisplayVersion) + "." + std::to_string(user) + "." + rights + "." + std::to_string(expires);
  const std::string signature = Sign(text);
  return text + "." + signature;
}

bool WebSessions::IsDisplay(std::string_view token) {
  // Only the prefix is inspected and nothing is verified. It decides the kind of a holder's name.
  return token.size() > kDisplayVersion.size() && token.starts_with(kDisplayVersion) &&
         token[kDisplayVersion.size()] == '.';
}

std::optional<WebSession> WebSessions::VerifyDisplay(std::string_view token, SystemClock::time_point now) const {
  if (key_.empty() || token.size() > 512) return std::nullopt;
  const std::vector<std::string_view> parts = SplitDots(token);
  if (parts.size() != 5 || parts[0] != kDisplayVersion) return std::nullopt;
  const std::string expected = Sign(token.substr(0, token.size() - parts[4].size() - 1));
  if (expected.size() != parts[4].size() || CRYPTO_memcmp(expected.data(), parts[4].data(), expected.size()) != 0) {
    return std::nullopt;
  }
  // The same conversion guards as in Verify, behind the same signature check.
  if (!AllDigits(parts[1], 10) || !AllDigits(parts[3], 18)) return std::nullopt;
  WebSession session;
  session.user = std::stoll(std::string(parts[1]));
  session.rights = std::string(parts[2]);
  session.expires = std::stoll(std::string(parts[3]));
  if (UnixSeconds(now) >= session.expires) return std::nullopt;
  return session;
}

std::string_view BearerToken(std::string_view authorization) {
  while (!authorization.empty() && authorization.front() == ' ') authorization.remove_prefix(1);
  constexpr std::string_view kScheme = "bearer ";
  // A header holding only the scheme, or less, gives an empty view.
  if (authorization.size() <= kScheme.size()) return {};
  for (size_t i = 0; i < kScheme.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(authorization[i])) != kScheme[i]) return {};
  }
  authorization.remove_prefix(kScheme.size());
  while (!authorization.empty() && authorization.front() == ' ') authorization.remove_prefix(1);
  while (!authorization.empty() && authorization.back() == ' ') authorization.remove_suffix(1);
  return authorization;
}

WebSessions& Sessions() {
  // A function-local static is built on first use, thread-safely by the language's rule, and
  // starts with a random key until Configure.
  static WebSessions sessions;
  return sessions;
}

}  // namespace zentavo
