// The layout holds as the code grows: includes point down the floors (README, "Layout"), and a
// command's path is named in one product file only: the one that holds its row and its handler.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "front/http_front.h"

namespace zentavo {
namespace {

namespace fs = std::filesystem;

// The floors of the product's folders: a file includes its own folder's files and those of lower
// floors only. Queries share what the event store knows of an event's history.
const std::map<std::string, int> kFloors = {
    {"common", 0}, {"db", 1},         {"http", 1},     {"server", 2},  {"events", 3},  {"queries", 4},
    {"commands", 5}, {"demo_plant", 5}, {"framework", 2}, {"front", 6}, {"console", 7},
};

struct Source {
  std::string folder;
  std::string path;  // relative to the source tree
  std::string text;
};

std::vector<Source> ProductSources() {
  std::vector<Source> sources;
  for (const auto& [folder, floor] : kFloors) {
    for (const auto& entry : fs::directory_iterator(fs::path(ZEN_SOURCE_DIR) / folder)) {
      const std::string ext = entry.path().extension().string();
      if (ext != ".cpp" && ext != ".h") continue;
      std::ifstream in(entry.path());
      std::ostringstream text;
      text << in.rdbuf();
      sources.push_back({folder, folder + "/" + entry.path().filename().string(), text.str()});
    }
  }
  return sources;
}

TEST(Layout, IncludesPointDownTheFloors) {
  static const std::regex include("#include \"([a-z_]+)/[^\"]+\"");
  const std::vector<Source> sources = ProductSources();
  ASSERT_GT(sources.size(), 100u);
  for (const Source& source : sources) {
    for (std::sregex_iterator it(source.text.begin(), source.text.end(), include), end; it != end; ++it) {
      const std::string folder = (*it)[1].str();
      if (folder == source.folder) continue;
      const auto floor = kFloors.find(folder);
      ASSERT_NE(floor, kFloors.end()) << source.path << " includes " << it->str();
      EXPECT_LT(floor->second, kFloors.at(source.folder)) << source.path << " includes " << it->str();
    }
  }
}

TEST(Layout, EachCommandIsNamedByTheFileOfItsRowAlone) {
  const std::vector<Source> sources = ProductSources();
  HttpFront server;
  ASSERT_FALSE(server.Commands().empty());
  for (const auto& command : server.Commands()) {
    const std::string quoted = "\"" + command.path + "\"";
    std::vector<std::string> naming;
    for (const Source& source : sources) {
      if (source.text.find(quoted) != std::string::npos) naming.push_back(source.path);
    }
    ASSERT_EQ(naming.size(), 1u) << command.path << " is named by " << testing::PrintToString(naming);
    EXPECT_EQ(naming[0].rfind("commands/", 0), 0u) << command.path << " is named by " << naming[0];
  }
}

}  // namespace
}  // namespace zentavo
