// The web front end's session tokens: the key file (made once, mode 0600, shared by instances),
// and tokens that only this key, this user and this hour can make.
#include "server/web_session.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "common/ini_file.h"
#include "support/db_temp.h"

namespace zentavo {
namespace {

using std::chrono::hours;
using std::chrono::seconds;

// Settings with the key file in `folder` and every other field left at its default.
WebSessionSettings InFolder(const std::filesystem::path& folder) {
  WebSessionSettings s;
  s.key_file = (folder / "web_session.key").string();
  return s;
}

// Four instances configure at the same time on their own threads. A token from the first one
// verifying in all four shows they share one key, and the file's permission bits must be 0600.
TEST(WebSessions, TheKeyFileIsMadeOncePrivateAndShared) {
  test::TempDir dir;
  const WebSessionSettings settings = InFolder(dir.path());
  // Instances starting at the same moment end up with one key.
  std::vector<WebSessions> instances(4);
  std::vector<std::thread> starts;
  // Each thread captures `instance`, a reference into the vector, which is not resized while the
  // threads run.
  for (auto& instance : instances) starts.emplace_back([&] { instance.Configure(settings); });
  for (auto& t : starts) t.join();
  struct stat info {};
  ASSERT_EQ(::stat(settings.key_file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  const std::string token = instances[0].Issue(7, std::string(30, '1'));
  for (const auto& instance : instances) EXPECT_TRUE(instance.Verify(token).has_value());

  WebSessions later;
  later.Configure(settings);
  EXPECT_TRUE(later.Verify(token).has_value()) << "a restart keeps the sessions";
  // A key file that others may read (made by hand, or copied) is made private, and the start
  // says so.
  ASSERT_EQ(::chmod(settings.key_file.c_str(), 0644), 0);
  // Configure returns its notice as text. The 0644 file yields a message and is set to 0600 with
  // its key unchanged, while an already private file yields "".
  WebSessions opened;
  const std::string notice = opened.Configure(settings);
  EXPECT_NE(notice.find("was open to other users (mode 0644); it is now 0600"), std::string::npos) << notice;
  ASSERT_EQ(::stat(settings.key_file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_TRUE(opened.Verify(token).has_value());
  EXPECT_EQ(later.Configure(settings), "") << "a private key file is nothing to tell";

  // With the file removed, the next Configure makes a new key, and the old token no longer
  // verifies under it.
  std::filesystem::remove(settings.key_file);
  WebSessions renewed;
  renewed.Configure(settings);
  EXPECT_FALSE(renewed.Verify(token).has_value()) << "a new key ends every session";
}

// Each of the three contents (empty, short, and 64 'g' characters) makes Configure throw
// runtime_error. The instance still issues and verifies its own tokens under a key held only in
// this process. A key path whose folder is missing throws as well.
TEST(WebSessions, AKeyFileThatCannotBeUsedIsReportedAndThisProcessKeepsWorking) {
  test::TempDir dir;
  for (const std::string& text : {std::string(), std::string("short"), std::string(64, 'g')}) {
    test::WriteFile(dir.path() / "bad.key", text);
    WebSessionSettings settings;
    settings.key_file = (dir.path() / "bad.key").string();
    WebSessions sessions;
    EXPECT_THROW(sessions.Configure(settings), std::runtime_error) << text;
    EXPECT_TRUE(sessions.Verify(sessions.Issue(1, "1")).has_value()) << "a key of this process only";
  }
  WebSessionSettings nowhere;
  nowhere.key_file = (dir.path() / "missing-folder" / "web_session.key").string();
  WebSessions sessions;
  EXPECT_THROW(sessions.Configure(nowhere), std::runtime_error);
}

// The cases read the token as "v1.<user>.<rights>.<expiry>.<signature>" and show a 12-hour
// lifetime: it is good one second before and refused at exactly 12 hours.
TEST(WebSessions, OnlyAnUntouchedTokenWithinItsHoursIsTaken) {
  test::TempDir dir;
  WebSessions sessions;
  sessions.Configure(InFolder(dir.path()));
  const auto now = WebSessions::SystemClock::now();
  const std::string rights = "110101000000000000000000000000";
  const std::string token = sessions.Issue(3, rights, now);
  const auto session = sessions.Verify(token, now);
  ASSERT_TRUE(session.has_value());
  EXPECT_EQ(session->user, 3);
  EXPECT_EQ(session->rights, rights);
  EXPECT_TRUE(sessions.Verify(token, now + hours(12) - seconds(1)).has_value());
  EXPECT_FALSE(sessions.Verify(token, now + hours(12)).has_value()) << "expired";

  const size_t signature = token.rfind('.') + 1;
  // Every entry alters some part and must be refused. Index 3 is the user digit, and both the
  // changed user and the distant expiry keep the original signature, which shows that the
  // signature covers those fields.
  std::vector<std::string> bad = {
      "", "v1", token + "x", token.substr(0, token.size() - 1), "v2" + token.substr(2),
      token.substr(0, 3) + "4" + token.substr(4),  // another user, same signature
      token.substr(0, signature) + std::string(token.size() - signature, 'A'),
      "v1.3." + rights + ".99999999999." + token.substr(signature),  // a later expiry
      std::string(600, 'v'),
  };
  std::string other_rights = token;
  // Index 5 is the first rights character, just after "v1.3.", so this turns one granted right
  // off.
  other_rights[5] = '0';
  bad.push_back(other_rights);
  for (const std::string& text : bad) EXPECT_FALSE(sessions.Verify(text, now).has_value()) << text;
}

// A display token (the wall screen's) and a session token are never taken for each other, so a
// display can never act as its maker.
TEST(WebSessions, ADisplayTokenIsNoSessionAndASessionIsNoDisplay) {
  // Display tokens start with "d1" and last display_hours, set here to 48.
  test::TempDir dir;
  WebSessions sessions;
  WebSessionSettings settings = InFolder(dir.path());
  settings.display_hours = hours(48);
  sessions.Configure(settings);
  const auto now = WebSessions::SystemClock::now();
  const std::string rights = "110101000000000000000000000000";
  const std::string display = sessions.IssueDisplay(5, rights, now);
  const auto shown = sessions.VerifyDisplay(display, now);
  ASSERT_TRUE(shown.has_value());
  EXPECT_EQ(shown->user, 5);
  EXPECT_EQ(shown->rights, rights) << "its maker's, so that it ends when his change";
  EXPECT_TRUE(sessions.VerifyDisplay(display, now + hours(48) - seconds(1)).has_value());
  EXPECT_FALSE(sessions.VerifyDisplay(display, now + hours(48)).has_value()) << "expired";
  EXPECT_FALSE(sessions.Verify(display, now).has_value()) << "no session";
  const std::string token = sessions.Issue(5, std::string(30, '1'), now);
  EXPECT_FALSE(sessions.VerifyDisplay(token, now).has_value()) << "no display";

  const size_t signature = display.rfind('.') + 1;
  // In the more-rights case, "d1.5." is 5 characters and the rights are 30, so the search from 35
  // finds the dot that begins ".<expiry>.<signature>". That tail is kept while every right is set
  // to 1.
  const std::vector<std::string> bad = {
      "", "d1", display + "x", "v1" + display.substr(2),
      display.substr(0, 3) + "6" + display.substr(4),  // another maker, same signature
      "d1.5." + rights + ".99999999999." + display.substr(signature),  // a later expiry
      "d1.5." + std::string(30, '1') + display.substr(display.find('.', 5 + rights.size())),  // more rights
  };
  for (const std::string& text : bad) EXPECT_FALSE(sessions.VerifyDisplay(text, now).has_value()) << text;
  std::filesystem::remove(settings.key_file);
  WebSessions renewed;
  renewed.Configure(settings);
  EXPECT_FALSE(renewed.VerifyDisplay(display, now).has_value()) << "a new key ends every display too";
}

// The scheme matches in any letter case, spaces before it and around the token are skipped, and a
// space must separate the two. "Bearerabc", another scheme, or a missing token all give "".
TEST(WebSessions, BearerTokenOfTheHeader) {
  const struct {
    const char* header;
    const char* token;
  } cases[] = {
      {"Bearer abc.def", "abc.def"}, {"bearer abc", "abc"}, {"BEARER   abc  ", "abc"}, {" Bearer abc", "abc"},
      {"Basic abc", ""},             {"Bearer", ""},        {"Bearer ", ""},          {"", ""},
      {"Bearerabc", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(BearerToken(c.header), c.token) << c.header;
}

// A relative session_key is joined to the base folder, and an absolute one is kept as it is.
// session_hours=0 falls back to 12 hours, and a missing file gives web_session.key in the base
// folder. Display time is read in days, 365 by default, so display_days=30 gives 720 hours.
TEST(WebSessions, SettingsFromSerwerIni) {
  test::TempDir dir;
  test::WriteFile(dir.path() / "serwer.ini", "[web]\nsession_hours=2\nsession_key=keys/s.key\n");
  const auto s = WebSessionSettings::Read(IniFile(dir.path() / "serwer.ini"), "/srv/z/");
  EXPECT_EQ(s.session_hours, hours(2));
  EXPECT_EQ(s.key_file, "/srv/z/keys/s.key");
  test::WriteFile(dir.path() / "abs.ini", "[web]\nsession_hours=0\nsession_key=/etc/z/s.key\n");
  const auto a = WebSessionSettings::Read(IniFile(dir.path() / "abs.ini"), "/srv/z/");
  EXPECT_EQ(a.session_hours, hours(12));
  EXPECT_EQ(a.key_file, "/etc/z/s.key");
  EXPECT_EQ(WebSessionSettings::Read(IniFile(dir.path() / "none.ini"), "/srv/z/").key_file, "/srv/z/web_session.key");
  EXPECT_EQ(s.display_hours, hours(24 * 365));
  test::WriteFile(dir.path() / "display.ini", "[web]\ndisplay_days=30\n");
  EXPECT_EQ(WebSessionSettings::Read(IniFile(dir.path() / "display.ini"), "/srv/z/").display_hours, hours(24 * 30));
}

}  // namespace
}  // namespace zentavo
