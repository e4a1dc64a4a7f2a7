// The HTTP reference against the server: every command of the command table has its section in
// docs/http-api.md, and the curl examples of the documents work when pasted. Each example that
// calls the demo server (port 8090) is run with the real curl against this build's server on a
// freshly made demo plant, in document order (some use what an earlier one did), and its answer
// is compared with the one the document shows: the same text where it cannot change, the same
// members in the same order where it is JSON (values follow the day the plant is made).
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <boost/json.hpp>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "events/plant_schema.h"
#include "front/http_front.h"
#include "support/db_temp.h"
#include "support/http_plant.h"
#include "support/http_test_server.h"

namespace zentavo {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::TestServer;

const char* const kDocuments[] = {"README.md", "docs/demo.md", "docs/http-api.md", "docs/deploy.md"};

std::string ReadSource(const std::string& relative) {
  std::ifstream in(fs::path(ZEN_SOURCE_DIR) / relative, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// One curl command of a document, with the answer shown after it ("$ curl ..." lines in a code
// block are followed by their output; other curl lines show none).
struct Example {
  std::string where;    // "docs/http-api.md:123"
  std::string command;  // continuation lines joined, comment removed
  bool shows_answer = false;
  std::vector<std::string> answer;
};

// The command without a trailing "# comment" (one outside single quotes).
std::string WithoutComment(const std::string& line) {
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '\'') quoted = !quoted;
    if (!quoted && line[i] == '#' && i > 0 && line[i - 1] == ' ') return line.substr(0, line.find_last_not_of(' ', i - 1) + 1);
  }
  return line;
}

std::vector<Example> CurlExamples(const std::string& document) {
  std::vector<Example> examples;
  std::istringstream in(ReadSource(document));
  bool fenced = false;
  Example* open = nullptr;  // the "$" example whose answer lines are being read
  int number = 0;
  std::string line;
  auto next_line = [&] {
    if (!std::getline(in, line)) return false;
    ++number;
    return true;
  };
  while (next_line()) {
    if (line.rfind("```", 0) == 0) {
      fenced = !fenced;
      open = nullptr;
      continue;
    }
    if (!fenced) {
      static const std::regex inline_curl("`(curl [^`]+)`");
      for (std::sregex_iterator it(line.begin(), line.end(), inline_curl), end; it != end; ++it)
        examples.push_back({document + ":" + std::to_string(number), (*it)[1], false, {}});
      continue;
    }
    const bool prompt = line.rfind("$ curl ", 0) == 0;
    if (prompt || line.rfind("curl ", 0) == 0) {
      Example example{document + ":" + std::to_string(number), "", prompt, {}};
      std::string command = prompt ? line.substr(2) : line;
      while (!command.empty() && command.back() == '\\' && next_line()) command.pop_back(), command += line;
      example.command = WithoutComment(command);
      examples.push_back(example);
      open = prompt ? &examples.back() : nullptr;
    } else if (open != nullptr && line.rfind("$ ", 0) != 0) {
      open->answer.push_back(line);
    } else {
      open = nullptr;
    }
  }
  return examples;
}

// The URLs of a command line.
std::vector<std::string> Urls(const std::string& command) {
  std::vector<std::string> urls;
  static const std::regex url("https?://[^ '\"]+");
  for (std::sregex_iterator it(command.begin(), command.end(), url), end; it != end; ++it) urls.push_back(it->str());
  return urls;
}

bool Globoff(const std::string& command) {
  return command.find(" -g ") != std::string::npos || command.find(" --globoff ") != std::string::npos;
}

TEST(HttpApiDoc, EveryCommandOfTheTableHasItsSectionAndNoOther) {
  const std::string reference = ReadSource("docs/http-api.md");
  HttpFront server;
  ASSERT_FALSE(server.Commands().empty());
  for (const auto& command : server.Commands())
    EXPECT_NE(reference.find("\n### `" + command.path + "`\n"), std::string::npos) << command.path;
  // And no section for a command that the server does not have.
  static const std::regex section("\n### `(/[^`]*)`\n");
  for (std::sregex_iterator it(reference.begin(), reference.end(), section), end; it != end; ++it) {
    const std::string path = (*it)[1].str();
    bool known = false;
    for (const auto& command : server.Commands()) known = known || command.path == path;
    EXPECT_TRUE(known) << path;
  }
}

TEST(HttpApiDoc, CurlSendsEveryExampleAsWritten) {
  // curl takes {...} and [...] in a URL for its own patterns, unless told not to.
  for (const char* document : kDocuments) {
    const auto examples = CurlExamples(document);
    EXPECT_FALSE(examples.empty()) << document;
    for (const Example& example : examples) {
      for (const std::string& url : Urls(example.command)) {
        if (url.find_first_of("{}[]") != std::string::npos) {
          EXPECT_TRUE(Globoff(example.command)) << example.where << ": " << example.command;
        }
      }
    }
  }
}

struct CurlRun {
  int status = -1;   // curl's exit status
  int http = 0;      // the answer's status code
  std::string body;  // what curl printed
};

CurlRun RunCurl(const std::string& command, const fs::path& dir) {
  const fs::path err = dir / "curl.err";
  const std::string line = "cd '" + dir.string() + "' && " + command + " -sS -w '%{stderr}%{http_code}' 2>'" + err.string() + "'";
  CurlRun run;
  FILE* pipe = ::popen(line.c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.body.append(buffer, n);
  const int raw = ::pclose(pipe);
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  std::ifstream in(err);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (text.size() >= 3) run.http = std::atoi(text.substr(text.size() - 3).c_str());
  return run;
}

// Digits and day names hidden: what stays is what a later day does not change.
std::string Masked(const std::string& text) {
  static const std::regex digits("[0-9]+");
  static const std::regex day_name("\\((Pn|Wt|Śr|Cz|Pt|So|Nd)\\)");
  return std::regex_replace(std::regex_replace(text, day_name, "(..)"), digits, "0");
}

// The same members in the same order, with values of the same kinds; of a list its first item.
void ExpectSameShape(const boost::json::value& shown, const boost::json::value& got, const std::string& path) {
  ASSERT_EQ(shown.kind() == boost::json::kind::int64 || shown.kind() == boost::json::kind::uint64
                ? boost::json::kind::int64 : shown.kind(),
            got.kind() == boost::json::kind::int64 || got.kind() == boost::json::kind::uint64
                ? boost::json::kind::int64 : got.kind())
      << path;
  if (shown.is_object()) {
    std::vector<std::string> shown_keys, got_keys;
    for (const auto& member : shown.as_object()) shown_keys.emplace_back(member.key());
    for (const auto& member : got.as_object()) got_keys.emplace_back(member.key());
    ASSERT_EQ(shown_keys, got_keys) << path;
    for (const auto& member : shown.as_object())
      ExpectSameShape(member.value(), got.as_object().at(member.key()), path + "." + std::string(member.key()));
  } else if (shown.is_array() && !shown.as_array().empty()) {
    ASSERT_FALSE(got.as_array().empty()) << path;
    ExpectSameShape(shown.as_array()[0], got.as_array()[0], path + "[0]");
  }
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (size_t i = 0; i < lines.size(); ++i) text += (i ? "\n" : "") + lines[i];
  return text;
}

TEST(HttpApiDoc, ExamplesAnswerWhatTheDocumentsShow) {
  TempDir plant;
  CreatePlantDatabases(plant.path().string(), true, test::EmbeddedParams());
  test::UsePlantFolder(plant.path().string() + "/");
  TestServer server;
  std::set<std::string> commands;
  for (const auto& command : server.server().Commands()) commands.insert(command.path);

  int ran = 0;
  for (const char* document : kDocuments) {
    TempDir cwd;  // files an example saves (photo.jpg) are there for the later ones
    for (const Example& example : CurlExamples(document)) {
      const std::vector<std::string> urls = Urls(example.command);
      if (urls.empty()) continue;
      static const std::regex demo("^http://(127\\.0\\.0\\.1|localhost):8090(/[^?]*)");
      std::smatch m;
      if (!std::regex_search(urls[0], m, demo)) continue;  // another server (https://, nginx)
      // A command that this build does not serve yet would be answered as a missing file.
      const std::string path = m[2];
      if (std::count(path.begin(), path.end(), '/') == 2 && !commands.count(path.substr(path.rfind('/'))))
        continue;
      SCOPED_TRACE(example.where + ": " + example.command);
      std::string command = example.command;
      for (size_t at; (at = command.find(":8090/")) != std::string::npos;)
        command.replace(at, 5, ":" + std::to_string(server.port()));
      const CurlRun run = RunCurl(command, cwd.path());
      ++ran;
      EXPECT_EQ(run.status, 0) << run.body;
      // 400 would be an argument the server could not read, 500 a failed command.
      EXPECT_TRUE(run.http == 200 || run.http == 404) << run.http << " " << run.body;
      if (!example.shows_answer || command.find(" -I ") != std::string::npos) continue;
      const std::string shown = Joined(example.answer);
      if (shown.find("…") != std::string::npos) continue;  // shortened in the document
      boost::json::error_code ec;
      const boost::json::value shown_json = boost::json::parse(shown, ec);
      if (!ec && !shown.empty()) {
        const boost::json::value got = boost::json::parse(run.body, ec);
        ASSERT_FALSE(ec) << run.body;
        ExpectSameShape(shown_json, got, "answer");
      } else {
        EXPECT_EQ(Masked(run.body), Masked(shown));
      }
    }
  }
  EXPECT_GE(ran, 20);
}

}  // namespace
}  // namespace zentavo
