// db::Error, as which every failure of the database layer is raised, and the check of the layer's
// ownership rule.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace zentavo::db {

class Error : public std::runtime_error {
 public:
  // What kind of failure it was, as far as running the work again is concerned.
  enum class Kind {
    other,
    connection_lost,  // the attachment itself failed (network, server or database shut down)
    conflict,         // the row was changed by a transaction that has ended since, or a lock
                      // conflict without waiting: the work may succeed if run again
    lock_timeout,     // a row lock was waited for as long as the transaction allows, and its
                      // holder is still at work: running it again would only wait again
    duplicate_key,    // a primary or unique key that a committed row already holds
  };
  // What else the failure tells about the work that met it.
  struct Details {
    bool nothing_sent = false;
    bool nothing_read = false;
    int64_t holder = 0;
  };
  explicit Error(const std::string& message, bool connection_lost = false)
      : std::runtime_error(message), kind_(connection_lost ? Kind::connection_lost : Kind::other) {}
  Error(const std::string& message, Kind kind, bool nothing_sent = false)
      : std::runtime_error(message), kind_(kind), details_{.nothing_sent = nothing_sent} {}
  Error(const std::string& message, Kind kind, Details details)
      : std::runtime_error(message), kind_(kind), details_(details) {}
  Kind kind() const { return kind_; }
  // The attachment itself failed: it cannot be used again.
  bool connection_lost() const { return kind_ == Kind::connection_lost; }
  // Another transaction changed or holds what this one wanted to change; this transaction's
  // statement was undone and the transaction may be rolled back and run again.
  bool conflict() const { return kind_ == Kind::conflict; }
  // An insert or update met a primary or unique key that a committed row holds.
  bool duplicate_key() const { return kind_ == Kind::duplicate_key; }
  // The attachment was lost at the start of a transaction or at its first statement: nothing of
  // that transaction can have reached the database.
  bool nothing_sent() const { return details_.nothing_sent; }
  // The failure came from the first statement of its transaction: nothing had been read before it
  // (so a conflict there costs nothing to run again at once).
  bool nothing_read() const { return details_.nothing_read; }
  // Of a conflict over a row: the transaction that held or changed it, as the database numbers
  // it; 0 when not known.
  int64_t holder() const { return details_.holder; }
  const Details& details() const { return details_; }

 private:
  Kind kind_;
  Details details_;
};

// The ownership rule: a Transaction and a Query never outlive a Database they were made on, and a
// Query never outlives its Transaction; free them in the reverse order of their making.
// (Disconnecting while they live is fine: see Database::Disconnect.) Breaking it is a fault of
// the caller, reported here with a message naming what was freed too early. Where the check is on
// (builds without NDEBUG, unless ZEN_DB_OWNERSHIP_CHECKS says otherwise) the program stops with
// that message. Elsewhere the message goes to standard error and the objects left behind are cut
// loose safely: their work was ended, and running them again raises db::Error.
void OwnershipViolation(const char* what) noexcept;
// True where a breach of the ownership rule stops the program.
bool OwnershipChecked() noexcept;

}  // namespace zentavo::db
