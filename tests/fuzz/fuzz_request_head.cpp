// Raw bytes as a connection sends them: the HTTP parser with the server's limits, then what a
// worker makes of a complete head (the path decoded, the query and the headers read, the parameter
// lines of the body and the query).
#include <cstdint>
#include <string>
#include <string_view>

#include <boost/beast/http.hpp>

#include "http/request_head.h"
#include "http/request_params.h"

namespace http = boost::beast::http;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  http::request_parser<http::string_body> parser;
  parser.header_limit(65536);
  parser.body_limit(1 << 20);
  boost::beast::error_code ec;
  size_t at = 0;
  while (at < size && !parser.is_done()) {
    const size_t n = parser.put(boost::asio::buffer(data + at, size - at), ec);
    if (ec == http::error::need_more) break;  // a client that stalls here: nothing more to read
    if (ec) return 0;  // refused: 400, 413 or 431
    if (n == 0) break;
    at += n;
  }
  if (!parser.is_header_done()) return 0;
  const auto& message = parser.get();
  (void)zentavo::SoundFraming(message);
  const zentavo::HttpRequest request = zentavo::RequestOfHead(message);
  const auto lines = zentavo::RequestParamLines(request.method, request.content_type, message.body(), request.query);
  (void)zentavo::ParamText(lines);
  for (const auto& field : message) (void)field.value();
  return 0;
}
