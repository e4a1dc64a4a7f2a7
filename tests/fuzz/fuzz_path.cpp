// The path test and static-file resolution: no document may resolve outside the root.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "http/request_params.h"
#include "server/static_files.h"
#include "front/http_front.h"

namespace {

// Makes the scratch root once per process: a www folder with an img subfolder below the temporary
// directory. It is canonicalised so that the prefix test on resolved files compares resolved paths
// on both sides.
const std::filesystem::path& Root() {
  static const std::filesystem::path root = [] {
    const auto base = std::filesystem::temp_directory_path() / "zentavo-fuzz-root";
    std::filesystem::create_directories(base / "www" / "img");
    return std::filesystem::canonical(base / "www");
  }();
  return root;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view raw(reinterpret_cast<const char*>(data), size);
  const std::string document = zentavo::PercentDecode(raw, false);
  (void)zentavo::HttpFront::IsCommand(document, "/get_asset_list");
  // The first character of the decoded document, normally its leading slash, is dropped. An empty
  // input gives an empty name, because substr(1) on an empty view would throw std::out_of_range.
  const std::string_view name = document.empty() ? std::string_view() : std::string_view(document).substr(1);
  if (const auto file = zentavo::ResolveStaticFile(Root(), name)) {
    const std::string inside = file->string();
    // Any resolved file whose text does not begin with the root's text aborts the run.
    if (inside.compare(0, Root().string().size(), Root().string()) != 0) std::abort();
  }
  return 0;
}
