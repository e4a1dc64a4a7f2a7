#include "http/http_answer.h"

#include <algorithm>
#include <ctime>
#include <string_view>

#include <boost/beast/http/status.hpp>

namespace zentavo {
namespace {

namespace http = boost::beast::http;

std::string_view ReasonText(int status) {
  std::string_view reason = http::obsolete_reason(static_cast<http::status>(status));
  return reason == "<unknown-status>" ? std::string_view("Unknown") : reason;
}

// "Date: <IMF-fixdate>\r\n", formatted once a second per thread.
std::string_view DateHeader() {
  thread_local time_t last = 0;
  thread_local char text[64];
  thread_local size_t length = 0;
  time_t now = ::time(nullptr);
  if (now != last) {
    struct tm tm {};
    ::gmtime_r(&now, &tm);
    length = ::strftime(text, sizeof text, "Date: %a, %d %b %Y %H:%M:%S GMT\r\n", &tm);
    last = now;
  }
  return {text, length};
}

void AppendHeaderValue(std::string& out, std::string_view value) {
  // Whole runs between line breaks at once: a value rarely holds any.
  for (size_t at = 0; at < value.size();) {
    const size_t stop = std::min(value.find_first_of("\r\n", at), value.size());
    out.append(value.substr(at, stop - at));
    at = stop + 1;
  }
}

}  // namespace

void AppendAnswerHead(std::string& out, int status, const HttpResponse* response, uint64_t length,
                      bool keep_alive) {
  out += "HTTP/1.1 ";
  out += std::to_string(status);
  out += ' ';
  out += ReasonText(status);
  out += "\r\n";
  out += DateHeader();
  if (response != nullptr && !response->content_type.empty()) {
    out += "Content-Type: ";
    AppendHeaderValue(out, response->content_type);
    out += "\r\n";
  }
  if (response != nullptr && !response->content_disposition.empty()) {
    out += "Content-Disposition: ";
    AppendHeaderValue(out, response->content_disposition);
    out += "\r\n";
  }
  if (response != nullptr) {
    for (const auto& [name, value] : response->headers) {
      AppendHeaderValue(out, name);
      out += ": ";
      AppendHeaderValue(out, value);
      out += "\r\n";
    }
  }
  // A 304 has no body, and its length would claim the length of the file it stands for.
  // Nor has a stream of events: its body ends with the connection.
  if (status != 304 && !(response != nullptr && response->event_stream)) {
    out += "Content-Length: ";
    out += std::to_string(length);
    out += "\r\n";
  }
  out += keep_alive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
}

}  // namespace zentavo
