// The rights of a plant user, as the KP_USERS row holds them.
#pragma once

#include <string>

namespace zentavo {

namespace db {
class Query;
}

// The rights flags ("uprs") of the KP_USERS row `user` stands on: one '0' or '1' per rights column
// u1..u30, as a login answers them and a session token carries them.
std::string UserRightsFlags(const db::Query& user);

}  // namespace zentavo
