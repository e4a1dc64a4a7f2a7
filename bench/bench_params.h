// The credentials the benchmark drivers attach with: ZEN_FB_USER (SYSDBA when unset) and
// ZEN_FB_PASSWORD, as the scripts export them.
#pragma once

#include <cstdlib>

#include "db/firebird.h"

namespace zentavo::bench {

inline db::ConnectParams Params() {
  const char* user = std::getenv("ZEN_FB_USER");
  const char* password = std::getenv("ZEN_FB_PASSWORD");
  return {user && *user ? user : "SYSDBA", password ? password : "", "UTF8"};
}

}  // namespace zentavo::bench
