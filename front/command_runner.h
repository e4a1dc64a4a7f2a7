// CommandRunner: runs a command's handler in a unit of work and commits it.
//
// The unit is opened from the command's row (server/unit_of_work.h). A write that met a conflict
// runs again whole, and a read, or a write of which nothing was sent, that met a lost attachment
// runs once more on a fresh one. A write sent with an Idempotency-Key is done once
// (server/idempotency.h): its key is claimed in the unit, its answer stored with it, and a repeat
// gets the first answer. Before the handler, the row refuses what it does not take: a method
// other than POST for a POST-only command (405), arguments that its ArgsRule does not take (400).
// An error that remains leaves Run as its exception. Thread-safe.
#pragma once

#include <boost/json/value.hpp>

#include <optional>

#include "commands/command.h"
#include "http/http_request.h"
#include "server/idempotency.h"

namespace zentavo {

class CommandRunner {
 public:
  // `[http] idempotency_days`: how long a write's idempotency key is kept (set before the start).
  void SetIdempotencyDays(int days) { idempotency_days_ = days; }

  // Answers `request` by `command` into `response`; `args` are the request's arguments as the
  // dispatcher read them (nullopt: unreadable).
  void Run(const Command& command, const HttpRequest& request, const std::optional<boost::json::value>& args,
           CommandContext& context, HttpResponse& response);

 private:
  IdempotencyKeys idempotency_keys_;
  int idempotency_days_ = IdempotencyKeys::kDefaultDays;
};

}  // namespace zentavo
