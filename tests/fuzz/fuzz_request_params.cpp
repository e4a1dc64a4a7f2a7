// Parameter lists from arbitrary query strings and form bodies.
#include <cstdint>
#include <string_view>

#include "http/request_params.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // The input splits at its first newline: the text before it is the form body and the text after
  // it is the query. With no newline the whole input is the body and the query is empty.
  const size_t cut = text.find('\n');
  const std::string_view body = text.substr(0, cut);
  const std::string_view query = cut == std::string_view::npos ? std::string_view() : text.substr(cut + 1);
  const auto lines = zentavo::RequestParamLines("POST", "application/x-www-form-urlencoded", body, query);
  (void)zentavo::ParamText(lines);
  (void)zentavo::PercentDecode(text, true);
  return 0;
}
