// The HTTP front end over loopback with a real client: built-in paths, counters, static files,
// traversal attempts, methods, the worker limit, the client-gone rule, writes side by side, errors
// and the bounds.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <stdexcept>
#include <thread>
#include <vector>

#include "db/attachment_pool.h"
#include "db/firebird.h"
#include "server/request_args.h"
#include "http/request_params.h"
#include "support/eventually.h"
#include "support/http_gate.h"
#include "support/http_stalled.h"
#include "support/http_test_server.h"

namespace zentavo {
namespace {

using test::Get;
using test::HttpConnection;
using test::HttpReply;
using test::Request;
using test::SendRaw;
using test::TestServer;

// The Content-Type of answers the server makes itself: built-in commands, command answers and the
// 500 text. It has a space after the semicolon, unlike the types of static files checked further
// down.
const std::string kHtml = "text/html; charset=utf-8";
// The start of every missing-file page. The requested path follows it, decoded and HTML-escaped,
// so the tests compare the whole body as kMissing plus the path.
const std::string kMissing = "<H1>ERROR</H1>brak pliku : ";

// Echoes what the handler was given: document, parameter text and post stream.
HttpResponse Echo(const CommandCall& call) {
  HttpResponse response = CommandAnswer();
  const HttpRequest& request = call.request;
  // The four parts are joined with "|", so each test sees exactly which part held what. An empty
  // part shows as two bars side by side, as in "GET|/x/echo||".
  response.body = request.method + "|" + request.document + "|" + ParamText(request.params) + "|" + request.post_stream;
  return response;
}

// Registers /echo as a read command (false) with no counter (nullptr). TestServer takes this as
// its setup function, and it runs before the server answers anything.
void AddEcho(HttpFront& server) { server.AddCommand({"/echo", false, nullptr, Echo}); }

TEST(HttpFront, BuiltInPaths) {
  // Five requests are made below and all of them count in get: /x/test, /API/TEST, both /x/cmd
  // forms and /x/test_blow. Only blow counts the last one as well, and cmd stays 0 because the
  // built-in /x/cmd is not counted there.
  TestServer server;
  HttpReply test = server.Get("/x/test");
  ASSERT_TRUE(test.ok);
  EXPECT_EQ(test.status, 200);
  EXPECT_EQ(test.reason, "OK");
  EXPECT_EQ(test.body, "teeeest");
  EXPECT_EQ(test.Header("Content-Type"), kHtml);
  EXPECT_EQ(test.Header("Content-Length"), "7");
  EXPECT_EQ(test.Header("Content-Disposition"), "inline");
  EXPECT_EQ(test.Header("Connection"), "close");

  // The command path matches regardless of letter case, and the /API/ prefix reaches the same
  // commands as /x/.
  EXPECT_EQ(server.Get("/API/TEST").body, "teeeest");
  EXPECT_EQ(server.Get("/x/cmd").body, "{}");
  // The query "%7B%7D" decodes to "{}", an empty JSON argument, so the answer is the same as with
  // no query at all.
  EXPECT_EQ(server.Get("/x/cmd?%7B%7D").body, "{}");

  EXPECT_EQ(server.counters().blow, 0);
  HttpReply blow = server.Get("/x/test_blow");
  EXPECT_EQ(blow.status, 200);
  EXPECT_EQ(blow.body, "blow ok");
  EXPECT_EQ(server.counters().blow, 1);
  EXPECT_EQ(server.counters().get, 5);
  EXPECT_EQ(server.counters().cmd, 0);
}

TEST(HttpFront, ArgumentsArriveAsParameterLines) {
  TestServer server(AddEcho);
  // A JSON query arrives as one parameter line, ended by CRLF like every other line.
  EXPECT_EQ(server.Get("/x/echo?%7B%22p1%22%3A5%7D").body, "GET|/x/echo|{\"p1\":5}\r\n|");
  // In a pair query, "+" becomes a space and escapes are decoded after the split on "&". That is
  // why "%26%2B" yields the value "&+" and not a third pair.
  EXPECT_EQ(server.Get("/x/echo?a=1+2&b=%26%2B").body, "GET|/x/echo|a=1 2\r\nb=&+\r\n|");
  // Form fields from the body come first, then those of the query. post_stream still keeps the
  // body undecoded.
  EXPECT_EQ(Request(server.port(), "POST", "/x/echo?q=1", "f=%7B%7D", "application/x-www-form-urlencoded").body,
            "POST|/x/echo|f={}\r\nq=1\r\n|f=%7B%7D");
  // With a non-form type the body yields no parameters and passes byte for byte, NUL included. The
  // length works out as 14 bytes for "POST|/x/echo||" plus the 4 body bytes, which is 18.
  EXPECT_EQ(Request(server.port(), "POST", "/x/echo", std::string("\xff\xd8\0&", 4), "image/jpeg").body,
            std::string("POST|/x/echo||\xff\xd8\0&", 18));
  // "%65" is "e". The command is found only because the path is decoded before it is matched
  // against the table.
  EXPECT_EQ(server.Get("/x/%65cho").body, "GET|/x/echo||");  // the path is decoded before the test
}

TEST(HttpFront, TestCrashRefusesEverything) {
  TestServer server;
  server.AddFile("a.txt", "a");
  // While test_crash is set, every target is answered with an empty 404 and no counter moves. This
  // holds for a command, a file, the root page and test_blow alike. Clearing the flag brings
  // normal service back at once.
  server.counters().test_crash = true;
  for (const char* target : {"/x/test", "/a.txt", "/", "/x/test_blow"}) {
    HttpReply reply = server.Get(target);
    EXPECT_EQ(reply.status, 404) << target;
    EXPECT_EQ(reply.body, "") << target;
    EXPECT_EQ(reply.Header("Content-Length"), "0") << target;
  }
  EXPECT_EQ(server.counters().get, 0);
  EXPECT_EQ(server.counters().blow, 0);
  server.counters().test_crash = false;
  EXPECT_EQ(server.Get("/x/test").body, "teeeest");
  EXPECT_EQ(server.counters().get, 1);
}

TEST(HttpFront, StaticFilesAndMime) {
  TestServer server;
  // The length constructor is needed because the bytes contain NULs, which would end a C string
  // early.
  const std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
  server.AddFile("img/a.png", png);
  server.AddFile("Index.html", "<p>index</p>");
  server.AddFile("a b.css", "body{}");
  std::string big(300000, 'x');
  // Every seventh byte is varied. A shifted, repeated or lost block in a large transfer then
  // changes the body, which a file of only 'x' would not show.
  for (size_t i = 0; i < big.size(); i += 7) big[i] = static_cast<char>(i % 251);
  server.AddFile("big.bin", big);

  HttpReply image = server.Get("/img/a.png");
  EXPECT_EQ(image.status, 200);
  EXPECT_EQ(image.body, png);
  // Static files get the type of their extension, with ";charset=utf-8" added without a space,
  // even for binary types.
  EXPECT_EQ(image.Header("Content-Type"), "image/png;charset=utf-8");
  EXPECT_EQ(image.Header("Content-Length"), "16");
  EXPECT_EQ(image.Header("Content-Disposition"), "inline");

  // A backslash is taken as a path separator, so this reaches the same file as "/img/a.png".
  EXPECT_EQ(server.Get("/img\\a.png").body, png);
  // "%20" is decoded before the file is looked up, so the file "a b.css" is found.
  EXPECT_EQ(server.Get("/a%20b.css").Header("Content-Type"), "text/css;charset=utf-8");
  HttpReply large = server.Get("/big.bin");
  EXPECT_EQ(large.Header("Content-Type"), "application/octet-stream;charset=utf-8");
  EXPECT_TRUE(large.body == big) << "large file differs, size " << large.body.size();

  // The default page: Index.html until zentavo.html exists.
  EXPECT_EQ(server.Get("/").body, "<p>index</p>");
  EXPECT_EQ(server.Get("/").Header("Content-Type"), "text/html;charset=utf-8");
  server.AddFile("zentavo.html", "<p>zentavo</p>");
  EXPECT_EQ(server.Get("/").body, "<p>zentavo</p>");

  // A one-segment command path is a file name.
  HttpReply missing = server.Get("/get_crr_ev");
  EXPECT_EQ(missing.status, 404) << "not found, for browsers, service workers and monitors alike";
  EXPECT_EQ(missing.body, kMissing + "/get_crr_ev");
  EXPECT_EQ(server.Get("/nope.png").Header("Content-Type"), "text/html;charset=utf-8") << "the error page is HTML";
  EXPECT_EQ(server.Get("/img").body, kMissing + "/img");  // a folder is no file
  // The client's text is never echoed as markup.
  EXPECT_EQ(server.Get("/%3Cscript%3E").body, kMissing + "/&lt;script&gt;");
  // Every static GET counts, found or not, from the image to the escaped path: that makes eleven.
  EXPECT_EQ(server.counters().get, 11);
}

TEST(HttpFront, NoFileOutsideTheRoot) {
  test::TempDir outside;
  test::WriteFile(outside.path() / "secret.txt", "SECRET");
  TestServer server;
  std::filesystem::create_symlink(outside.path() / "secret.txt", server.root() / "link.txt");
  std::filesystem::create_symlink(outside.path(), server.root() / "linkdir");
  std::filesystem::create_directories(server.root() / "sub");

  // rel leads from the root to the outside file through ".." segments. Each target below rewrites
  // its start in another way: encoded dots or slashes, a backslash, a detour through sub/, the
  // absolute path (plain or encoded), both symlinks, and a NUL.
  const std::string rel = "/" + std::filesystem::relative(outside.path() / "secret.txt", server.root()).string();
  const std::string abs = (outside.path() / "secret.txt").string();
  const std::vector<std::string> targets = {
      rel,
      "/sub/.." + rel,
      "/%2e%2e" + rel.substr(3),
      "/%2E%2E%2F" + rel.substr(4),
      "/..%5C" + rel.substr(4),
      "/sub/%2e%2e/%2e%2e" + rel.substr(3),
      "/" + abs,
      "/" + test::UrlEncode(abs),
      "/link.txt",
      "/linkdir/secret.txt",
      "/sub/..%00/secret.txt",
  };
  for (const auto& target : targets) {
    // SendRaw puts the target on the wire as written, so no client library normalizes the dots
    // first. Each answer must be the missing-file page itself, not merely some failure.
    HttpReply reply = SendRaw(server.port(), "GET " + target + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(reply.status, 404) << target;
    EXPECT_EQ(reply.body.find("SECRET"), std::string::npos) << target;
    EXPECT_EQ(reply.body.rfind(kMissing, 0), 0u) << target << ": " << reply.body;
  }
}

// Static files as a careful web server sends them: validators and 304, a precompressed sibling
// for a client that takes gzip, versioned addresses kept for good.
TEST(HttpFront, StaticFilesAreRevalidatedAndCompressed) {
  TestServer server;
  const std::string css(4000, 'a');
  server.AddFile("app.css", css);
  // The sibling's bytes are no real gzip. The test only checks which file goes out, and the server
  // sends the sibling as it is.
  server.AddFile("app.css.gz", "GZIP-BYTES");
  server.AddFile("logo.png", "PNG");
  const auto get = [&](const std::string& target, const std::string& headers) {
    return SendRaw(server.port(),
                   "GET " + target + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n" + headers + "\r\n");
  };
  const HttpReply plain = get("/app.css", "");
  ASSERT_EQ(plain.status, 200);
  EXPECT_EQ(plain.body, css);
  const std::string tag = plain.Header("ETag");
  const std::string modified = plain.Header("Last-Modified");
  // The ETag is a quoted tag and Last-Modified an HTTP date. Both are reused below as the values
  // the conditional requests send back.
  EXPECT_EQ(tag.front(), '"');
  EXPECT_NE(modified.find(" GMT"), std::string::npos);
  EXPECT_EQ(plain.Header("Cache-Control"), "no-cache");
  EXPECT_EQ(plain.Header("Vary"), "Accept-Encoding");
  EXPECT_FALSE(plain.HasHeader("Content-Encoding"));
  // Vary is sent only for text types such as css. The png has no sibling to choose, so its Vary is
  // empty.
  EXPECT_EQ(get("/logo.png", "").Header("Vary"), "") << "only text varies with the encoding";

  const struct {
    const char* name;
    std::string headers;
    int status;
  } conditionals[] = {
      {"its own tag", "If-None-Match: " + tag + "\r\n", 304},
      {"its tag among others", "If-None-Match: \"x\", W/" + tag + "\r\n", 304},
      {"any tag", "If-None-Match: *\r\n", 304},
      {"another tag", "If-None-Match: \"0-0\"\r\n", 200},
      {"the same date", "If-Modified-Since: " + modified + "\r\n", 304},
      {"a later date", "If-Modified-Since: Fri, 01 Jan 2100 00:00:00 GMT\r\n", 304},
      {"an earlier date", "If-Modified-Since: Thu, 01 Jan 1970 00:00:01 GMT\r\n", 200},
      {"a date that is none", "If-Modified-Since: yesterday\r\n", 200},
      {"another tag wins over the date", "If-None-Match: \"0-0\"\r\nIf-Modified-Since: " + modified + "\r\n", 200},
  };
  for (const auto& c : conditionals) {
    SCOPED_TRACE(c.name);
    const HttpReply reply = get("/app.css", c.headers);
    EXPECT_EQ(reply.status, c.status);
    // A 304 repeats the ETag but has no body and no Content-Length.
    if (c.status == 304) {
      EXPECT_EQ(reply.body, "");
      EXPECT_FALSE(reply.HasHeader("Content-Length")) << "a 304 does not claim the file's length";
      EXPECT_EQ(reply.Header("ETag"), tag);
    }
  }

  const struct {
    const char* accept;
    bool gzip;
  } encodings[] = {
      {"gzip, deflate, br", true}, {"br;q=1.0, GZIP;q=0.5", true}, {"*", true},
      {"gzip;q=0", false},         {"deflate", false},             {"", false},
      {"identity", false},         {"gzip;q=0.0, *;q=0", false},
  };
  for (const auto& c : encodings) {
    SCOPED_TRACE(c.accept);
    const HttpReply reply = get("/app.css", std::string("Accept-Encoding: ") + c.accept + "\r\n");
    EXPECT_EQ(reply.body, c.gzip ? "GZIP-BYTES" : css);
    EXPECT_EQ(reply.Header("Content-Encoding"), c.gzip ? "gzip" : "");
    EXPECT_EQ(reply.Header("Vary"), "Accept-Encoding");
  }
  // A sibling older than its file is stale: the file itself goes out.
  std::filesystem::last_write_time(server.root() / "app.css.gz",
                                   std::filesystem::last_write_time(server.root() / "app.css") - std::chrono::hours(1));
  EXPECT_EQ(get("/app.css", "Accept-Encoding: gzip\r\n").body, css);
  // A sibling is no file of its own: without its file, or beside a link that leads out of the
  // root, there is nothing to send.
  server.AddFile("gone.css.gz", "GZIP-BYTES");
  EXPECT_EQ(get("/gone.css", "Accept-Encoding: gzip\r\n").status, 404);
  test::TempDir outside;
  test::WriteFile(outside.path() / "secret.css", "SECRET");
  // out.css leads outside the root, so the in-root sibling beside it must not be sent in its
  // place.
  std::filesystem::create_symlink(outside.path() / "secret.css", server.root() / "out.css");
  server.AddFile("out.css.gz", "GZIP-BYTES");
  EXPECT_EQ(get("/out.css", "Accept-Encoding: gzip\r\n").status, 404);

  // A first segment after "/_/" is dropped when the file is looked up. Such an address is cached
  // for a year as immutable.
  const HttpReply versioned = get("/_/3f9a0c/app.css", "");
  EXPECT_EQ(versioned.status, 200);
  EXPECT_EQ(versioned.body, css);
  EXPECT_EQ(versioned.Header("Cache-Control"), "public, max-age=31536000, immutable");
  // A checkout's page names its files below `_/dev/`: they change while it is worked on.
  const HttpReply dev = get("/_/dev/app.css", "");
  EXPECT_EQ(dev.body, css);
  EXPECT_EQ(dev.Header("Cache-Control"), "no-cache");
  // Only the exact segment "dev" is no-cache; "devel" is an ordinary version.
  EXPECT_EQ(get("/_/devel/app.css", "").Header("Cache-Control"), "public, max-age=31536000, immutable");
  // Neither ".." after a version nor an empty version segment can reach a file.
  EXPECT_EQ(get("/_/3f9a0c/../../app.css", "").status, 404) << "a version is no way out of the root";
  EXPECT_EQ(get("/_//app.css", "").status, 404);
}

// A browser fetches a page's files over one connection when it may; command answers still close
// theirs, as the mobile application expects.
TEST(HttpFront, StaticFilesKeepTheConnectionAliveWhenAsked) {
  TestServer server;
  server.AddFile("a.css", "AAAA");
  server.AddFile("b.js", "BB");
  // The request builder sends no Connection header unless one is given. A 1.1 request is then kept
  // alive by default, and a 1.0 one is not.
  const auto request = [](const std::string& target, const std::string& headers = "", const char* version = "1.1") {
    return "GET " + target + " HTTP/" + version + "\r\nHost: localhost\r\n" + headers + "\r\n";
  };
  {
    HttpConnection connection(server.port());
    // Two requests at once (pipelined), then a third after their answers, then a command.
    ASSERT_TRUE(connection.Send(request("/a.css") + request("/b.js")));
    const HttpReply first = connection.ReadOneReply();
    const HttpReply second = connection.ReadOneReply();
    EXPECT_EQ(first.body, "AAAA");
    EXPECT_EQ(first.Header("Connection"), "keep-alive");
    EXPECT_EQ(second.body, "BB");
    ASSERT_TRUE(connection.Send(request("/missing.txt")));
    const HttpReply missing = connection.ReadOneReply();
    EXPECT_EQ(missing.status, 404);
    // A 404 for a file keeps the connection alive, like a found file.
    EXPECT_EQ(missing.Header("Connection"), "keep-alive");
    ASSERT_TRUE(connection.Send(request("/a.css", "If-None-Match: " + first.Header("ETag") + "\r\n")));
    EXPECT_EQ(connection.ReadOneReply().status, 304);
    ASSERT_TRUE(connection.Send(request("/x/test")));
    const HttpReply command = connection.ReadOneReply();
    EXPECT_EQ(command.body, "teeeest");
    // A command answer closes even a kept connection, and the server then ends it.
    EXPECT_EQ(command.Header("Connection"), "close");
    EXPECT_TRUE(connection.ClosedWithin(20000));
  }
  const struct {
    const char* name;
    std::string text;
  } closing[] = {
      {"asked to close", request("/a.css", "Connection: close\r\n")},
      {"HTTP/1.0 without keep-alive", request("/a.css", "", "1.0")},
  };
  for (const auto& c : closing) {
    SCOPED_TRACE(c.name);
    HttpConnection connection(server.port());
    ASSERT_TRUE(connection.Send(c.text));
    EXPECT_EQ(connection.ReadOneReply().Header("Connection"), "close");
    EXPECT_TRUE(connection.ClosedWithin(20000));
  }
  HttpConnection old_client(server.port());
  ASSERT_TRUE(old_client.Send(request("/a.css", "Connection: keep-alive\r\n", "1.0")));
  // An HTTP/1.0 client is kept only when it asks with Connection: keep-alive.
  EXPECT_EQ(old_client.ReadOneReply().Header("Connection"), "keep-alive") << "HTTP/1.0 that asks for it";
}

// A connection that waits for its next request is the first to go when the server is full, and
// ends quietly (no 408) when it waits too long.
TEST(HttpFront, AnIdleKeptConnectionMakesRoomAtTheCap) {
  TestServer server([](HttpFront& s) {
    HttpLimits limits;
    limits.max_connections = 3;
    s.SetLimits(limits);
  });
  server.AddFile("a.css", "AAAA");
  HttpConnection idle(server.port());
  ASSERT_TRUE(idle.Send("GET /a.css HTTP/1.1\r\nHost: localhost\r\n\r\n"));
  ASSERT_EQ(idle.ReadOneReply().body, "AAAA");
  // Two more hold their places with a request that never ends.
  HttpConnection busy1(server.port(), "127.0.0.2"), busy2(server.port(), "127.0.0.3");
  ASSERT_TRUE(busy1.Send("GET /a.css HTTP/1.1\r\n"));
  ASSERT_TRUE(busy2.Send("GET /a.css HTTP/1.1\r\n"));
  // The fourth client must arrive only once all three are counted open. Otherwise it could be
  // accepted before the cap is reached, and nothing would have to be evicted.
  ASSERT_TRUE(test::Eventually([&] { return server.server().ListenerStats().open.load() == 3; }));
  const HttpReply fresh = SendRaw(server.port(), test::RequestText("GET", "/a.css"), "127.0.0.4");
  EXPECT_EQ(fresh.body, "AAAA") << "served in the idle connection's place";
  EXPECT_TRUE(idle.ClosedWithin(20000));
  // The new client took the idle connection's place: one eviction, and nobody refused.
  EXPECT_EQ(server.server().ListenerStats().evicted_idle.load(), 1u);
  EXPECT_EQ(server.server().ListenerStats().refused.load(), 0u);
}

TEST(HttpFront, ExpectContinueIsAnsweredBeforeTheBody) {
  TestServer server(AddEcho);
  HttpConnection connection(server.port());
  ASSERT_TRUE(connection.Send("POST /x/echo HTTP/1.1\r\nHost: localhost\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\n"));
  // The server sends its interim answer while the body is still unsent, so the client can wait for
  // it before sending.
  ASSERT_TRUE(connection.AnswerWithin(20000));
  char interim[64] = {};
  // Exactly 25 bytes are read, the length of "HTTP/1.1 100 Continue\r\n\r\n", so the final answer
  // stays unread for ReadReply. The zeroed buffer of 64 bytes keeps the text NUL-terminated.
  ASSERT_GT(::recv(connection.fd(), interim, 25, 0), 0);
  EXPECT_EQ(std::string(interim), "HTTP/1.1 100 Continue\r\n\r\n");
  ASSERT_TRUE(connection.Send("body"));
  EXPECT_EQ(connection.ReadReply().body, "POST|/x/echo||body");
}

TEST(HttpFront, HeadHasTheHeadersOfGetAndNoBody) {
  TestServer server;
  server.AddFile("f.txt", "twelve bytes");
  HttpReply test = Request(server.port(), "HEAD", "/x/test");
  EXPECT_EQ(test.status, 200);
  EXPECT_EQ(test.Header("Content-Length"), "7");
  EXPECT_EQ(test.Header("Content-Type"), kHtml);
  EXPECT_EQ(test.body, "");
  HttpReply file = Request(server.port(), "HEAD", "/f.txt");
  EXPECT_EQ(file.Header("Content-Length"), "12");
  EXPECT_EQ(file.Header("Content-Type"), "text/plain;charset=utf-8");
  EXPECT_EQ(file.body, "");
  // HEAD is counted in get like GET, once for the command and once for the file.
  EXPECT_EQ(server.counters().get, 2);
}

TEST(HttpFront, OtherMethodsGetAnEmpty200AndAreNotDispatched) {
  std::atomic<int> calls{0};
  TestServer server([&](HttpFront& s) {
    // A write command (true) counted in cmd, so the test can see that the methods below neither
    // dispatch it nor touch any counter.
    s.AddCommand({"/probe", true, &TSHCount::cmd, [&](const CommandCall&) {
                    HttpResponse r = CommandAnswer();
                    ++calls;
                    r.body = "probe";
                    return r;
                  }});
  });
  // Any method other than GET, HEAD and POST, including the made-up "BREW", gets an empty 200 with
  // length 0, whatever body it sends.
  for (const char* method : {"PUT", "DELETE", "OPTIONS", "PATCH", "TRACE", "BREW"}) {
    HttpReply reply = Request(server.port(), method, "/x/probe", "body");
    EXPECT_EQ(reply.status, 200) << method;
    EXPECT_EQ(reply.body, "") << method;
    EXPECT_EQ(reply.Header("Content-Length"), "0") << method;
  }
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(server.counters().get, 0);
  EXPECT_EQ(server.counters().cmd, 0);
  // POST dispatches even with an empty body, and the cmd counter then moves.
  EXPECT_EQ(Request(server.port(), "POST", "/x/probe", "").body, "probe");
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(server.counters().cmd, 1);
}

// Eight requests held inside the dispatcher by the gate: every worker is busy.
class HeldRequests {
 public:
  // Opens kWorkers connections, each asking for /x/hold, and returns only when that many handlers
  // wait inside the gate.
  HeldRequests(uint16_t port, test::Gate& gate) {
    for (int i = 0; i < HttpServer::kWorkers; ++i) {
      connections_.push_back(std::make_unique<HttpConnection>(port));
      EXPECT_TRUE(connections_.back()->Send(test::RequestText("GET", "/x/hold")));
    }
    EXPECT_TRUE(gate.WaitInside(HttpServer::kWorkers));
  }
  // Once the gate is open: every held request was answered.
  void ExpectAnswered() {
    for (auto& connection : connections_) EXPECT_EQ(connection->ReadReply().body, "held");
  }

 private:
  std::vector<std::unique_ptr<HttpConnection>> connections_;
};

TEST(HttpFront, NinthRequestWaitsForAFreeWorker) {
  test::Gate gate;
  TestServer server([&](HttpFront& s) { gate.AddTo(s); });
  auto open_at_exit = gate.OpenAtExit();
  HeldRequests held(server.port(), gate);
  HttpConnection ninth(server.port());
  ASSERT_TRUE(ninth.Send(test::RequestText("GET", "/x/cmd")));
  // With every worker held, the ninth request stays unanswered for 500 ms. get already counts the
  // held requests but not the ninth, which no worker has taken yet.
  EXPECT_FALSE(ninth.AnswerWithin(500));
  EXPECT_EQ(server.counters().get, HttpServer::kWorkers);

  // Release lets the ninth be served before Open lets the held requests finish.
  gate.Release();
  EXPECT_EQ(ninth.ReadReply().body, "{}");
  gate.Open();
  held.ExpectAnswered();
  EXPECT_EQ(server.counters().get, HttpServer::kWorkers + 1);
}

TEST(HttpFront, ClientGoneBeforeDispatchGetsNothing) {
  test::Gate gate;
  TestServer server([&](HttpFront& s) { gate.AddTo(s); });
  auto open_at_exit = gate.OpenAtExit();
  HeldRequests held(server.port(), gate);
  HttpConnection gone(server.port());
  ASSERT_TRUE(gone.Send(test::RequestText("GET", "/x/test_blow")));
  // It resets the connection while the request waits for a worker, and the reset has reached the
  // server's end before a worker takes the request.
  ASSERT_TRUE(test::Eventually([&] { return server.server().ReadQueueDepth() == 1; }));
  ASSERT_EQ(gone.ServerEndState(), "ESTABLISHED");
  gone.Reset();
  ASSERT_TRUE(test::Eventually([&] { return gone.ServerEndState().empty(); }));
  gate.Open();
  held.ExpectAnswered();
  // The queued test_blow was neither counted nor run, because its client left before a worker took
  // it.
  EXPECT_EQ(server.counters().get, HttpServer::kWorkers);
  EXPECT_EQ(server.counters().blow, 0);
}

TEST(HttpFront, AClientThatEndsItsSendingSideIsAnswered) {
  test::Gate gate;
  TestServer server([&](HttpFront& s) {
    gate.AddTo(s);
    AddEcho(s);
  });
  auto open_at_exit = gate.OpenAtExit();
  // At once, and after waiting for a worker.
  HttpConnection first(server.port());
  ASSERT_TRUE(first.Send(test::RequestText("GET", "/x/test_blow")));
  // A client that closes only its sending side still gets its answer, here at once.
  first.ShutdownWrite();
  EXPECT_EQ(first.ReadReply().body, "blow ok");

  HeldRequests held(server.port(), gate);
  HttpConnection waiting(server.port());
  ASSERT_TRUE(waiting.Send(test::RequestText("POST", "/x/echo", "abc")));
  // Its end arrives while the request waits for a worker: the server's end has taken it before a
  // worker takes the request.
  ASSERT_TRUE(test::Eventually([&] { return server.server().ReadQueueDepth() == 1; }));
  waiting.ShutdownWrite();
  // CLOSE_WAIT shows that the server end has received the client's FIN while the request still
  // waits in the queue.
  ASSERT_TRUE(test::Eventually([&] { return waiting.ServerEndState() == "CLOSE_WAIT"; }));
  gate.Open();
  EXPECT_EQ(waiting.ReadReply().body, "POST|/x/echo||abc");
  held.ExpectAnswered();
  // The 1 is the first request's test_blow; the held requests are /x/hold.
  EXPECT_EQ(server.counters().blow, 1);
}

// Writes need no lock of the process: the database orders them (rows locked, conflicts run again),
// so two writes run at once, as two reads do.
TEST(HttpFront, WriteCommandsRunSideBySideLikeReads) {
  struct Meeting {
    std::mutex m;
    std::condition_variable cv;
    int arrived = 0;
    // Both must be inside at once to return "met".
    bool Meet() {
      std::unique_lock<std::mutex> lock(m);
      ++arrived;
      cv.notify_all();
      return cv.wait_for(lock, std::chrono::seconds(20), [&] { return arrived >= 2; });
    }
  } writes, reads;
  TestServer server([&](HttpFront& s) {
    s.AddCommand({"/meet_write", true, &TSHCount::cmd, [&](const CommandCall&) {
                    HttpResponse r = CommandAnswer();
                    r.body = writes.Meet() ? "met" : "alone";
                    return r;
                  }});
    s.AddCommand({"/meet", false, nullptr, [&](const CommandCall&) {
                    HttpResponse r = CommandAnswer();
                    r.body = reads.Meet() ? "met" : "alone";
                    return r;
                  }});
  });

  std::vector<std::thread> clients;
  std::vector<std::string> bodies(4);
  for (int i = 0; i < 2; ++i) clients.emplace_back([&, i] { bodies[i] = server.Get("/x/meet_write").body; });
  for (int i = 2; i < 4; ++i) clients.emplace_back([&, i] { bodies[i] = server.Get("/x/meet").body; });
  for (auto& t : clients) t.join();
  for (const std::string& body : bodies) EXPECT_EQ(body, "met");
  // Only the write command has a counter (cmd), so the two reads add nothing.
  EXPECT_EQ(server.counters().cmd, 2);
}

TEST(HttpFront, HandlerErrorIs500AndTheLockIsFreeAgain) {
  TestServer server([](HttpFront& s) {
    // A write command that fills a body and then throws. The answer must be the exception text,
    // not "partial".
    s.AddCommand({"/boom", true, nullptr, [](const CommandCall&) -> HttpResponse {
                    HttpResponse r = CommandAnswer();
                    r.body = "partial";
                    throw std::runtime_error("Database error: kaboom");
                  }});
    s.AddCommand({"/locked_ok", true, nullptr, [](const CommandCall&) {
                    HttpResponse r = CommandAnswer();
                    r.body = "{}";
                    return r;
                  }});
  });
  // Three rounds, each with a successful write right after the failing one, show that a thrown
  // write leaves nothing behind that blocks the next write.
  for (int i = 0; i < 3; ++i) {
    HttpReply boom = server.Get("/x/boom");
    EXPECT_EQ(boom.status, 500);
    EXPECT_EQ(boom.reason, "Internal Server Error");
    EXPECT_EQ(boom.body, "Database error: kaboom");
    EXPECT_EQ(boom.Header("Content-Type"), kHtml);
    HttpReply ok = server.Get("/x/locked_ok");
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(ok.body, "{}");
  }
}

// Which database errors run a command again: a conflict runs a write again whole (at its first
// statement as long as others get the row first, later a few times); a lost attachment runs a read
// again once, and a write only when nothing of it was sent.
TEST(HttpFront, DatabaseErrorsThatRunACommandAgain) {
  using Kind = db::Error::Kind;
  struct Case {
    const char* what;
    bool write;
    Kind kind;
    bool nothing_sent;
    bool nothing_read;  // the error came from the first statement
    int failures;  // runs that raise before one succeeds
    int runs;      // runs expected
    int status;
  };
  // runs counts every call of the handler. A write that conflicts after its first statement runs
  // six times in all before the 500. A conflict at its row lock (nothing_read) can run up to 100
  // times, so 50 failures give 51 runs. A lost attachment runs a read again once, and a write once
  // only while nothing was sent, so a second loss ends in 500. A read conflict, a lock time-out or
  // any other error runs only once.
  const Case cases[] = {
      {"write, one conflict", true, Kind::conflict, false, false, 1, 2, 200},
      {"write, conflicts every time", true, Kind::conflict, false, false, 1000, 6, 500},
      {"write, 50 conflicts at its row lock", true, Kind::conflict, false, true, 50, 51, 200},
      {"write, conflicts at its row lock every time", true, Kind::conflict, false, true, 1000, 100, 500},
      {"read, conflict", false, Kind::conflict, false, false, 1, 1, 500},
      {"write, lock time-out", true, Kind::lock_timeout, false, true, 1, 1, 500},
      {"write, lost before anything was sent", true, Kind::connection_lost, true, true, 1, 2, 200},
      {"write, lost after a statement ran", true, Kind::connection_lost, false, false, 1, 1, 500},
      {"write, lost twice before anything was sent", true, Kind::connection_lost, true, true, 2, 2, 500},
      {"read, lost", false, Kind::connection_lost, false, false, 1, 2, 200},
      {"write, other error", true, Kind::other, false, false, 1, 1, 500},
  };
  db::SharedAttachmentPool().Configure(2, std::chrono::seconds(60));  // a rerun attaches afresh
  for (const Case& c : cases) {
    std::atomic<int> runs{0};
    TestServer server([&](HttpFront& s) {
      s.AddCommand({"/flaky", c.write, nullptr, [&](const CommandCall&) {
                      HttpResponse r = CommandAnswer();
                      r.body = "partial";
                      // The designated initializers set the two flags that decide, with kind and
                      // write, whether the command is run again.
                      if (++runs <= c.failures) throw db::Error("database says no", c.kind, {.nothing_sent = c.nothing_sent, .nothing_read = c.nothing_read});
                      r.body = "{}";
                      r.status = 200;
                      return r;
                    }});
    });
    const HttpReply reply = server.Get("/x/flaky");
    EXPECT_EQ(reply.status, c.status) << c.what;
    // A failure answers with the error text, never the body the failed run had filled in.
    EXPECT_EQ(reply.body, c.status == 200 ? "{}" : "database says no") << c.what;
    EXPECT_EQ(runs, c.runs) << c.what;
  }
  db::SharedAttachmentPool().Configure(0, std::chrono::seconds(60));
}

TEST(HttpFront, CountersExactUnderLoad) {
  TestServer server;
  // 8 threads of 40 requests make 320 gets. Every odd i is test_blow, so blow must reach exactly
  // 160, with no count lost to the threads racing.
  constexpr int kThreads = 8, kEach = 40;
  std::atomic<int> good{0};
  std::vector<std::thread> clients;
  for (int t = 0; t < kThreads; ++t) {
    clients.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) {
        if (server.Get(i % 2 ? "/x/test_blow" : "/x/test").status == 200) ++good;
      }
    });
  }
  for (auto& t : clients) t.join();
  EXPECT_EQ(good, kThreads * kEach);
  EXPECT_EQ(server.counters().get, kThreads * kEach);
  EXPECT_EQ(server.counters().blow, kThreads * kEach / 2);
}

// A timeout of 1 s, 4096 bytes for a request and 1024 for its head. These are small enough to
// reach quickly below.
HttpLimits SmallLimits() {
  HttpLimits limits;
  limits.timeout_seconds = 1;
  limits.max_request = 4096;
  limits.max_header = 1024;
  return limits;
}

TEST(HttpFront, Bounds) {
  TestServer server([](HttpFront& s) {
    s.SetLimits(SmallLimits());
    AddEcho(s);
  });
  const uint16_t port = server.port();

  // Within the bounds.
  EXPECT_EQ(Request(port, "POST", "/x/echo", std::string(3000, 'a')).status, 200);

  // Too large: announced, or sent in chunks.
  EXPECT_EQ(SendRaw(port, "POST /x/echo HTTP/1.1\r\nHost: localhost\r\nContent-Length: 100000\r\n\r\n").status, 413);
  std::string chunked = "POST /x/echo HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\n\r\n";
  // "3e8" is hex for 1000, so five chunks make 5000 bytes. That passes 4096 even though each chunk
  // alone would fit, so the bound counts the whole decoded body.
  for (int i = 0; i < 5; ++i) chunked += "3e8\r\n" + std::string(1000, 'b') + "\r\n";
  chunked += "0\r\n\r\n";
  EXPECT_EQ(SendRaw(port, chunked).status, 413);

  // A header over its bound.
  EXPECT_EQ(SendRaw(port, "GET /x/test HTTP/1.1\r\nHost: localhost\r\nX-Big: " + std::string(2000, 'h') + "\r\n\r\n").status, 431);

  // Not HTTP.
  for (const char* raw : {"GARBAGE\r\n\r\n", "GET /x/test FOO/1.1\r\n\r\n", "GET /x/test HTTP/1.1\r\nBad Header\r\n\r\n",
                          "POST /x/echo HTTP/1.1\r\nContent-Length: abc\r\n\r\n"}) {
    EXPECT_EQ(SendRaw(port, raw).status, 400) << raw;
  }

  // A client that stalls is answered 408 or dropped; one that says nothing is dropped.
  HttpConnection stalled(port);
  ASSERT_TRUE(stalled.Send("GET /x/test HTTP/1.1\r\nHost: localhost\r\n"));
  std::string answer = stalled.ReadAll(20000);
  // A stalled head may get a 408 or be dropped without one, so both are accepted here.
  EXPECT_TRUE(answer.empty() || test::ParseReply(answer).status == 408) << answer;
  HttpConnection silent(port);
  EXPECT_TRUE(silent.ClosedWithin(20000));
  HttpConnection slow_body(port);
  ASSERT_TRUE(slow_body.Send("POST /x/echo HTTP/1.1\r\nHost: localhost\r\nContent-Length: 10\r\n\r\nabc"));
  EXPECT_TRUE(slow_body.ClosedWithin(20000));

  // Every worker is still there.
  std::vector<std::thread> clients;
  std::atomic<int> good{0};
  // Twice as many requests as workers must all succeed. This shows that the timeouts above freed
  // every worker they held.
  for (int i = 0; i < 2 * HttpServer::kWorkers; ++i) {
    clients.emplace_back([&] { good += Get(port, "/x/test").body == "teeeest"; });
  }
  for (auto& t : clients) t.join();
  EXPECT_EQ(good, 2 * HttpServer::kWorkers);
}

// A body is framed by its length or by "chunked" alone: a request with any other coding is refused
// and its connection closed, so that nothing after it is read as a request of its own.
TEST(HttpFront, ATransferEncodingOtherThanChunkedIsRefusedAndEndsTheConnection) {
  TestServer server(AddEcho);
  server.AddFile("a.txt", "a");
  const std::string smuggled = "GET /x/test HTTP/1.1\r\nHost: localhost\r\n\r\n";
  // The refused codings are: identity after chunked, identity alone, chunked after gzip, chunked
  // given twice, chunked with a parameter, and an empty value. The client asks for keep-alive, so
  // only the refusal can close the connection, and the GET /x/test sent behind it must never be
  // answered.
  for (const char* coding : {"chunked, identity", "identity", "gzip, chunked", "chunked\r\nTransfer-Encoding: chunked",
                             "chunked;x=1", ""}) {
    SCOPED_TRACE(coding);
    HttpConnection connection(server.port());
    ASSERT_TRUE(connection.Send("GET /a.txt HTTP/1.1\r\nHost: localhost\r\nConnection: keep-alive\r\n"
                                "Transfer-Encoding: " + std::string(coding) + "\r\n\r\n0\r\n\r\n" + smuggled));
    const std::string answers = connection.ReadAll(20000);
    EXPECT_EQ(test::ParseReply(answers).status, 400) << answers;
    EXPECT_EQ(answers.find("teeeest"), std::string::npos) << answers;
  }
  // "chunked" in any letter case frames a body as before.
  const HttpReply chunked = SendRaw(server.port(), "POST /x/echo HTTP/1.1\r\nHost: localhost\r\n"
                                                   "Transfer-Encoding: Chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n");
  EXPECT_EQ(chunked.status, 200);
}

TEST(HttpFront, StopEndsStalledConnectionsAndThePortIsReusable) {
  TestServer server;
  const uint16_t port = server.port();
  {
    test::StalledClients stalled(port, 4, 4);
    // Four connections hold a worker each with a request that never ends. ClosedWhenNudged must
    // then find every one of them closed by the stop.
    server.server().ServerStop();  // must not wait for the clients
    EXPECT_FALSE(server.server().Active());
    EXPECT_EQ(stalled.ClosedWhenNudged(20000), stalled.size());
  }
  // The same port is bound again right after the stop, and the restarted server answers on it.
  server.server().ServerStart(port, server.root().string());
  ASSERT_TRUE(server.server().Active());
  EXPECT_EQ(server.server().Port(), port);
  EXPECT_EQ(Get(port, "/x/test").body, "teeeest");
}

TEST(HttpFront, PortInUseLeavesTheServerInactive) {
  TestServer first;
  HttpFront second;
  second.ServerStart(first.port(), first.root().string());
  EXPECT_FALSE(second.Active());
  // The second server has no port of its own. StartError keeps the text of the failed bind, and
  // the later ServerStop leaves the first server serving.
  EXPECT_EQ(second.StartError(), "Address already in use");
  second.ServerStop();
  EXPECT_EQ(first.Get("/x/test").body, "teeeest");
}

}  // namespace
}  // namespace zentavo
