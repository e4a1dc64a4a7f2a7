/*
 * Adds the headers that limit what a browser does with an answer. Command answers get nosniff, a
 * same-origin referrer policy and one of two sandboxing content policies. Static files get the
 * first two headers, and HTML pages also get the page policy and frame denial.
 */
#include "front/security_headers.h"

namespace zentavo {
namespace {

constexpr const char* kCommandPolicy = "default-src 'none'; frame-ancestors 'none'; sandbox";
constexpr const char* kFragmentPolicy =
    "default-src 'none'; style-src 'self'; font-src 'self'; img-src 'self'; frame-ancestors 'none'; sandbox";
constexpr const char* kPagePolicy =
    "default-src 'self'; base-uri 'self'; form-action 'self'; object-src 'none'; frame-ancestors 'none'";

}  // namespace

void AddCommandHeaders(HttpResponse& response, bool styled_fragment) {
  response.headers.emplace_back("X-Content-Type-Options", "nosniff");
  response.headers.emplace_back("Content-Security-Policy", styled_fragment ? kFragmentPolicy : kCommandPolicy);
  response.headers.emplace_back("Referrer-Policy", "same-origin");
}

void AddStaticHeaders(HttpResponse& response) {
  response.headers.emplace_back("X-Content-Type-Options", "nosniff");
  response.headers.emplace_back("Referrer-Policy", "same-origin");
  // The type is tested by prefix, so "text/html; charset=utf-8" matches as well.
  if (response.content_type.starts_with("text/html")) {
    response.headers.emplace_back("Content-Security-Policy", kPagePolicy);
    response.headers.emplace_back("X-Frame-Options", "DENY");
  }
}

}  // namespace zentavo
