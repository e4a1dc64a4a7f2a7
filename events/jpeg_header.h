// The photo test's header check: does a body look like a JPEG file whose header is complete?
#pragma once

#include <string_view>

namespace zentavo {

// True when `bytes` begin with the start-of-image marker and carry well-formed markers up to the
// first start of scan. The image data behind it is not decoded.
bool HasJpegHeader(std::string_view bytes);

}  // namespace zentavo
