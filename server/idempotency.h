// Idempotency keys: a write sent with an "Idempotency-Key" header is done once, however often it
// is sent again (a retry after a lost answer, a queue sent twice, a second tab).
//
// The key is kept in the main database (table ZEN_IDEMPOTENCY) with the request's fingerprint and
// the answer, written in the write's own unit of work: its row commits with the write or not at
// all, so every instance of the server agrees, and a write that was rolled back leaves no key.
// The key's row is the unit's first statement. A second request with the same key meets that row:
// while the first still runs, the insert waits for it (the row's lock, at most `[sql]
// lock_timeout`); once the first has committed, the insert fails as a duplicate and the second
// request is answered with what the first was answered, writing nothing. Keys are kept
// `[http] idempotency_days` days and deleted in small batches by the writes that come later.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "http/http_request.h"
#include "server/dbc.h"

namespace zentavo {

class IdempotencyKeys {
 public:
  static constexpr size_t kMaxKeyLength = 64;
  static constexpr int kDefaultDays = 14;

  // True for a key the server takes: 1 to 64 visible ASCII characters (a UUID, or another text
  // that nobody else can guess).
  static bool Acceptable(std::string_view key);
  // What makes two requests the same: the command, the argument text and the body, as SHA-256 in
  // hex. The same key with another fingerprint is another request, refused with 422.
  static std::string Fingerprint(std::string_view command, const HttpRequest& request);

  // The table's definition: new plants are made with it, and a plant made before gets it at
  // the server's start (EnsureTable).
  static std::string_view TableDefinition();
  // Makes the table when it is missing. Throws the database's error.
  static void EnsureTable();

  // The first statement of a keyed write's unit: takes the key. False when a committed write
  // holds it already (the unit is to be rolled back, and the answer read with Find); a lock
  // time-out (db::Error) when the write that holds it is still at work.
  static bool Claim(TZELServer_dbc& main, std::string_view key, std::string_view fingerprint);

  // Writes the answer into the claimed key's row, in the same unit; now and then also deletes
  // up to a batch of keys older than `keep_days`.
  void Record(TZELServer_dbc& main, std::string_view key, const HttpResponse& answer, int keep_days);

  struct Stored {
    std::string fingerprint;
    int status = 0;
    std::string content_type;
    std::string body;
  };
  // The committed row of `key`; nullopt when no write holds it.
  static std::optional<Stored> Find(std::string_view key);

 private:
  std::atomic<int64_t> next_cleanup_{0};  // steady-clock seconds
};

}  // namespace zentavo
