// The login throttle on its own, with a clock the test moves: back-off, reset, expiry, the total
// closure, bounded tables and the error lines.
#include "server/login_guard.h"

#include <gtest/gtest.h>

#include <string>

#include "common/ini_file.h"
#include "support/db_temp.h"

namespace zentavo {
namespace {

using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::seconds;
using Clock = LoginGuard::Clock;

// One guard and a clock value that only the test moves. Every call passes now_, so time stands
// still until a test adds to now_.
class LoginGuardTest : public ::testing::Test {
 protected:
  // Records the given number of failures, all at the same instant.
  void Fail(const std::string& address, int times = 1) {
    for (int i = 0; i < times; ++i) guard_.Failed(address, now_);
  }
  // Returns the seconds to wait before this address may try, and 0 means admitted. An admission
  // holds a place until Failed, Succeeded or Abandoned settles it, as
  // AdmittedAttemptsAreReservedUntilTheirOutcome shows.
  int64_t Admit(const std::string& address) { return guard_.Admit(address, now_); }

  LoginGuard guard_;
  Clock::time_point now_ = Clock::now();
};

// With default settings, the fifth failure inside the window blocks the address for 1 s, and each
// further failure doubles the wait: 2, 4, ..., 512. 512 * 2 = 1024 exceeds the default 900 s
// ceiling, so the last two waits stay at 900.
TEST_F(LoginGuardTest, BackOffDoublesUpToItsCeiling) {
  guard_.Configure({});
  Fail("10.0.0.1", 4);
  EXPECT_EQ(Admit("10.0.0.1"), 0) << "four failures are still answered";
  Fail("10.0.0.1");
  EXPECT_EQ(Admit("10.0.0.1"), 1);
  const int64_t expected[] = {2, 4, 8, 16, 32, 64, 128, 256, 512, 900, 900};
  for (int64_t wait : expected) {
    // Moving the clock by exactly the remaining wait lands on the moment the block ends, where
    // Admit must return 0 again.
    now_ += seconds(Admit("10.0.0.1"));
    ASSERT_EQ(Admit("10.0.0.1"), 0);
    Fail("10.0.0.1");
    EXPECT_EQ(Admit("10.0.0.1"), wait);
  }
  EXPECT_EQ(Admit("10.0.0.2"), 0) << "other addresses are not concerned";
}

// Someone who knows one PIN must not be able to guess others between his own logins.
TEST_F(LoginGuardTest, ASuccessForgetsNoFailure) {
  // Each round adds one failure and then a success. Because a success clears nothing, the count
  // reaches five on the fifth failure.
  guard_.Configure({});
  for (int round = 0; round < 4; ++round) {
    ASSERT_EQ(Admit("10.0.0.1"), 0);
    Fail("10.0.0.1");
    ASSERT_EQ(Admit("10.0.0.1"), 0);
    guard_.Succeeded("10.0.0.1", 7, now_);
  }
  ASSERT_EQ(Admit("10.0.0.1"), 0);
  Fail("10.0.0.1");
  EXPECT_EQ(Admit("10.0.0.1"), 1) << "the fifth failure blocks, successes in between or not";
}

// An attempt counts from its admission: parallel guesses cannot all pass the check before the
// first of them is counted.
TEST_F(LoginGuardTest, AdmittedAttemptsAreReservedUntilTheirOutcome) {
  // None of the forty admissions gets an outcome. Each pending admission counts against the limit
  // of five, so only the first five pass.
  guard_.Configure({});
  int admitted = 0;
  for (int i = 0; i < 40; ++i) admitted += Admit("10.0.0.1") == 0;
  EXPECT_EQ(admitted, 5);
  EXPECT_EQ(Admit("10.0.0.2"), 0) << "other addresses are not concerned";
  for (int i = 0; i < 5; ++i) guard_.Abandoned("10.0.0.1");
  EXPECT_EQ(Admit("10.0.0.1"), 0) << "an attempt without an outcome gives its place back";
  // The success settles the one attempt left pending. Five new admitted failures then reach the
  // limit again and give the first 1 s back-off.
  guard_.Succeeded("10.0.0.1", 3, now_);
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(Admit("10.0.0.1"), 0);
    Fail("10.0.0.1");
  }
  EXPECT_EQ(Admit("10.0.0.1"), 1);

