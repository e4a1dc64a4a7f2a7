// The headers that tell a browser what it may do with an answer.
#pragma once

#include "http/http_request.h"

namespace zentavo {

// Command answers are data: a browser that opens one (a link, a foreign page sending it there)
// must neither guess another type nor run anything in it, nor show it in a frame. A styled
// fragment (Command::styled_fragment) may take the front end's styles and icons when it is opened
// on its own.
void AddCommandHeaders(HttpResponse& response, bool styled_fragment);
// The front end's pages: its own script and styles only, and no other site's frame around them.
void AddStaticHeaders(HttpResponse& response);

}  // namespace zentavo
