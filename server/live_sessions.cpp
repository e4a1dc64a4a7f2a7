#include "server/live_sessions.h"

#include <openssl/evp.h>

#include <algorithm>

#include "server/unit_of_work.h"
#include "server/user_rights.h"

namespace zentavo {
namespace {

constexpr auto kCleanupEvery = std::chrono::minutes(10);
// Rows deleted by one logout at most: the logout should not take long.
constexpr int kCleanupBatch = 500;
// The hashes of the rows that end all of a user's session tokens, and all of his display links,
// up to their expiry. A display link lives far longer than a session: with a row of its own, each
// row ends exactly the tokens issued before it was written and is kept as long as they live.
constexpr std::string_view kEveryToken = "*";
constexpr std::string_view kEveryDisplay = "d*";

int64_t SteadySeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

int64_t UnixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

void DeleteExpired(db::Query& q) {
  q.Close();
  q.Clear();
  q.Add("DELETE FROM ZEN_ENDED_SESSIONS WHERE EXPIRES_AT < :now ROWS " + std::to_string(kCleanupBatch));
  q.ParamByName("now").AsInteger(UnixNow());
  q.ExecQuery();
}

}  // namespace

std::string_view LiveSessions::TableDefinition() {
  // No quote in it: CreateTableIfMissing runs it as a quoted text. The key's first column lets a
  // user's rows be read through the primary key's index.
  return "CREATE TABLE ZEN_ENDED_SESSIONS (USER_ID INTEGER NOT NULL, "
         "TOKEN_HASH VARCHAR(64) CHARACTER SET ASCII NOT NULL, EXPIRES_AT BIGINT NOT NULL, "
         "ENDED_AT TIMESTAMP NOT NULL, CONSTRAINT PK_ZEN_ENDED_SESSIONS PRIMARY KEY (USER_ID, TOKEN_HASH))";
}

void LiveSessions::EnsureTable() { CreateTableIfMissing("ZEN_ENDED_SESSIONS", TableDefinition()); }

std::string LiveSessions::TokenHash(std::string_view token) {
  const size_t dot = token.rfind('.');
  const std::string_view signature = dot == std::string_view::npos ? token : token.substr(dot + 1);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(signature.data(), signature.size(), digest, &length, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 0xF];
  }
  return hex;
}

std::shared_ptr<LiveSessions::UserState> LiveSessions::StateOf(int64_t user) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::shared_ptr<UserState>& state = users_[user];
  if (!state) state = std::make_shared<UserState>();
  return state;
}

void LiveSessions::Read(int64_t user, UserState& state) {
  reads_.fetch_add(1, std::memory_order_relaxed);
  UnitOfWork work(UnitOfWork::Access::read, kMainOnly);
  db::Query& q = *work.Main().q;
  q.SetSQL("SELECT * FROM KP_USERS WHERE ID = :id");
  q.ParamByName("id").AsInteger(user);
  q.ExecQuery();
  // The same test as the login's: a user who could not log in now has no session either.
  const bool active = !q.Eof() && q.FieldByName("status").AsInteger() == 0;
  const std::string rights = active ? UserRightsFlags(q) : std::string();
  q.Close();
  int64_t ended_until = 0;
  int64_t displays_ended_until = 0;
  std::set<std::string> ended;
  if (ended_table_) {
    q.SetSQL("SELECT TOKEN_HASH, EXPIRES_AT FROM ZEN_ENDED_SESSIONS WHERE USER_ID = :id AND EXPIRES_AT >= :now");
    q.ParamByName("id").AsInteger(user);
    q.ParamByName("now").AsInteger(UnixNow());
    q.ExecQuery();
  }
  for (; ended_table_ && !q.Eof(); q.Next()) {
    std::string hash = q.Fields(0).AsString();
    if (hash == kEveryToken) {
      ended_until = std::max(ended_until, q.Fields(1).AsInt64());
    } else if (hash == kEveryDisplay) {
      displays_ended_until = std::max(displays_ended_until, q.Fields(1).AsInt64());
    } else {
      ended.insert(std::move(hash));
    }
  }
  // Only a complete reading replaces the last one: a failed one leaves the user to be read again.
  state.active = active;
  state.rights = rights;
  state.ended_until = ended_until;
  state.displays_ended_until = displays_ended_until;
  state.ended = std::move(ended);
  std::erase_if(state.ended_here, [now = UnixNow()](const auto& entry) { return entry.second < now; });
  state.read = true;
  state.read_at = Clock::now();
}

