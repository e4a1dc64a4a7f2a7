#include "server/user_rights.h"

#include "db/firebird.h"

namespace zentavo {

std::string UserRightsFlags(const db::Query& user) {
  constexpr int kRightsColumns = 30;  // u1..u30
  // "1" for each rights column holding exactly 1, "0" for any other value (NULL included).
  std::string flags;
  flags.reserve(kRightsColumns);
  for (int i = 1; i <= kRightsColumns; ++i) {
    const db::Field field = user.FieldByName("u" + std::to_string(i));
    flags += !field.IsNull() && field.AsFloat() == 1 ? '1' : '0';
  }
  return flags;
}

}  // namespace zentavo
