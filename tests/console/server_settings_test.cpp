// The [http] keys that bound what one client may hold, and the pace a body must keep, as the
// program reads them from serwer.ini: the defaults, values taken, and values that cannot be used.
#include <gtest/gtest.h>

#include <string>

#include "common/ini_file.h"
#include "server/server_config.h"
#include "support/db_temp.h"

namespace zentavo {
namespace {

TEST(ServerSettings, TheCapsPerClientAndTheBodyRateFloor) {
  const struct {
    const char* name;
    std::string http;  // lines of the [http] section
    uint32_t connections_per_client;
    uint64_t buffered_per_client;
    uint64_t min_body_rate;
  } cases[] = {
      {"none set: the defaults", "", 64, 16777216, 4096},
      {"each set", "max_connections_per_client=8\nmax_buffered_per_client=1000000\nmin_body_rate=100\n", 8, 1000000,
       100},
      {"no floor on the body's pace", "min_body_rate=0\n", 64, 16777216, 0},
      {"zero or negative", "max_connections_per_client=0\nmax_buffered_per_client=-5\nmin_body_rate=-1\n", 64,
       16777216, 4096},
      {"no numbers", "max_connections_per_client=many\nmax_buffered_per_client=\nmin_body_rate=fast\n", 64, 16777216,
       4096},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    test::WriteFile(dir.path() / "serwer.ini", "[http]\nport=8090\n" + c.http);
    const HttpLimits s = ServerConfig::Read(IniFile(dir.path() / "serwer.ini"), dir.path().string() + "/").http;
    EXPECT_EQ(s.max_connections_per_client, c.connections_per_client);
    EXPECT_EQ(s.max_buffered_per_client, c.buffered_per_client);
    EXPECT_EQ(s.min_body_rate, c.min_body_rate);
  }
}

TEST(ServerSettings, TheStreamCaps) {
  const struct {
    const char* name;
    std::string http;
    uint32_t streams;  // 0: a quarter of the connection cap
    uint32_t streams_per_client;
  } cases[] = {
      {"none set: the defaults", "", 0, 4},
      {"each set", "max_streams=100\nmax_streams_per_client=2\n", 100, 2},
      {"zero or negative", "max_streams=0\nmax_streams_per_client=-1\n", 0, 4},
      {"no numbers", "max_streams=all\nmax_streams_per_client=\n", 0, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    test::WriteFile(dir.path() / "serwer.ini", "[http]\nport=8090\n" + c.http);
    const HttpLimits s = ServerConfig::Read(IniFile(dir.path() / "serwer.ini"), dir.path().string() + "/").http;
    EXPECT_EQ(s.max_streams, c.streams);
    EXPECT_EQ(s.max_streams_per_client, c.streams_per_client);
  }
}

}  // namespace
}  // namespace zentavo
