// StaticSite: the static root folder as browsers see it: the front end's page for "/", its
// files, and a 404 page for what is missing (server/static_files.h resolves and serves them).
#pragma once

#include <string>

#include "http/http_request.h"
#include "server/static_files.h"

namespace zentavo {

class StaticSite {
 public:
  StaticSite() = default;
  explicit StaticSite(const std::string& folder) : root_(folder) {}

  // Answers `request` from the root folder: the file (or a 304), else 404 with a small page.
  void Serve(HttpResponse& response, const HttpRequest& request) const;

 private:
  StaticRoot root_;
};

}  // namespace zentavo
