// The head of every answer: the status line with the status's standard reason text, a Date, the
// content headers that the response names, Content-Length (none for a 304 or an event stream) and "Connection: close",
// or "Connection: keep-alive" for an answer after which the connection takes another request. A
// header value can never end the header block: CR and LF are left out.
#pragma once

#include <cstdint>
#include <string>

#include "http/http_request.h"

namespace zentavo {

// Appends the head of an answer with `status` and a body of `length` bytes. `response` gives the
// Content-Type and Content-Disposition headers (none when it is null or they are empty) and the
// further headers it lists.
void AppendAnswerHead(std::string& out, int status, const HttpResponse* response, uint64_t length,
                      bool keep_alive = false);

}  // namespace zentavo
