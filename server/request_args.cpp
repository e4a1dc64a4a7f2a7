/*
 * Turns the request's parameter text into one JSON value and reads typed members from it.
 * ParseArgs yields nullopt only when no value can be read, and ArgsMeet then checks the result
 * against a command's rule. ArgInt, ArgBool, ArgText and ArgWholeNumber each map every JSON kind
 * to a number, truth value or text instead of failing. Numbers sent as strings go through the
 * shared ParseWholeNumber.
 */
#include "server/request_args.h"

#include <boost/json/stream_parser.hpp>
#include <charconv>
#include <cmath>

#include "server/json_writer.h"
#include "http/request_params.h"

namespace zentavo {
namespace {

const boost::json::value* Member(const boost::json::value& args, std::string_view name) {
  const auto* object = args.if_object();
  // Args that are not an object (null, a list, a number) have no members, so every Arg* read
  // treats the name as missing.
  return object ? object->if_contains(name) : nullptr;
}

// Going through uint64 and uint32 keeps the low 32 bits with a defined conversion: 2^32 + 1 gives
// 1, and 2^31 gives -2147483648.
int32_t Low32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }

}  // namespace

std::optional<boost::json::value> ParseArgs(std::string_view text) {
  boost::json::parse_options options;
  options.allow_comments = true;
  options.allow_trailing_commas = true;
  options.allow_invalid_utf8 = true;
  boost::json::stream_parser parser({}, options);
  boost::system::error_code ec;
  // write_some stops once a value is complete, so text after it is never parsed; an error inside
  // the value itself gives nullopt.
  parser.write_some(text.data(), text.size(), ec);
  if (ec) return std::nullopt;
  // A value that can only end at the end of the input, such as a bare "12", is not done yet;
  // finish tells the parser nothing more comes.
  if (!parser.done()) {
    parser.finish(ec);
    if (ec || !parser.done()) return std::nullopt;
  }
  return parser.release();
}

std::optional<boost::json::value> ReadArgs(const HttpRequest& request) {
  return ParseArgs(ParamText(request.params));
}

bool HasControlCharacter(std::string_view text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Read as unsigned so that bytes 0x80 and above, from UTF-8 or invalid text, never count as
    // control characters.
    if (byte < 0x20 && c != '\t' && c != '\n' && c != '\r') return true;
  }
  return false;
}

bool ArgsMeet(ArgsRule rule, const std::optional<boost::json::value>& args) {
  switch (rule) {
    case ArgsRule::none:
      return true;
    case ArgsRule::json:
      return args.has_value();
    case ArgsRule::write:
      // Only strings that are direct members are checked; strings inside nested lists or objects
      // are not looked at.
      if (!args || !args->is_object()) return false;
      for (const auto& member : args->get_object()) {
        if (member.value().is_string() && HasControlCharacter(member.value().get_string())) return false;
      }
      return true;
  }
  // Reached only for a rule value outside the enumerators.
  return false;
}

std::optional<int64_t> ParseWholeNumber(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  // A digit must follow the optional sign, so "", "+", " 5" and "-+5" are refused.
  if (digits.empty() || digits.front() < '0' || digits.front() > '9') return std::nullopt;
  // E.g. "+42" is parsed from "42", while "-42" is parsed whole.
  std::string_view number = text.front() == '-' ? text : digits;  // from_chars takes "-" only
  int64_t value = 0;
  auto res = std::from_chars(number.data(), number.data() + number.size(), value);
  // Out-of-range text sets ec, and trailing characters leave ptr short: "12a" and "1.5" both give
  // nullopt.
  if (res.ec != std::errc() || res.ptr != number.data() + number.size()) return std::nullopt;
  return value;
}

int32_t ArgInt(const boost::json::value& args, std::string_view name) {
  const auto* v = Member(args, name);
  if (v == nullptr) return 0;
  switch (v->kind()) {
    case boost::json::kind::int64:
      return Low32(v->get_int64());
    case boost::json::kind::uint64:
      // Only values above INT64_MAX get here, and they are cut directly to their low 32 bits.
      return static_cast<int32_t>(static_cast<uint32_t>(v->get_uint64()));
    case boost::json::kind::double_: {
      double rounded = std::nearbyint(v->get_double());  // the default rounding mode: halves to even
      // Beyond 64 bits there is no whole number to cut; such values read as 0.
      if (!(rounded >= -9223372036854775808.0 && rounded < 9223372036854775808.0)) return 0;
      // E.g. 2.5 -> 2, 3.5 -> 4, -0.5 -> 0, before the cut to 32 bits.
      return Low32(static_cast<int64_t>(rounded));
    }
    case boost::json::kind::bool_:
      return v->get_bool() ? 1 : 0;
    case boost::json::kind::string: {
      auto number = ParseWholeNumber(v->get_string());
      return number ? Low32(*number) : 0;
    }
    default:
      return 0;
  }
}

std::string ArgText(const boost::json::value& args, std::string_view name) {
  const auto* v = Member(args, name);
  if (v == nullptr || v->is_null()) return {};
  if (v->is_string()) return std::string(v->get_string());
  // Numbers, booleans, lists and objects come back as their JSON text from WriteJson.
  return WriteJson(*v);
}

bool ArgBool(const boost::json::value& args, std::string_view name) {
  const auto* v = Member(args, name);
  if (v == nullptr) return false;
  switch (v->kind()) {
    case boost::json::kind::null:
      return false;
    case boost::json::kind::bool_:
      return v->get_bool();
    case boost::json::kind::int64:
      return v->get_int64() != 0;
    case boost::json::kind::uint64:
      return v->get_uint64() != 0;
    case boost::json::kind::double_:
      // NaN compares unequal to 0 and so reads as true.
      return v->get_double() != 0;
    case boost::json::kind::string:
      return !v->get_string().empty();
    default:
      return true;  // object or list
  }
}

std::optional<int64_t> ArgWholeNumber(const boost::json::value& args, std::string_view name) {
  // Every whole number up to 2^53 has a double of its own; beyond it neighbours share one.
  constexpr int64_t kExact = int64_t{1} << 53;
  const auto* v = Member(args, name);
  // A missing member counts as 0, not nullopt, so only unreadable values are refused.
  if (v == nullptr) return 0;
  std::optional<int64_t> whole;
  switch (v->kind()) {
    case boost::json::kind::null:
      return 0;
    case boost::json::kind::bool_:
      return v->get_bool() ? 1 : 0;
    case boost::json::kind::int64:
      whole = v->get_int64();
      break;
    case boost::json::kind::uint64:
      // From the parser, uint64 holds only values above INT64_MAX, all beyond 2^53, so these leave
      // whole empty.
      if (v->get_uint64() <= static_cast<uint64_t>(kExact)) whole = static_cast<int64_t>(v->get_uint64());
      break;
    case boost::json::kind::double_: {
      const double rounded = std::nearbyint(v->get_double());  // halves to even, as ArgInt
      // The range test comes before the cast so the conversion stays defined; 1e300 and NaN leave
      // whole empty.
      if (std::fabs(rounded) <= static_cast<double>(kExact)) whole = static_cast<int64_t>(rounded);
      break;
    }
    case boost::json::kind::string:
      whole = ParseWholeNumber(v->get_string());
      break;
    default:
      break;
  }
  // Int64 and string values get their range test here: "9007199254740993" (2^53 + 1) gives
  // nullopt, while 2^53 itself passes.
  if (!whole || *whole > kExact || *whole < -kExact) return std::nullopt;
  return whole;
}

}  // namespace zentavo
