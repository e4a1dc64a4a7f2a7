// Reading a handler's JSON arguments. ParseArgs reads the argument text leniently: standard JSON
// plus comments and trailing commas, and a complete value followed by more text is taken with the
// rest ignored. No value -> nullopt, and the handler answers 400 with an empty body before it
// touches anything. The Arg* reads never fail: each kind of value maps to a documented default.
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
// ReadArgs; when there is no value it also sets status 400 and an empty body, so a handler reads
//   auto args = ReadArgsOrReject(response, request);
//   if (!args) return false;
std::optional<boost::json::value> ReadArgsOrReject(HttpResponse& response, const HttpRequest& request);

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

// A text holding exactly a decimal whole number (optional sign, digits, 64-bit range).
std::optional<int64_t> ParseWholeNumber(std::string_view text);

}  // namespace zentavo
