// The path test of the dispatcher, static file resolution inside the root, and the MIME table.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "server/static_files.h"
#include "front/http_front.h"
#include "support/db_temp.h"

namespace zentavo {
namespace {

// A path, a command, and whether IsCommand should report that the path names that command.
struct PathCase {
  std::string document;
  std::string command;
  bool names;
};

// In these cases, the text after the first "/" begins with one segment that is skipped. What
// follows from the next "/" must equal the command, ignoring ASCII letter case, or be "/" when
// nothing follows. So "x/test" leaves only "test", which has no "/" and reads as "/", while
// "a/b/test" leaves "/test".
TEST(IsCommand, SecondAndLastSegmentOnly) {
  const PathCase cases[] = {
      {"/api/get_crr_ev", "/get_crr_ev", true},
      {"/x/GET_CRR_EV", "/get_crr_ev", true},
      {"/API/Get_Crr_Ev", "/get_crr_ev", true},
      {"//get_crr_ev", "/get_crr_ev", true},
      {"/get_crr_ev", "/get_crr_ev", false},  // one segment only
      {"/a/b/get_crr_ev", "/get_crr_ev", false},
      {"/api/get_crr_ev/", "/get_crr_ev", false},
      {"/x/get_asset_list", "/get_asset_list", true},
      {"/x/get_asset_list_count", "/get_asset_list", false},  // whole segments, never prefixes
      {"/x/get_asset_listold", "/get_asset_list", false},
      {"/x/get_asset_list", "/get_asset_list_count", false},
      {"", "/", true},  // nothing after the segments: "/"
      {"/x", "/", true},
      {"/x/", "/", true},
      {"x/test", "/test", false},  // the first segment runs to the first "/"
      {"a/b/test", "/test", true},
      {"/x/tęst", "/test", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HttpFront::IsCommand(c.document, c.command), c.names) << c.document << " " << c.command;
  }
}

// The root holds index.html and img/a.png, and secret.txt lies outside it. out.txt and outdir link
// outside the root, and in.png is an absolute link to a file inside it. root_ is canonical, so the
// expected paths compare equal to resolved ones even when the temporary directory's own path
// contains links.
class ResolveStaticFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir_.path() / "root/img");
    root_ = std::filesystem::canonical(dir_.path() / "root");
    test::WriteFile(root_ / "index.html", "i");
    test::WriteFile(root_ / "img/a.png", "p");
    test::WriteFile(dir_.path() / "secret.txt", "s");
    std::filesystem::create_symlink(dir_.path() / "secret.txt", root_ / "out.txt");
    std::filesystem::create_symlink(dir_.path(), root_ / "outdir");
    std::filesystem::create_symlink(root_ / "img/a.png", root_ / "in.png");
  }
  test::TempDir dir_;
  std::filesystem::path root_;
};

// Backslashes count as separators, empty and "." segments collapse, and a link is followed to its
// target.
TEST_F(ResolveStaticFileTest, FilesInsideTheRoot) {
  EXPECT_EQ(ResolveStaticFile(root_, "index.html"), root_ / "index.html");
  EXPECT_EQ(ResolveStaticFile(root_, "img/a.png"), root_ / "img/a.png");
  EXPECT_EQ(ResolveStaticFile(root_, "img\\a.png"), root_ / "img/a.png");  // Windows clients' separator
  EXPECT_EQ(ResolveStaticFile(root_, "img//./a.png"), root_ / "img/a.png");
  EXPECT_EQ(ResolveStaticFile(root_, "in.png"), root_ / "img/a.png");  // a link that stays inside
}

