// Named-parameter rewriting: every marker maps to a known parameter.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "db/named_params.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto parsed = zentavo::db::ParseNamedParameters(std::string_view(reinterpret_cast<const char*>(data), size));
  for (size_t p : parsed.positions)
    if (p >= parsed.names.size()) std::abort();
  return 0;
}
