#include "events/servewr_data.h"

namespace zentavo {

TZENTAVO_Servewr_data& ZENTAVO_Servewr_data() {
  static TZENTAVO_Servewr_data instance;
  return instance;
}

}  // namespace zentavo
