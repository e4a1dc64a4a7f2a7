// The lenient argument read and the three value reads, then the writer, on arbitrary text.
#include <cstdint>
#include <string_view>

#include "server/json_writer.h"
#include "server/request_args.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto args = zentavo::ParseArgs(text);
  if (!args) return 0;
  for (const char* name : {"p1", "q0", "id", ""}) {
    (void)zentavo::ArgInt(*args, name);
    (void)zentavo::ArgText(*args, name);
    (void)zentavo::ArgBool(*args, name);
  }
  (void)zentavo::WriteJson(*args);
  return 0;
}
