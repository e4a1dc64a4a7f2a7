// What the request session makes of a request head: where its target points, whether its body
// is framed one way only, the request as the dispatcher sees it, and the status that answers a
// request that could not be read. Pure functions over what Beast parsed.
#pragma once

#include <optional>
#include <string_view>

#include <boost/beast/http/fields.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/system/error_code.hpp>

#include "http/http_request.h"

namespace zentavo {

// A request target (origin or absolute form): its path and its query; of the absolute form also
// its authority ("host[:port]", without a user part), which stands in for the Host header.
struct RequestTarget {
  std::string_view path;
  std::string_view query;
  std::optional<std::string_view> authority;
};
RequestTarget SplitTarget(std::string_view target);

// A body is framed by its length or by "chunked" alone. A list of codings ("chunked, identity")
// or a second Transfer-Encoding line may be framed one way here and another by a proxy in front,
// and what one takes for a body the other takes for the next request: false for those.
bool SoundFraming(const boost::beast::http::fields& fields);

// The request of `head` as the dispatcher sees it: method, decoded path, query and the header
// fields the commands read. Peer, body and parameters are the caller's to add.
HttpRequest RequestOfHead(const boost::beast::http::request_header<>& head);

// The status that answers a request that could not be read (`timed_out`: its deadline passed);
// 0: nobody to answer (the client left, the connection broke, the server is stopping).
int StatusForReadError(const boost::system::error_code& ec, bool timed_out);

}  // namespace zentavo
