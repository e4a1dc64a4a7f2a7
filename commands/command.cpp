/*
 * Builds the answer handlers start from and two shared refusals: 404 with a plain-text message,
 * and 401 asking for a bearer token.
 */
#include "commands/command.h"

namespace zentavo {

HttpResponse CommandAnswer() {
  HttpResponse answer;
  answer.content_type = "text/html; charset=utf-8";
  answer.content_disposition = "inline";
  return answer;
}

void AnswerNotFound(HttpResponse& response, std::string_view message) {
  response.status = 404;
  response.content_type = "text/plain; charset=utf-8";
  response.body = message;
}

void RefuseWithoutSession(HttpResponse& response) {
  response.status = 401;
  // Drops any body already written, so a 401 carries none.
  response.body.clear();
  response.headers.emplace_back("WWW-Authenticate", "Bearer");
}

}  // namespace zentavo
