// The head of an answer: a header value can never end the header block, a 304 claims no length,
// and the connection header says whether another request may follow.
#include "http/http_answer.h"

#include <gtest/gtest.h>

namespace zentavo {
namespace {

TEST(HttpAnswerHead, LineBreaksInValuesAreDropped) {
  const struct {
    const char* value;
    const char* sent;
  } cases[] = {
      {"plain", "plain"},
      {"a\r\nInjected: 1", "aInjected: 1"},
      {"\r\nstart", "start"},
      {"end\r\n", "end"},
      {"\n\r\r\n", ""},
      {"one\rtwo\nthree", "onetwothree"},
  };
  for (const auto& c : cases) {
    HttpResponse response;
    response.headers.emplace_back("X-Test", c.value);
    std::string head;
    AppendAnswerHead(head, 200, &response, 0);
    EXPECT_NE(head.find(std::string("\r\nX-Test: ") + c.sent + "\r\n"), std::string::npos) << head;
    EXPECT_EQ(head.find("\r\n\r\n"), head.size() - 4) << "one end of the header block only";
  }
}

TEST(HttpAnswerHead, LengthAndConnection) {
  std::string ok, unchanged, kept;
  AppendAnswerHead(ok, 200, nullptr, 12);
  AppendAnswerHead(unchanged, 304, nullptr, 0);
  AppendAnswerHead(kept, 200, nullptr, 3, true);
  EXPECT_NE(ok.find("Content-Length: 12\r\nConnection: close\r\n\r\n"), std::string::npos);
  EXPECT_EQ(unchanged.find("Content-Length"), std::string::npos);
  EXPECT_NE(unchanged.find("HTTP/1.1 304 Not Modified\r\n"), std::string::npos);
  EXPECT_NE(kept.find("Content-Length: 3\r\nConnection: keep-alive\r\n\r\n"), std::string::npos);
}

}  // namespace
}  // namespace zentavo
