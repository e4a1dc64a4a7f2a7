#include "db/db_error.h"

#include <cstdio>
#include <cstdlib>

// On in builds with assertions; the build may set it either way (CMake: ZEN_DB_OWNERSHIP_CHECKS).
#ifndef ZEN_DB_OWNERSHIP_CHECKS
#ifdef NDEBUG
#define ZEN_DB_OWNERSHIP_CHECKS 0
#else
#define ZEN_DB_OWNERSHIP_CHECKS 1
#endif
#endif

namespace zentavo::db {

bool OwnershipChecked() noexcept { return ZEN_DB_OWNERSHIP_CHECKS != 0; }

void OwnershipViolation(const char* what) noexcept {
  std::fprintf(stderr, "db ownership rule broken: %s\n", what);
  std::fflush(stderr);
  if (OwnershipChecked()) std::abort();
}

}  // namespace zentavo::db
