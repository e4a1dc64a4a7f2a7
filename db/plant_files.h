// The plant's two database files, named once for everything that opens them: the requests, the
// start-up check, the health probe, the limbo recovery and --init-db. Both lie in the configured
// database folder (TZEL_DBTool::DatabasePath).
#pragma once

namespace zentavo {

inline constexpr const char* kMainDatabaseFile = "ZENTAVO.FDB";
inline constexpr const char* kFotoDatabaseFile = "foto_base.fdb";

}  // namespace zentavo
