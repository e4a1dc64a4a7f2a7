/*
 * Keeps one row per address and user in ZEN_MOBILE_LOGINS, stamped with the database server's
 * CURRENT_TIMESTAMP. Record upserts that row and, at most once per kCleanupEvery across all
 * threads, deletes old rows in the same unit of work. LastLogin reads the age in seconds of the
 * newest matching row. The cleanup schedule lives in memory as steady-clock seconds and starts at
 * 0, so each object's first Record normally cleans up.
 */
#include "server/login_store.h"

#include "server/unit_of_work.h"

namespace zentavo {
namespace {

constexpr auto kCleanupEvery = std::chrono::minutes(10);

int64_t SteadySeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

void LoginStore::EnsureTable() {
  CreateTableIfMissing("ZEN_MOBILE_LOGINS",
                       "CREATE TABLE ZEN_MOBILE_LOGINS (ADDR VARCHAR(64) NOT NULL, USER_ID INTEGER NOT NULL, "
                       "LOGGED_AT TIMESTAMP NOT NULL, CONSTRAINT PK_ZEN_MOBILE_LOGINS PRIMARY KEY (ADDR, USER_ID))");
}

void LoginStore::Record(const std::string& address, int64_t user_id, std::chrono::hours keep) {
  UnitOfWork work(UnitOfWork::Access::write, kMainOnly);
  db::Query& q = *work.Main().q;
  q.SetSQL(
      "UPDATE OR INSERT INTO ZEN_MOBILE_LOGINS (ADDR, USER_ID, LOGGED_AT) "
      "VALUES (:addr, :user_id, CURRENT_TIMESTAMP) MATCHING (ADDR, USER_ID)");
  q.ParamByName("addr").AsString(address);
  q.ParamByName("user_id").AsInteger(user_id);
  q.ExecQuery();
  const int64_t now = SteadySeconds();
  int64_t due = next_cleanup_.load();
  // compare_exchange_strong lets only one of the threads that read the same due time claim this
  // cleanup; the others find `due` changed and skip it. The next cleanup is due 600 s later, e.g.
  // now 1000 -> 1600.
  if (now >= due && next_cleanup_.compare_exchange_strong(due, now + kCleanupEvery.count())) {
    q.Close();
    q.SetSQL("DELETE FROM ZEN_MOBILE_LOGINS WHERE LOGGED_AT < DATEADD(:hours HOUR TO CURRENT_TIMESTAMP)");
    // A negative count moves the cutoff back: keep 24 hours gives CURRENT_TIMESTAMP minus 24
    // hours, and older rows are deleted.
    q.ParamByName("hours").AsInteger(-keep.count());
    q.ExecQuery();
  }
  // The upsert and any cleanup delete are committed together here.
  work.Commit();
}

std::optional<std::chrono::seconds> LoginStore::LastLogin(const std::string& address, int64_t user_id,
                                                          std::chrono::seconds within) const {
  UnitOfWork work(UnitOfWork::Access::read, kMainOnly);
  db::Query& q = *work.Main().q;
  q.SetSQL(
      "SELECT FIRST 1 DATEDIFF(SECOND FROM LOGGED_AT TO CURRENT_TIMESTAMP) FROM ZEN_MOBILE_LOGINS "
      "WHERE ADDR = :addr AND (USER_ID = :user_id OR :any_user = 1) "
      "AND LOGGED_AT > DATEADD(:seconds SECOND TO CURRENT_TIMESTAMP) ORDER BY LOGGED_AT DESC");
  q.ParamByName("addr").AsString(address);
  q.ParamByName("user_id").AsInteger(user_id);
  // With :any_user = 1 the USER_ID test holds for every row, so a negative user_id matches any
  // user at the address.
  q.ParamByName("any_user").AsInteger(user_id < 0 ? 1 : 0);
  // Negated as in Record: within 3600 keeps only rows newer than one hour ago.
  q.ParamByName("seconds").AsInteger(-within.count());
  q.ExecQuery();
  // No row in the window gives nullopt; otherwise ORDER BY LOGGED_AT DESC with FIRST 1 yields the
  // newest row's age.
  if (q.Eof()) return std::nullopt;
  return std::chrono::seconds(q.Fields(0).AsInteger());
}

}  // namespace zentavo
