/*
 * Keeps idempotency keys in the ZEN_IDEMPOTENCY table of the main database. A keyed write calls
 * Claim inside its own unit of work, then Record with its answer in that same unit. A later
 * request whose Claim returns false is answered from Find, which reads in a unit of its own.
 * Acceptable and Fingerprint only look at the request and key. The one shared state is
 * next_cleanup_, which spaces out the deletion of old keys across threads.
 */
#include "server/idempotency.h"

#include <openssl/evp.h>

#include <chrono>

#include "http/request_params.h"
#include "server/unit_of_work.h"

namespace zentavo {
namespace {

// Cleanup is spaced by this interval, 600 steady-clock seconds, however many writes come in
// between.
constexpr auto kCleanupEvery = std::chrono::minutes(10);
// Keys deleted by one write at most: the write that does it should not take long.
constexpr int kCleanupBatch = 500;

// Steady clock, so a change of the wall clock neither delays nor hurries the next cleanup.
int64_t SteadySeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

bool IdempotencyKeys::Acceptable(std::string_view key) {
  // Space and DEL fall outside 0x21..0x7E, so a key with blanks, control characters or non-ASCII
  // bytes is refused. The length limit matches the VARCHAR(64) of IKEY.
  if (key.empty() || key.size() > kMaxKeyLength) return false;
  for (const char c : key)
    if (c < 0x21 || c > 0x7E) return false;
  return true;
}

std::string IdempotencyKeys::Fingerprint(std::string_view command, const HttpRequest& request) {
  // Each part behind its length, so that no two requests make the same text.
  const std::string args = ParamText(request.params);
  std::string text;
  // For command "ab", no arguments and body "c" the text is "2:ab0:1:c".
  for (const std::string_view part : {command, std::string_view(args), std::string_view(request.post_stream)}) {
    text += std::to_string(part.size());
    text += ':';
    text += part;
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  // SHA-256 gives 32 bytes, so the hex text is 64 characters, the width of the FINGERPRINT column.
  for (unsigned int i = 0; i < length; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 0xF];
  }
  return hex;
}

std::string_view IdempotencyKeys::TableDefinition() {
  // No quote in it: CreateTableIfMissing runs it as a quoted text.
  return "CREATE TABLE ZEN_IDEMPOTENCY (IKEY VARCHAR(64) CHARACTER SET ASCII NOT NULL, "
         "FINGERPRINT CHAR(64) CHARACTER SET ASCII NOT NULL, STATUS INTEGER, CONTENT_TYPE VARCHAR(200), "
         "BODY BLOB SUB_TYPE 0, CREATED_AT TIMESTAMP NOT NULL, CONSTRAINT PK_ZEN_IDEMPOTENCY PRIMARY KEY (IKEY))";
}

void IdempotencyKeys::EnsureTable() { CreateTableIfMissing("ZEN_IDEMPOTENCY", TableDefinition()); }

bool IdempotencyKeys::Claim(TZELServer_dbc& main, std::string_view key, std::string_view fingerprint) {
  db::Query& q = *main.q;
  q.Close();
  q.Clear();
  // Only key, fingerprint and time are written here; STATUS, CONTENT_TYPE and BODY stay empty
  // until Record fills them in the same unit.
  q.Add("INSERT INTO ZEN_IDEMPOTENCY (IKEY, FINGERPRINT, CREATED_AT) VALUES (:ikey, :fingerprint, CURRENT_TIMESTAMP)");
  q.ParamByName("ikey").AsString(std::string(key));
  q.ParamByName("fingerprint").AsString(std::string(fingerprint));
  try {
    q.ExecQuery();
  } catch (const db::Error& e) {
    if (e.duplicate_key()) return false;
    // Any other database error, a lock time-out among them, goes on to the caller.
    throw;
  }
  return true;
}

void IdempotencyKeys::Record(TZELServer_dbc& main, std::string_view key, const HttpResponse& answer, int keep_days) {
  db::Query& q = *main.q;
  q.Close();
  q.Clear();
  q.Add("UPDATE ZEN_IDEMPOTENCY SET STATUS = :status, CONTENT_TYPE = :content_type, BODY = :body WHERE IKEY = :ikey");
  q.ParamByName("status").AsInteger(answer.status);
  q.ParamByName("content_type").AsString(answer.content_type);
  q.ParamByName("body").AsBlob(answer.body);
  q.ParamByName("ikey").AsString(std::string(key));
  q.ExecQuery();
  const int64_t now = SteadySeconds();
  int64_t due = next_cleanup_.load();
  // Only the thread whose compare-exchange moves the due time on runs the delete. A thread that
  // loses sees the new due time and skips it, so one cleanup runs per interval for each object.
  if (now >= due && next_cleanup_.compare_exchange_strong(due, now + kCleanupEvery.count())) {
    q.Close();
    q.Clear();
    // With keep_days 14 the bound is 14 days before now. ROWS caps one delete at kCleanupBatch and
    // leaves the rest to later writes. The delete runs in the write's unit and commits or rolls
    // back with it.
    q.Add("DELETE FROM ZEN_IDEMPOTENCY WHERE CREATED_AT < DATEADD(:days DAY TO CURRENT_TIMESTAMP) ROWS " +
          std::to_string(kCleanupBatch));
    q.ParamByName("days").AsInteger(-keep_days);
    q.ExecQuery();
  }
}

std::optional<IdempotencyKeys::Stored> IdempotencyKeys::Find(std::string_view key) {
  // A read unit of its own, so only rows committed by other units are seen.
  UnitOfWork work(UnitOfWork::Access::read, kMainOnly);
  db::Query& q = *work.Main().q;
  q.SetSQL("SELECT FINGERPRINT, STATUS, CONTENT_TYPE, BODY FROM ZEN_IDEMPOTENCY WHERE IKEY = :ikey");
  q.ParamByName("ikey").AsString(std::string(key));
  q.ExecQuery();
  if (q.Eof()) return std::nullopt;
  return Stored{q.Fields(0).AsString(), static_cast<int>(q.Fields(1).AsInteger()), q.Fields(2).AsString(),
                q.Fields(3).AsBytes()};
}

}  // namespace zentavo