// Every name here with a ".." segment is refused, even "img/../index.html", which would end inside
// the root. Absolute names, links that leave the root and missing files are refused as well.
TEST_F(ResolveStaticFileTest, NothingOutsideTheRoot) {
  const char* names[] = {
      "../secret.txt",    "img/../../secret.txt", "img/../index.html", "..\\secret.txt",
      "img\\..\\..\\secret.txt", "/etc/passwd",   "\\etc\\passwd",     "out.txt",
      "outdir/secret.txt", "missing.txt",         "..",                "img/..",
  };
  for (const char* name : names) EXPECT_FALSE(ResolveStaticFile(root_, name).has_value()) << name;
  // The name's length of 15 carries the embedded NUL, so the name is not cut short at
  // "index.html".
  EXPECT_FALSE(ResolveStaticFile(root_, std::string("index.html\0.png", 15)).has_value());
}

// What the dispatcher opens: the same answers, and no gap between check and open.
TEST_F(ResolveStaticFileTest, StaticRootOpensOnlyRegularFilesInside) {
  // relimg is a relative directory link that stays inside the root and is accepted. in.png, which
  // ResolveStaticFile accepted, is refused by Open because its link is absolute. The FIFO and the
  // directories "img", "" and "." are refused as not regular files.
  std::filesystem::create_directory_symlink("img", root_ / "relimg");
  ASSERT_EQ(::mkfifo((root_ / "pipe").c_str(), 0644), 0);
  StaticRoot root(root_.string());
  ASSERT_TRUE(root.Valid());
  for (const char* name : {"index.html", "img/a.png", "img\\a.png", "img//./a.png", "relimg/a.png"}) {
    FileBody file;
    EXPECT_TRUE(root.Open(name, file)) << name;
    EXPECT_EQ(file.size(), 1u) << name;
  }
  const char* refused[] = {
      "../secret.txt", "img/../../secret.txt", "/etc/passwd", "\\etc\\passwd", "out.txt", "outdir/secret.txt",
      "missing.txt",   "img",                  "",            ".",                "pipe",    "in.png",  // absolute link
  };
  for (const char* name : refused) {
    FileBody file;
    EXPECT_FALSE(root.Open(name, file)) << name;
    // A refused Open leaves the FileBody closed.
    EXPECT_FALSE(file.IsOpen()) << name;
  }
  // A root directory that does not exist gives an invalid StaticRoot.
  EXPECT_FALSE(StaticRoot((dir_.path() / "nope").string()).Valid());
}

// The extension is matched without regard to case ("A.HTM"). A dot in a directory name does not
// count, and a name with no extension or a bare trailing dot gets application/octet-stream.
TEST(MimeType, CommonTypes) {
  const std::pair<std::string, std::string> cases[] = {
      {"a.html", "text/html"},       {"A.HTM", "text/html"},
      {"img/a.png", "image/png"},    {"x.jpg", "image/jpeg"},
      {"x.jpeg", "image/jpeg"},      {"x.gif", "image/gif"},
      {"x.svg", "image/svg+xml"},    {"x.ico", "image/x-icon"},
      {"x.css", "text/css"},         {"x.js", "text/javascript"},
      {"x.json", "application/json"}, {"x.txt", "text/plain"},
      {"x.pdf", "application/pdf"},  {"x.woff2", "font/woff2"},
      {"x.apk", "application/vnd.android.package-archive"},
      {"x.unknown", "application/octet-stream"}, {"noext", "application/octet-stream"},
      {"dir.d/noext", "application/octet-stream"}, {"x.", "application/octet-stream"},
  };
  for (const auto& [name, type] : cases) EXPECT_EQ(MimeType(name), type) << name;
}

// Text without <, >, &, ' or " passes unchanged. Those five characters become entities, with the
// single quote written numerically as &#39;.
TEST(HtmlEscape, MarkupCharacters) {
  EXPECT_EQ(HtmlEscape("/get_crr_ev"), "/get_crr_ev");
  EXPECT_EQ(HtmlEscape("<script>a&'\"</script>"), "&lt;script&gt;a&amp;&#39;&quot;&lt;/script&gt;");
}

}  // namespace
}  // namespace zentavo
