/*
 * Serves files from a static folder. StaticRelativeName normalizes request names, and StaticRoot
 * opens them beneath a held folder descriptor, with openat2 kept below the root or a
 * canonical-path check where the kernel lacks openat2. ServeStatic answers with a MIME type, cache
 * validators, a caching policy and, when possible, a precompressed .gz sibling. UnversionedName
 * strips the _/<version>/ prefix before lookup. The unnamed-namespace helpers parse
 * Accept-Encoding, If-None-Match and If-Modified-Since and format the ETag and the HTTP date.
 */
#include "server/static_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <utility>

#include "common/ascii_text.h"

namespace zentavo {
namespace {

// Kept in byte order by lower-case extension so that MimeType can binary-search it. A new entry
// must go in its sorted place and the count in the array type must match the entries, or the
// static_assert below fails.
constexpr std::array<std::pair<std::string_view, std::string_view>, 54> kMimeTypes{{
    {"7z", "application/x-7z-compressed"},
    {"apk", "application/vnd.android.package-archive"},
    {"appcache", "text/cache-manifest"},
    {"avi", "video/x-msvideo"},
    {"avif", "image/avif"},
    {"bmp", "image/bmp"},
    // The plant's certificate authority, which a phone offers to install when it is sent so.
    {"cer", "application/x-x509-ca-cert"},
    {"crt", "application/x-x509-ca-cert"},
    {"css", "text/css"},
    {"csv", "text/csv"},
    {"doc", "application/msword"},
    {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {"eot", "application/vnd.ms-fontobject"},
    {"gif", "image/gif"},
    {"gz", "application/gzip"},
    {"htm", "text/html"},
    {"html", "text/html"},
    {"ico", "image/x-icon"},
    {"jpe", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"jpg", "image/jpeg"},
    {"js", "text/javascript"},
    {"json", "application/json"},
    {"map", "application/json"},
    {"md", "text/markdown"},
    {"mjs", "text/javascript"},
    {"mp3", "audio/mpeg"},
    {"mp4", "video/mp4"},
    {"mpeg", "video/mpeg"},
    {"odt", "application/vnd.oasis.opendocument.text"},
    {"oga", "audio/ogg"},
    {"ogg", "audio/ogg"},
    {"ogv", "video/ogg"},
    {"otf", "font/otf"},
    {"pdf", "application/pdf"},
    {"png", "image/png"},
    {"ppt", "application/vnd.ms-powerpoint"},
    {"rar", "application/vnd.rar"},
    {"rtf", "application/rtf"},
    {"svg", "image/svg+xml"},
    {"tar", "application/x-tar"},
    {"tif", "image/tiff"},
    {"tiff", "image/tiff"},
    {"ttf", "font/ttf"},
    {"txt", "text/plain"},
    {"wasm", "application/wasm"},
    {"wav", "audio/wav"},
    {"webm", "video/webm"},
    {"webmanifest", "application/manifest+json"},
    {"webp", "image/webp"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"xls", "application/vnd.ms-excel"},
    {"xml", "application/xml"},
}};
static_assert(std::is_sorted(kMimeTypes.begin(), kMimeTypes.end()), "MimeType looks extensions up by halving");

// Compares strings only, so both paths must already be canonical. The character after the root
// must be '/', so "/srv/www" contains "/srv/www/a" but not "/srv/wwwx"; a root ending in '/'
// contains everything below it.
bool IsInside(const std::filesystem::path& root, const std::filesystem::path& path) {
  const std::string& r = root.native();
  const std::string& p = path.native();
  if (p == r) return true;
  if (p.size() <= r.size() || p.compare(0, r.size(), r) != 0) return false;
  return r.back() == '/' || p[r.size()] == '/';
}

// Only these types get the .gz sibling lookup and a Vary header.
bool Compressible(std::string_view type) {
  return type.starts_with("text/") || type == "application/json" || type == "application/manifest+json" ||
         type == "image/svg+xml" || type == "application/xml";
}



// True when Accept-Encoding takes gzip: named (or "*") without "q=0".
bool TakesGzip(std::string_view accept) {
  // Each comma-separated item is lower-cased and split at ';', and a later item for the same
  // coding overrides an earlier one. q counts as a refusal only when it is zero: "gzip;q=0.000"
  // refuses, while "gzip;q=0.5" does not.
  bool gzip = false, star = false;
  while (!accept.empty()) {
    const size_t comma = accept.find(',');
    std::string item = AsciiLower(TrimBlanks(accept.substr(0, comma)));
    accept = comma == std::string_view::npos ? std::string_view() : accept.substr(comma + 1);
    const size_t semicolon = item.find(';');
    std::string coding(TrimBlanks(std::string_view(item).substr(0, semicolon)));
    bool refused = false;
    if (semicolon != std::string::npos) {
      std::string params(item.substr(semicolon + 1));
      params.erase(std::remove(params.begin(), params.end(), ' '), params.end());
      refused = params.starts_with("q=0") && params.find_first_not_of("q=0.", 0) == std::string::npos;
    }
    if (coding == "gzip") gzip = !refused;
    if (coding == "*") star = !refused;
  }
  return gzip || star;
}

// Modification time and size in hex, quoted: 0x5f000000 and 1234 bytes give "5f000000-4d2" in
// quotes, so a change to either gives a new tag.
std::string EntityTag(const FileBody& file) {
  char text[48];
  std::snprintf(text, sizeof text, "\"%llx-%llx\"", static_cast<unsigned long long>(file.modified()),
                static_cast<unsigned long long>(file.size()));
  return text;
}

// gmtime_r writes into a local tm, so concurrent requests share no buffer. For example, 0 gives
// "Thu, 01 Jan 1970 00:00:00 GMT".
std::string HttpDate(int64_t seconds) {
  const time_t t = static_cast<time_t>(seconds);
  struct tm tm {};
  ::gmtime_r(&t, &tm);
  char text[64];
  const size_t length = ::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return std::string(text, length);
}

// Seconds since 1970 of an IMF-fixdate; nullopt for anything else.
std::optional<int64_t> ParseHttpDate(std::string_view text) {
  const std::string copy(TrimBlanks(text));
  struct tm tm {};
  // The whole trimmed text must match, since any trailing text gives nullopt; timegm reads the
  // fields as UTC.
  const char* end = ::strptime(copy.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &tm);
  if (end == nullptr || *end != '\0') return std::nullopt;
  return static_cast<int64_t>(::timegm(&tm));
}

// True when If-None-Match names `tag` (weakly compared, as for a GET) or is "*".
bool TagMatches(std::string_view header, const std::string& tag) {
  while (!header.empty()) {
    const size_t comma = header.find(',');
    std::string_view item = TrimBlanks(header.substr(0, comma));
    header = comma == std::string_view::npos ? std::string_view() : header.substr(comma + 1);
    // A bare "*" matches any existing file. "W/" is dropped from the request's tags, so a weak tag
    // equal to ours still matches.
    if (item == "*") return true;
    if (item.starts_with("W/")) item.remove_prefix(2);
    if (item == tag) return true;
  }
  return false;
}

}  // namespace

// Needs a non-empty version segment: "_/v12/app.js" gives "app.js" with versioned set, while
// "_//app.js" and "_/v12" stay as they are.
std::string_view UnversionedName(std::string_view name, bool& versioned) {
  versioned = false;
  if (!name.starts_with("_/")) return name;
  const size_t slash = name.find('/', 2);
  if (slash == std::string_view::npos || slash == 2) return name;
  versioned = true;
  return name.substr(slash + 1);
}

bool ServeStatic(const StaticRoot& root, std::string_view requested, const HttpRequest& request,
                 HttpResponse& response) {
  bool versioned = false;
  const std::string_view name = UnversionedName(requested, versioned);
  const std::string_view type = MimeType(name);
  const bool text = Compressible(type);
  std::vector<std::pair<std::string, std::string>> headers;
  FileBody file;
  // If the sibling opens but the plain file is newer, missing or not a plain file, `packed` is
  // dropped and the plain file is opened below instead.
  if (text && TakesGzip(request.accept_encoding)) {
    // Only the sibling is opened; the file beside it is looked at, to be there and not newer.
    FileBody packed;
    if (root.Open(std::string(name) + ".gz", packed)) {
      const std::optional<int64_t> plain = root.Modified(name);
      if (plain && packed.modified() >= *plain) {
        file = std::move(packed);
        headers.emplace_back("Content-Encoding", "gzip");
      }
    }
  }
  // A missing plain file returns false here, before `response` has been touched.
  if (!file.IsOpen() && !root.Open(name, file)) return false;
  // The tag and date describe the file actually sent, so the gzip sibling has an ETag of its own,
  // distinct from the plain file's.
  const std::string tag = EntityTag(file);
  headers.emplace_back("ETag", tag);
  headers.emplace_back("Last-Modified", HttpDate(file.modified()));
  // `_/dev/` is how a checkout's page names its files while they are being changed: asked for
  // again like any other name, or the developer would not see his changes.
  const bool for_good = versioned && !requested.starts_with("_/dev/");
  headers.emplace_back("Cache-Control", for_good ? "public, max-age=31536000, immutable" : "no-cache");
  if (text) headers.emplace_back("Vary", "Accept-Encoding");

  bool unchanged = false;
  // If-None-Match takes precedence: when it is present, If-Modified-Since is ignored even if the
  // tag does not match. A date that does not parse never gives 304.
  if (!TrimBlanks(request.if_none_match).empty()) {
    unchanged = TagMatches(request.if_none_match, tag);
  } else if (const auto since = ParseHttpDate(request.if_modified_since)) {
    // Both sides are in whole seconds: a file modified at 1000 with If-Modified-Since at 1000
    // counts as unchanged.
    unchanged = file.modified() <= *since;
  }
  response.content_disposition = "inline";
  for (auto& header : headers) {
    // A 304 carries no body, so it gets no Content-Encoding; ETag, Last-Modified, Cache-Control
    // and Vary are still sent.
    if (unchanged && header.first == "Content-Encoding") continue;
    response.headers.push_back(std::move(header));
  }
  if (unchanged) {
    response.status = 304;
    response.content_type.clear();
    response.body.clear();
    response.file.Close();
    return true;
  }
  response.status = 200;
  response.content_type = std::string(type) + ";charset=utf-8";
  response.file = std::move(file);
  return true;
}

// NUL is rejected first. Each segment between '/' or '\\' is then checked, and the loop runs
// through start == size so that the last segment is handled. "a\\./b//c" gives "a/b/c", "/a" and
// "a/../b" give nullopt, and "" gives "".
std::optional<std::string> StaticRelativeName(std::string_view name) {
  if (name.find('\0') != std::string_view::npos) return std::nullopt;
  std::string relative;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = name.size();
    std::string_view segment = name.substr(start, end - start);
    if (segment == "..") return std::nullopt;
    // An empty first segment would make the name absolute: never inside the root.
    if (segment.empty() && start == 0 && end < name.size()) return std::nullopt;
    if (!segment.empty() && segment != ".") {
      if (!relative.empty()) relative += '/';
      relative += segment;
    }
    start = end + 1;
  }
  return relative;
}

std::optional<std::filesystem::path> ResolveStaticFile(const std::filesystem::path& root, std::string_view name) {
  auto relative = StaticRelativeName(name);
  if (!relative) return std::nullopt;
  std::error_code ec;
  // canonical resolves every link and fails for a missing file, so a link whose target lies
  // outside the root is caught by IsInside.
  std::filesystem::path resolved = std::filesystem::canonical(root / *relative, ec);
  if (ec || !IsInside(root, resolved)) return std::nullopt;
  return resolved;
}

StaticRoot::StaticRoot(const std::string& folder) {
  // O_PATH opens the folder only as an anchor for the relative opens and fstatat below; an empty
  // name means the working folder.
  fd_ = ::open(folder.empty() ? "." : folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  std::error_code ec;
  canonical_ = std::filesystem::canonical(folder.empty() ? "." : folder, ec);
  // The descriptor serves openat2 and the canonical path serves the fallback, so a failure of
  // either leaves the root invalid.
  if (ec && fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

StaticRoot::~StaticRoot() {
  if (fd_ >= 0) ::close(fd_);
}

StaticRoot::StaticRoot(StaticRoot&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), canonical_(std::move(other.canonical_)) {}

// The self-check stops a self-move from closing the descriptor it would then keep.
StaticRoot& StaticRoot::operator=(StaticRoot&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    canonical_ = std::move(other.canonical_);
  }
  return *this;
}

bool StaticRoot::Open(std::string_view name, FileBody& file) const {
  if (fd_ < 0) return false;
  auto relative = StaticRelativeName(name);
  // An empty relative name, such as "" or "./", would name the root itself, so it is refused.
  if (!relative || relative->empty()) return false;
  open_how how{};
  // O_NONBLOCK keeps an open of a FIFO from blocking.
  how.flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;
  // RESOLVE_BENEATH makes the kernel reject any resolution that leaves the root, whether through
  // ".." or a link, as well as absolute link targets; RESOLVE_NO_MAGICLINKS also refuses
  // /proc-style links.
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  long fd = ::syscall(SYS_openat2, fd_, relative->c_str(), &how, sizeof how);
  if (fd >= 0) return file.Adopt(static_cast<int>(fd));
  // Only a kernel without openat2 falls back; any other error, such as leaving the root or a
  // missing file, is final.
  if (errno != ENOSYS) return false;
  auto resolved = ResolveStaticFile(canonical_, *relative);
  return resolved && file.Open(*resolved);
}

std::optional<int64_t> StaticRoot::Modified(std::string_view name) const {
  if (fd_ < 0) return std::nullopt;
  auto relative = StaticRelativeName(name);
  if (!relative || relative->empty()) return std::nullopt;
  struct stat st {};
  // AT_SYMLINK_NOFOLLOW makes a link look like a link, so S_ISREG fails and the .gz sibling is
  // never chosen against a linked plain file.
  if (::fstatat(fd_, relative->c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
    return std::nullopt;
  return static_cast<int64_t>(st.st_mtim.tv_sec);
}

std::string_view MimeType(std::string_view name) {
  size_t slash = name.find_last_of("/\\");
  std::string_view file = slash == std::string_view::npos ? name : name.substr(slash + 1);
  size_t dot = file.rfind('.');
  // Extensions longer than 16 characters are not looked up. Only ASCII letters are lowered, so
  // "Photo.JPG" finds "jpg", and "archive.tar.gz" looks up "gz".
  if (dot == std::string_view::npos || file.size() - dot - 1 > 16) return "application/octet-stream";
  std::string ext(file.substr(dot + 1));
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
  auto it = std::lower_bound(kMimeTypes.begin(), kMimeTypes.end(), ext,
                             [](const auto& entry, const std::string& key) { return entry.first < key; });
  if (it != kMimeTypes.end() && it->first == ext) return it->second;
  return "application/octet-stream";
}

// Escaping both quote kinds makes the result usable inside single- or double-quoted attribute
// values as well as in element text.
std::string HtmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace zentavo
