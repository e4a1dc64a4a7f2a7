// TZELServer_Tools: the text and value helpers that command handlers share: cleaning free texts
// for the JSON answer (br2br), the escaping of the table-of-texts shape (jsEscape, DTAddField),
// date-time conversions, the classic name=value parameter reads and the machine's IPv4
// addresses. Every operation is a pure function of its arguments and safe on any thread; one
// instance serves the whole process (ZELServer_Tools()).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "http/http_request.h"

namespace zentavo {

// Appends `s` with the escapes of jsEscape.
void AppendJsEscaped(std::string& out, std::string_view s);

class TZELServer_Tools {
 public:
  // Lines (split at CR LF, CR or LF; a final break opens no line) joined by "<br>", then the
  // control characters U+0001-U+0008, TAB, LF, FF, CR, U+001E and U+001F removed. With `escape`:
  // every "/" is followed by a space and every backslash becomes a space.
  std::string br2br(std::string_view s, bool escape) const;
  // Backslash, "/", '"', LF, CR and TAB as two-character escapes; everything else unchanged.
  std::string jsEscape(std::string_view s) const;
  // Appends '"' + jsEscape(pv) + '"' to `token`, then "," unless `last`.
  void DTAddField(std::string& token, std::string_view pv, bool last) const;
  // Whole seconds from 1970-01-01 00:00 to `ADateTime` (both local wall-clock times), in 32 bits
  // (earlier times give the negated count modulo 2^32).
  uint32_t DateTimeToUnixTime(double ADateTime) const;
  bool DateTimeZero(double dt) const { return dt == 0; }

  // Value of the first parameter line "name=value" whose name equals `ParName` (ASCII letter case
  // ignored). As a whole number (0 when missing or not one), as text ("" when missing), or as a
  // real number (0 when missing or not a number).
  int32_t DecodeAsInteger(const HttpRequest& request, std::string_view ParName) const;
  std::string DecodeAsString(const HttpRequest& request, std::string_view ParName) const;
  float DecodeAsSingle(const HttpRequest& request, std::string_view ParName) const;

  // The integer read of member `ParName` of the JSON argument text `Par` (0 when unreadable).
  int32_t jsonAsInt(std::string_view Par, std::string_view ParName) const;

  // A colour 0x00BBGGRR as "#rrggbb" (lower-case hex). There are no system colours here: the
  // top byte is ignored.
  std::string ColorToHTML(uint32_t c) const;
  std::string error_txt(std::string_view asys, std::string_view afile) const;

  // The machine's IPv4 addresses (interfaces that are up, loopback only when there is no other),
  // each followed by CR LF.
  std::string GetLocalIP() const;
};

const TZELServer_Tools& ZELServer_Tools();

}  // namespace zentavo
