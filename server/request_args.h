// Reading a command's JSON arguments. ParseArgs reads the argument text leniently: standard JSON
// plus comments and trailing commas, and a complete value followed by more text is taken with the
// rest ignored. The dispatcher reads them once per request; the gate and the handler share that
// value, and the command's row says which arguments it takes (ArgsRule): the others are answered
// 400 with an empty body before anything is touched. The Arg* reads never fail: each kind of
// value maps to a documented default.
#pragma once

#include <boost/json/value.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "http/http_request.h"

namespace zentavo {

std::optional<boost::json::value> ParseArgs(std::string_view text);
// ParseArgs over ParamText(request.params).
std::optional<boost::json::value> ReadArgs(const HttpRequest& request);

// Which arguments a command takes, from its row.
enum class ArgsRule {
  none,   // any: they are not checked (the handler gets null for unreadable ones)
  json,   // a JSON value
  write,  // of a command that writes: one JSON object whose texts hold no control character but
          // tab, LF and CR, so that nothing is stored from a number, a list, null or such a text
};
// True when `args` (ReadArgs' result) is what `rule` takes.
bool ArgsMeet(ArgsRule rule, const std::optional<boost::json::value>& args);
// True when `text` holds a byte below 0x20 other than tab, LF and CR.
bool HasControlCharacter(std::string_view text);

// Integer read of member `name` (when `args` is an object):
//   missing, null, object, list -> 0; number -> rounded to the nearest, halves to even;
//   true -> 1, false -> 0; string -> the whole number it holds, else 0;
//   the 64-bit result is cut to its low 32 bits.
int32_t ArgInt(const boost::json::value& args, std::string_view name);
// Text read: missing and null -> ""; string -> its text; anything else -> its JSON text.
std::string ArgText(const boost::json::value& args, std::string_view name);
// Truth-value read: missing, null -> false; bool -> itself; number -> not 0; string -> not empty
// (so "0" and "false" are true); object, list -> true.
bool ArgBool(const boost::json::value& args, std::string_view name);
// Whole-number read of member `name` as ArgInt reads it, without the cut to 32 bits, for a value
// stored as a double: missing and null -> 0, true -> 1, false -> 0, a number rounded to the
// nearest (halves to even), a text holding a whole number -> that number. Anything else, and a
// number beyond 2^53 (where a double no longer holds every whole number), -> nullopt: the caller
// refuses it rather than store another number.
std::optional<int64_t> ArgWholeNumber(const boost::json::value& args, std::string_view name);

// A text holding exactly a decimal whole number (optional sign, digits, 64-bit range).
std::optional<int64_t> ParseWholeNumber(std::string_view text);

}  // namespace zentavo