bool LiveSessions::Live(const WebSession& session, std::string_view token) {
  const std::shared_ptr<UserState> state = StateOf(session.user);
  std::lock_guard<std::mutex> lock(state->mutex);
  if (!state->read || Clock::now() - state->read_at >= check_every_) Read(session.user, *state);
  const int64_t ended_until = WebSessions::IsDisplay(token) ? state->displays_ended_until : state->ended_until;
  if (!state->active || state->rights != session.rights || session.expires <= ended_until) return false;
  const std::string hash = TokenHash(token);
  return !state->ended.contains(hash) && !state->ended_here.contains(hash);
}

void LiveSessions::End(TZELServer_dbc& main, const WebSession& session, std::string_view token) {
  const std::string hash = TokenHash(token);
  db::Query& q = *main.q;
  q.Close();
  q.Clear();
  q.Add("UPDATE OR INSERT INTO ZEN_ENDED_SESSIONS (USER_ID, TOKEN_HASH, EXPIRES_AT, ENDED_AT) "
        "VALUES (:user_id, :token_hash, :expires_at, CURRENT_TIMESTAMP) MATCHING (USER_ID, TOKEN_HASH)");
  q.ParamByName("user_id").AsInteger(session.user);
  q.ParamByName("token_hash").AsString(hash);
  q.ParamByName("expires_at").AsInteger(session.expires);
  q.ExecQuery();
  const int64_t now = SteadySeconds();
  int64_t due = next_cleanup_.load();
  if (now >= due && next_cleanup_.compare_exchange_strong(due, now + kCleanupEvery.count())) DeleteExpired(q);
  // Before the commit: should it fail, the user who asked to end the token still has it ended here.
  const std::shared_ptr<UserState> state = StateOf(session.user);
  std::lock_guard<std::mutex> lock(state->mutex);
  state->ended_here.emplace(hash, session.expires);
}

bool LiveSessions::EndAllOf(int64_t user, int64_t until, int64_t displays_until) {
  UnitOfWork work(UnitOfWork::Access::write, kMainOnly);
  db::Query& q = *work.Main().q;
  q.SetSQL("SELECT 1 FROM KP_USERS WHERE ID = :id");
  q.ParamByName("id").AsInteger(user);
  q.ExecQuery();
  if (q.Eof()) return false;
  q.Close();
  // An earlier ending that reaches further stays.
  q.SetSQL(
      "MERGE INTO ZEN_ENDED_SESSIONS E USING RDB$DATABASE ON E.USER_ID = :user_id AND E.TOKEN_HASH = :every "
      "WHEN MATCHED THEN UPDATE SET EXPIRES_AT = MAXVALUE(E.EXPIRES_AT, CAST(:until AS BIGINT)), "
      "ENDED_AT = CURRENT_TIMESTAMP "
      "WHEN NOT MATCHED THEN INSERT (USER_ID, TOKEN_HASH, EXPIRES_AT, ENDED_AT) "
      "VALUES (:user_id, :every, :until, CURRENT_TIMESTAMP)");
  for (const auto& [every, bound] : {std::pair{kEveryToken, until}, std::pair{kEveryDisplay, displays_until}}) {
    q.ParamByName("user_id").AsInteger(user);
    q.ParamByName("every").AsString(std::string(every));
    q.ParamByName("until").AsInteger(bound);
    q.ExecQuery();
    q.Close();
  }
  DeleteExpired(q);
  work.Commit();
  return true;
}

}  // namespace zentavo
