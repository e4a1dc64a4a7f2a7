// Base64 decoding never fails other than with its own error, and encoding round-trips.
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "common/base64.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    (void)zentavo::Base64Decode(text);
  } catch (const std::runtime_error&) {
  }
  if (zentavo::Base64Decode(zentavo::Base64Encode(text)) != text) std::abort();
  return 0;
}