  {
    // The LoginAttempt holds its own admission until it leaves scope. Four plain admissions plus
    // this one make five, so the next Admit must wait.
    LoginAttempt attempt(guard_, "10.0.0.3");
    for (int i = 0; i < 4; ++i) ASSERT_EQ(Admit("10.0.0.3"), 0);
    ASSERT_EQ(attempt.Admit(), 0);
    EXPECT_GT(Admit("10.0.0.3"), 0);
  }
  EXPECT_EQ(Admit("10.0.0.3"), 0) << "an attempt dropped by an exception is given back";
}

// One client, one count: the same host written two ways, and an IPv6 client that moves within
// its /64.
TEST_F(LoginGuardTest, AddressesAreCountedInOneForm) {
  // Mapped, bracketed and space-prefixed IPv4 forms all land on one count, so five failures spread
  // over the forms block 10.20.30.41. IPv6 is normalised for letter case, written-out zeros and
  // brackets in the same way. The address ::8 then starts its own count, although it shares the
  // /64.
  guard_.Configure({});
  const char* same_v4[] = {"10.20.30.41", "::ffff:10.20.30.41", "[::ffff:10.20.30.41]", "10.20.30.41", " 10.20.30.41"};
  for (const char* address : same_v4) {
    ASSERT_EQ(Admit(address), 0) << address;
    Fail(address);
  }
  EXPECT_EQ(Admit("10.20.30.41"), 1);
  const char* same_v6[] = {"2001:db8:1:2::7", "2001:DB8:1:2::7", "2001:db8:1:2:0:0:0:7", "[2001:db8:1:2::7]",
                           "2001:db8:1:2::7"};
  for (const char* address : same_v6) {
    ASSERT_EQ(Admit(address), 0) << address;
    Fail(address);
  }
  EXPECT_EQ(Admit("2001:db8:1:2::7"), 1);
  EXPECT_EQ(Admit("2001:db8:1:2::8"), 0) << "an IPv6 neighbour in the same /64 is another device";

  // The login is stored under the mapped form and found under the plain one. With remember set to
  // false, Succeeded stores nothing that LoggedIn can find.
  guard_.Succeeded("::ffff:10.0.0.9", 4, now_);
  EXPECT_TRUE(guard_.LoggedIn("10.0.0.9", 4, hours(1), now_));
  guard_.Succeeded("10.0.0.10", 5, now_, /*remember=*/false);
  EXPECT_FALSE(guard_.LoggedIn("10.0.0.10", 5, hours(1), now_)) << "a web session's login is not remembered";
}

// A device that takes a new address of its /64 for every guess is still stopped, by the /64's
// own, larger limit; the next /64 is not.
TEST_F(LoginGuardTest, AnIpv6NetworkHasALimitOfItsOwn) {
  // Each of the twenty addresses fails only once, far below its own limit of five. Only the count
  // kept for the shared /64 reaches its limit.
  guard_.Configure({});
  for (int i = 1; i <= 20; ++i) {
    const std::string address = "2001:db8:1:2::" + std::to_string(i);
    ASSERT_EQ(Admit(address), 0) << address;
    Fail(address);
  }
  EXPECT_EQ(Admit("2001:db8:1:2::99"), 1) << "twenty failures close the /64";
  EXPECT_EQ(Admit("2001:db8:1:3::1"), 0) << "the next /64";
  EXPECT_EQ(Admit("10.0.0.1"), 0);
}

// Under the default 600 s window, the first four failures are 601 s old when the next four come,
// so only the newer ones count. After the fifth, the 1 s back-off has 600 ms left at the second
// check, which still reports 1.
TEST_F(LoginGuardTest, FailuresOutsideTheWindowDoNotCount) {
  guard_.Configure({});
  Fail("10.0.0.1", 4);
  now_ += seconds(601);
  Fail("10.0.0.1", 4);
  EXPECT_EQ(Admit("10.0.0.1"), 0);
  Fail("10.0.0.1");
  EXPECT_EQ(Admit("10.0.0.1"), 1) << "a new burst starts from the first back-off";
  now_ += milliseconds(400);
  EXPECT_EQ(Admit("10.0.0.1"), 1) << "the wait is rounded up to whole seconds";
}

// The default total limit is 30 failures within a minute over all addresses. The 31st closes login
// for the default 60 s to every address without a login in the last 24 h. Each scenario starts
// with its own Configure({}) call.
TEST_F(LoginGuardTest, TotalFailuresCloseTheLoginToUnknownAddressesForAWhile) {
  guard_.Configure({});
  guard_.Succeeded("10.0.0.100", 1, now_);
  for (int i = 0; i < 30; ++i) Fail("10.1.0." + std::to_string(i));
  EXPECT_EQ(Admit("10.2.0.1"), 0) << "thirty failures a minute are still allowed";
  Fail("10.1.1.1");
  // 60 is the default total_close in seconds.
  EXPECT_EQ(Admit("10.2.0.1"), 60);
  EXPECT_EQ(Admit("10.0.0.100"), 0) << "an address with a recent login keeps its access";
  now_ += seconds(60);
  EXPECT_EQ(Admit("10.2.0.1"), 0);

  guard_.Configure({});
  guard_.Succeeded("10.0.0.100", 1, now_);
  now_ += hours(24);
  for (int i = 0; i < 31; ++i) Fail("10.1.0." + std::to_string(i));
  EXPECT_GT(Admit("10.0.0.100"), 0) << "a login older than a day does not count";

  guard_.Configure({});
  // With two seconds between failures, no single minute ever holds more than 30 of the 31.
  for (int i = 0; i < 31; ++i) {
    Fail("10.1.0." + std::to_string(i));
    now_ += seconds(2);
  }
  EXPECT_EQ(Admit("10.2.0.1"), 0) << "31 failures spread over a minute";
}

// A user of -1 asks whether anyone at all logged in from the address. A login counts only while it
// is younger than the given age, so 12 h later it has lapsed. A later login by user 8 leaves user
// 7's record as it was.
TEST_F(LoginGuardTest, LoginsAreRememberedPerAddressAndUser) {
  guard_.Configure({});
  guard_.Succeeded("10.0.0.1", 7, now_);
  EXPECT_TRUE(guard_.LoggedIn("10.0.0.1", 7, hours(12), now_));
  EXPECT_TRUE(guard_.LoggedIn("10.0.0.1", -1, hours(12), now_));
  EXPECT_FALSE(guard_.LoggedIn("10.0.0.1", 8, hours(12), now_));
  EXPECT_FALSE(guard_.LoggedIn("10.0.0.2", 7, hours(12), now_));
  EXPECT_FALSE(guard_.LoggedIn("10.0.0.2", -1, hours(12), now_));
  EXPECT_FALSE(guard_.LoggedIn("10.0.0.1", 7, hours(12), now_ + hours(12)));
  guard_.Succeeded("10.0.0.1", 8, now_ + hours(11));
  EXPECT_TRUE(guard_.LoggedIn("10.0.0.1", 8, hours(12), now_ + hours(12)));
  EXPECT_FALSE(guard_.LoggedIn("10.0.0.1", 7, hours(12), now_ + hours(12)));
}

// max_addresses is 100, and total_failures is set high. After 100000 distinct addresses have each
// failed and logged in, the tables still hold the newest addresses. The last index, i = 99999,
// gives 99999 / 256 = 390 and 99999 % 256 = 159.
TEST_F(LoginGuardTest, TablesStayBounded) {
  LoginGuardSettings settings;
  settings.max_addresses = 100;
  settings.total_failures = 1000;
  guard_.Configure(settings);
  Fail("10.0.0.1", 5);  // blocked
  for (int i = 0; i < 50; ++i) {
    guard_.Succeeded("10.3.0." + std::to_string(i), i, now_);
    now_ += milliseconds(1);
  }
  for (int i = 0; i < 100000; ++i) {
    Fail("10.2." + std::to_string(i / 256) + "." + std::to_string(i % 256));
    guard_.Succeeded("10.4." + std::to_string(i / 256) + "." + std::to_string(i % 256), 1, now_);
  }
  // The newest entries are kept; a flood of new addresses ages out the oldest.
  EXPECT_TRUE(guard_.LoggedIn("10.4.390.159", 1, hours(1), now_));
  // The 10.3 logins are the oldest entries, so the flood has pushed them out.
  EXPECT_FALSE(guard_.LoggedIn("10.3.0.0", 0, hours(1), now_));
}

// With total_failures at 8, the fifth failure writes the throttle line, and the ninth writes the
// closure line. The other failures of the same burst write nothing. After 1000 s the old failures
// lie outside the window, so the fifth failure of the new burst writes the throttle line again.
TEST_F(LoginGuardTest, OneErrorLinePerBurst) {
  LoginGuardSettings settings;
  settings.total_failures = 8;
  guard_.Configure(settings);
  testing::internal::CaptureStderr();
  Fail("10.0.0.1", 12);
  now_ += seconds(1000);
  Fail("10.0.0.1", 5);
  const std::string lines = testing::internal::GetCapturedStderr();
  EXPECT_EQ(lines,
            "login throttled: 10.0.0.1 after 5 failed logins within 600 s\n"
            "login closed for 60 s to addresses without a recent login: more than 8 failed logins within a "
            "minute\n"
            "login throttled: 10.0.0.1 after 5 failed logins within 600 s\n");
  // FailedLogins counts every failure, whether it wrote a line or not: 12 + 5 = 17.
  EXPECT_EQ(guard_.FailedLogins(), 17u);
}

// Values that can be read are taken, and backoff_max is raised to backoff_first. total_failures=0
// falls back to 30, and known_hours=x falls back to 24 h. When the file is missing, every setting
// keeps its default.
TEST(LoginGuardSettingsTest, ReadFromSerwerIni) {
  test::TempDir dir;
  test::WriteFile(dir.path() / "serwer.ini",
                  "[login]\nmax_failures=3\nfailure_window=60\nbackoff_first=2\nbackoff_max=1\n"
                  "total_failures=0\ntotal_close=30\nknown_hours=x\nmax_addresses=500\n");
  const LoginGuardSettings s = LoginGuardSettings::Read(IniFile(dir.path() / "serwer.ini"));
  EXPECT_EQ(s.max_failures, 3);
  EXPECT_EQ(s.failure_window, seconds(60));
  EXPECT_EQ(s.backoff_first, seconds(2));
  EXPECT_EQ(s.backoff_max, seconds(2)) << "never shorter than the first back-off";
  EXPECT_EQ(s.total_failures, 30) << "0 is no valid value";
  EXPECT_EQ(s.total_close, seconds(30));
  EXPECT_EQ(s.known_hours, hours(24));
  EXPECT_EQ(s.max_addresses, 500u);

  const LoginGuardSettings none = LoginGuardSettings::Read(IniFile(dir.path() / "missing.ini"));
  EXPECT_EQ(none.max_failures, 5);
  EXPECT_EQ(none.failure_window, seconds(600));
  EXPECT_EQ(none.backoff_max, seconds(900));
  EXPECT_EQ(none.total_failures, 30);
  EXPECT_EQ(none.total_close, seconds(60));
}

}  // namespace
}  // namespace zentavo
