/*
 * Returns one lazily built service instance for the process and answers 404 with a plain-text
 * message body.
 */
#include "events/servewr_data.h"

namespace zentavo {

TZENTAVO_Servewr_data& ZENTAVO_Servewr_data() {
  static TZENTAVO_Servewr_data instance;
  return instance;
}

void AnswerNotFound(HttpResponse& response, std::string_view message) {
  response.status = 404;
  response.content_type = "text/plain; charset=utf-8";
  response.body = message;
}

}  // namespace zentavo
