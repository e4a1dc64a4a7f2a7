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

namespace zentavo {

// `root` must be canonical (std::filesystem::canonical). `name` is relative to the root and
// UTF-8. The result is the canonical path of an existing file or folder inside the root.
std::optional<std::filesystem::path> ResolveStaticFile(const std::filesystem::path& root, std::string_view name);

// The MIME type for the extension of `name` (letter case ignored); "application/octet-stream"
// when the extension is unknown or missing.
std::string_view MimeType(std::string_view name);

// `text` with &, <, >, " and ' as HTML character references.
std::string HtmlEscape(std::string_view text);

}  // namespace zentavo
