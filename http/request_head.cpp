/*
 * Turns what Beast parsed from a request head into what the session and dispatcher use.
 * SplitTarget cuts a target into path, query and, for an absolute form, authority. RequestOfHead
 * builds the dispatcher's request from that and from the header fields. SoundFraming checks
 * Transfer-Encoding, and StatusForReadError maps a failed read to the status to answer with.
 */
#include "http/request_head.h"

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>
#include <string>

#include "http/request_params.h"

namespace zentavo {

namespace http = boost::beast::http;

RequestTarget SplitTarget(std::string_view target) {
  RequestTarget out;
  const size_t q = target.find('?');
  out.path = target.substr(0, q);
  out.query = q == std::string_view::npos ? std::string_view() : target.substr(q + 1);
  const size_t scheme = out.path.find("://");
  if (scheme != std::string_view::npos && out.path.substr(0, scheme).find('/') == std::string_view::npos) {
    const size_t slash = out.path.find('/', scheme + 3);
    std::string_view named = out.path.substr(
        scheme + 3, slash == std::string_view::npos ? std::string_view::npos : slash - scheme - 3);
    if (const size_t at = named.rfind('@'); at != std::string_view::npos) named.remove_prefix(at + 1);
    out.authority = named;
    out.path = slash == std::string_view::npos ? std::string_view("/") : out.path.substr(slash);
  }
  return out;
}

bool SoundFraming(const http::fields& fields) {
  const auto coding = fields.find(http::field::transfer_encoding);
  if (coding == fields.end()) return true;
  std::string_view value(coding->value().data(), coding->value().size());
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  // Two Transfer-Encoding lines fail even when each says chunked; a single line passes only when
  // its value is "chunked", in any case and with blanks around it ignored.
  return fields.count(http::field::transfer_encoding) == 1 && boost::beast::iequals(value, "chunked");
}

HttpRequest RequestOfHead(const http::request_header<>& head) {
  HttpRequest request;
  request.method = std::string(head.method_string());
  const RequestTarget target = SplitTarget(head.target());
  // A "+" stays as it is in the path; only the parameters read through ParamLines take "+" for a
  // space.
  request.document = PercentDecode(target.path, false);
  request.query = std::string(target.query);
  request.content_type = std::string(head[http::field::content_type]);
  // A target in absolute form names its host itself, and that name counts, not the Host header
  // (RFC 9112, 3.2.2): checked like Host, so that it cannot reach past the host check.
  request.host = target.authority ? std::string(*target.authority) : std::string(head[http::field::host]);
  request.origin = std::string(head[http::field::origin]);
  request.sec_fetch_site = std::string(head["Sec-Fetch-Site"]);
  request.forwarded_for = std::string(head["X-Forwarded-For"]);
  request.referer = std::string(head[http::field::referer]);
  request.authorization = std::string(head[http::field::authorization]);
  request.if_none_match = std::string(head[http::field::if_none_match]);
  request.if_modified_since = std::string(head[http::field::if_modified_since]);
  request.accept_encoding = std::string(head[http::field::accept_encoding]);
  // Set only when the field is present.
  if (const auto key = head.find("Idempotency-Key"); key != head.end()) request.idempotency_key = std::string(key->value());
  return request;
}

int StatusForReadError(const boost::system::error_code& ec, bool timed_out) {
  // A passed deadline decides the status, whatever error the cut-off read reported.
  if (timed_out) return 408;
  if (ec == http::error::header_limit) return 431;
  if (ec == http::error::body_limit || ec == http::error::buffer_overflow) return 413;
  if (ec == http::error::end_of_stream || ec == http::error::partial_message) return 0;  // client left
  // Every other error of Beast's HTTP category marks a malformed request; the limit errors above
  // share that category, so they must be tested first.
  if (ec.category() == http::make_error_code(http::error::bad_method).category()) return 400;
  return 0;  // the connection broke or the server is stopping
}

}  // namespace zentavo
