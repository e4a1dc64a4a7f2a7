/*
 * Text and value helpers shared by command handlers: escaping and line cleaning for JSON answers,
 * conversion of a date-time to Unix seconds, reads of name=value request parameters, colour
 * formatting and listing the host's IPv4 addresses. The members keep no state, so the single const
 * instance from ZELServer_Tools serves every caller. All parameter reads go through ParamValue,
 * which scans request.params in order.
 */
#include "server/server_tools.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <optional>

#include "common/date_time.h"
#include "common/my_str.h"
#include "server/request_args.h"

namespace zentavo {
namespace {

constexpr int64_t kUnixEpochDays = 25569;  // 1970-01-01 as a day count from 1899-12-30

// Lines without '=' are skipped and the first match wins, so with "id=1" followed by "ID=2" the
// value is "1".
std::optional<std::string_view> ParamValue(const HttpRequest& request, std::string_view name) {
  for (const auto& line : request.params) {
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    if (SameText(std::string_view(line).substr(0, eq), name)) return std::string_view(line).substr(eq + 1);
  }
  return std::nullopt;
}

}  // namespace

void AppendJsEscaped(std::string& out, std::string_view s) {
  for (char c : s) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '/': out += "\\/"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: out += c;
    }
  }
}

std::string TZELServer_Tools::br2br(std::string_view s, bool escape) const {
  // Most texts of a list hold no control character and, unescaped, come out as they went in;
  // long lists skip the splitting for them.
  if (!escape && std::none_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }))
    return std::string(s);
  std::string joined;
  bool first = true;
  for (const auto& line : TmyStr::SplitLines(s)) {
    if (!first) joined += "<br>";
    first = false;
    joined += line;
  }
  std::string out;
  out.reserve(joined.size());
  for (char c : joined) {
    unsigned char u = static_cast<unsigned char>(c);
    // Tab, LF and CR fall inside the first range; 0x0B, 0x0E-0x1D and 0x7F are kept.
    bool removed = (u >= 0x01 && u <= 0x0A) || u == 0x0C || u == 0x0D || u == 0x1E || u == 0x1F;
    if (!removed) out += c;
  }
  if (!escape) return out;
  // A backslash becomes a space (also one standing before "/"), a slash gets a space after it.
  std::string escaped;
  escaped.reserve(out.size() + out.size() / 8);
  for (char c : out) {
    // For example "a/b\c" becomes "a/ b c".
    if (c == '/') {
      escaped += "/ ";
    } else if (c == '\\') {
      escaped += ' ';
    } else {
      escaped += c;
    }
  }
  return escaped;
}

std::string TZELServer_Tools::jsEscape(std::string_view s) const {
  std::string out;
  out.reserve(s.size() + 8);
  AppendJsEscaped(out, s);
  return out;
}

void TZELServer_Tools::DTAddField(std::string& token, std::string_view pv, bool last) const {
  token += '"';
  AppendJsEscaped(token, pv);
  token += '"';
  if (!last) token += ',';
}

uint32_t TZELServer_Tools::DateTimeToUnixTime(double ADateTime) const {
  // Both points go through DateTimeToMilliseconds, so the difference is in whole milliseconds.
  // Dividing its absolute value truncates toward zero: -1500 ms gives 1 second, which is returned
  // negated as 2^32-1.
  int64_t diff = DateTimeToMilliseconds(ADateTime) - DateTimeToMilliseconds(kUnixEpochDays);
  uint64_t seconds = static_cast<uint64_t>(diff < 0 ? -diff : diff) / 1000;
  return static_cast<uint32_t>(diff < 0 ? 0 - seconds : seconds);
}

int32_t TZELServer_Tools::DecodeAsInteger(const HttpRequest& request, std::string_view ParName) const {
  auto value = ParamValue(request, ParName);
  if (!value) return 0;
  auto number = ParseWholeNumber(*value);
  // A number outside the int32 range gives 0, as does text the parser rejects.
  if (!number || *number < INT32_MIN || *number > INT32_MAX) return 0;
  return static_cast<int32_t>(*number);
}

std::string TZELServer_Tools::DecodeAsString(const HttpRequest& request, std::string_view ParName) const {
  auto value = ParamValue(request, ParName);
  return value ? std::string(*value) : std::string();
}

float TZELServer_Tools::DecodeAsSingle(const HttpRequest& request, std::string_view ParName) const {
  auto value = ParamValue(request, ParName);
  if (!value) return 0;
  std::string_view text = *value;
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  float result = 0;
  auto res = std::from_chars(text.data(), text.data() + text.size(), result);
  // The whole text must be consumed and the value must be finite: "1.5x", "" and "inf" all give 0,
  // and so does a value too large for float.
  if (text.empty() || res.ec != std::errc() || res.ptr != text.data() + text.size() || !std::isfinite(result)) {
    return 0;
  }
  return result;
}

int32_t TZELServer_Tools::jsonAsInt(std::string_view Par, std::string_view ParName) const {
  auto args = ParseArgs(Par);
  // Argument text that does not parse gives 0; a parsed text is left to ArgInt.
  return args ? ArgInt(*args, ParName) : 0;
}

std::string TZELServer_Tools::ColorToHTML(uint32_t c) const {
  char buf[8];
  // Bytes are taken from low to high, so 0x00336699 prints "#996633"; the 8-byte buffer holds the
  // 7 characters plus the terminator.
  std::snprintf(buf, sizeof buf, "#%.2x%.2x%.2x", c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
  return buf;
}

std::string TZELServer_Tools::error_txt(std::string_view asys, std::string_view afile) const {
  std::string out = "<h2>";
  out += asys;
  out += "</h2><br><h2>ERROR</h2><br>no file: ";
  out += afile;
  return out;
}

std::string TZELServer_Tools::GetLocalIP() const {
  struct ifaddrs* list = nullptr;
  // A failing getifaddrs gives an empty string.
  if (::getifaddrs(&list) != 0) return {};
  std::string others, loopback;
  for (auto* ifa = list; ifa != nullptr; ifa = ifa->ifa_next) {
    // Skips interfaces with no address, non-IPv4 families and interfaces that are down.
    if (ifa->ifa_addr == nullptr || ifa->ifa_addr->sa_family != AF_INET || !(ifa->ifa_flags & IFF_UP)) continue;
    char text[INET_ADDRSTRLEN] = {};
    auto* addr = reinterpret_cast<const sockaddr_in*>(ifa->ifa_addr);
    if (::inet_ntop(AF_INET, &addr->sin_addr, text, sizeof text) == nullptr) continue;
    std::string& target = (ifa->ifa_flags & IFF_LOOPBACK) ? loopback : others;
    target += text;
    target += "\r\n";
  }
  ::freeifaddrs(list);
  return others.empty() ? loopback : others;
}

const TZELServer_Tools& ZELServer_Tools() {
  static const TZELServer_Tools tools;
  return tools;
}

}  // namespace zentavo
