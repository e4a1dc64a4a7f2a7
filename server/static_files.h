// Static files below a root folder. ResolveStaticFile maps the name taken from a request path to a
// file that lies inside the root, and to nothing otherwise: ".." segments, absolute names, NUL
// bytes and symbolic links that lead out of the root all resolve to nothing, so the caller
// answers them as a missing file. A backslash counts as a path separator, as it does for clients
// written for the Windows server. MimeType gives the content type of a file name's extension.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "http/http_request.h"

namespace zentavo {

// `name` as a relative path with "/" separators, without empty and "." segments; nullopt when it
// has a ".." segment, is absolute or holds a NUL byte.
std::optional<std::string> StaticRelativeName(std::string_view name);

// `root` must be canonical (std::filesystem::canonical). `name` is relative to the root and
// UTF-8. The result is the canonical path of an existing file or folder inside the root.
std::optional<std::filesystem::path> ResolveStaticFile(const std::filesystem::path& root, std::string_view name);

// The static root folder, held open. A file is opened relative to it in one step that the
// kernel keeps inside the folder, so nothing can change between a check and the open. Links are
// followed while they stay inside; a link with an absolute target is not followed at all. Where
// the kernel lacks that call, ResolveStaticFile and a plain open are used instead.
class StaticRoot {
 public:
  StaticRoot() = default;
  // Invalid when `folder` is no folder.
  explicit StaticRoot(const std::string& folder);
  ~StaticRoot();
  StaticRoot(StaticRoot&& other) noexcept;
  StaticRoot& operator=(StaticRoot&& other) noexcept;
  StaticRoot(const StaticRoot&) = delete;
  StaticRoot& operator=(const StaticRoot&) = delete;

  bool Valid() const { return fd_ >= 0; }
  // Opens the regular file `name` (relative to the root) into `file`; false when it is missing,
  // no regular file or not inside the root.
  bool Open(std::string_view name, FileBody& file) const;
  // The modification time (seconds since 1970) of the plain file `name` inside the root, without
  // opening it; nullopt when it is missing, no regular file, or a symbolic link (which only Open
  // may follow, as far as it stays inside the root).
  std::optional<int64_t> Modified(std::string_view name) const;

 private:
  int fd_ = -1;
  std::filesystem::path canonical_;
};

// The MIME type for the extension of `name` (letter case ignored); "application/octet-stream"
// when the extension is unknown or missing.
std::string_view MimeType(std::string_view name);

// Answers a static file the way a careful web server does, so that a browser downloads each file
// once and as small as it can be:
//   - ETag ("<mtime hex>-<size hex>") and Last-Modified on every file; a request whose
//     If-None-Match names the ETag (or, without one, whose If-Modified-Since is not older than
//     the file) gets 304 and no body;
//   - Cache-Control: revalidate every time (`no-cache`); a name below `_/<version>/` names the
//     file below it for good (`max-age` of a year, `immutable`), since its URL changes with it,
//     except for the version `dev` of a checkout's page, revalidated like the rest;
//   - a text file goes out as its precompressed sibling `<name>.gz` (made when the front end is
//     installed, never per request) with `Content-Encoding: gzip` when the client takes gzip and
//     the file beside it is a plain file (not a link) not newer than the sibling; only the
//     sibling is then opened; `Vary: Accept-Encoding` on every text file.
// Fills `response` (status 200 or 304, content type, headers, file) and answers true; false when
// there is no such file, leaving `response` as it was.
bool ServeStatic(const StaticRoot& root, std::string_view name, const HttpRequest& request, HttpResponse& response);

// The name a versioned static URL stands for: "_/<version>/js/main.js" is "js/main.js"; other
// names are themselves. `versioned` tells which it was.
std::string_view UnversionedName(std::string_view name, bool& versioned);

// `text` with &, <, >, " and ' as HTML character references.
std::string HtmlEscape(std::string_view text);

}  // namespace zentavo
