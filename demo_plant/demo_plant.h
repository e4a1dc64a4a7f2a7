// The demo plant: a small, believable plant written into freshly created databases, so that every
// list of the mobile application has something to show. Dates are placed relative to `now`: events
// of every mode and state over the last forty days, inspections due in the coming week (some
// repeating, some overdue), planned maintenance over the next forty days. Machines carry real JPEG
// photos stored in the photo database. What the demo holds (users with their PINs and passwords,
// dictionary types) is described in docs/demo.md. The server links this only to create a plant
// with --init-db DIR --demo-data (CreatePlantDatabases with `demo`, declared in
// events/plant_schema.h).
#pragma once

#include <cstdint>
#include <string>

#include "db/firebird.h"

namespace zentavo {

// Fills the empty main and photo databases (schema applied). Raises db::Error on failure.
void FillDemoPlant(db::Database& main_db, db::Database& foto_db, double now);

// A JPEG file (baseline, quality 85) of a simple machine picture, `width` x `height` pixels; the
// colours and shapes follow `seed`. Raises std::runtime_error when the encoder fails.
std::string MakeDemoJpeg(int width, int height, uint32_t seed);

}  // namespace zentavo
