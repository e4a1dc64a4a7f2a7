// The fixed constants agreed with the mobile application, read from [mobile] of serwer.ini.
#include "server/server_identity.h"

#include <gtest/gtest.h>

#include "common/ini_file.h"
#include "support/db_temp.h"

namespace zentavo {
namespace {

// The nullptr case gives IniFile the path of a file that does not exist and still expects both
// defaults.
TEST(MobileSettings, ReadFromSerwerIni) {
  struct Case {
    const char* name;
    const char* ini;  // nullptr: no serwer.ini
    int32_t key, pin1;
  };
  const Case cases[] = {
      {"no file", nullptr, MobileSettings::kDefaultKey, MobileSettings::kDefaultPin1},
      {"no section", "[http]\nport=8090\n", MobileSettings::kDefaultKey, MobileSettings::kDefaultPin1},
      {"both set", "[mobile]\nkey=123\npin1=456\n", 123, 456},
      {"one set, names in any case", "[MOBILE]\nPIN1=789\n", MobileSettings::kDefaultKey, 789},
      {"not a number keeps the default", "[mobile]\nkey=abc\npin1=\n", MobileSettings::kDefaultKey,
       MobileSettings::kDefaultPin1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    if (c.ini) test::WriteFile(dir.path() / "serwer.ini", c.ini);
    // Read fills key and pin1 separately, so one unusable or missing key does not reset the other.
    const MobileSettings settings = MobileSettings::Read(IniFile(dir.path() / "serwer.ini"));
    EXPECT_EQ(settings.key, c.key);
    EXPECT_EQ(settings.pin1, c.pin1);
  }
}

TEST(MobileSettings, AppliedToTheLoginKeyAndP1) {
  ServerIdentity identity;
  // The braces give key first and pin1 second: LoginKey returns the first and info.set_pin1 holds
  // the second.
  identity.SetMobileSettings({321, 654});
  EXPECT_EQ(identity.LoginKey(), 321);
  EXPECT_EQ(identity.info.set_pin1, 654);
}

}  // namespace
}  // namespace zentavo
