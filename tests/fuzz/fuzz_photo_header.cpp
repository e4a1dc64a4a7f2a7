// The photo test's header check on arbitrary bodies.
#include <cstdint>
#include <string_view>

#include "events/jpeg_header.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)zentavo::HasJpegHeader(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
