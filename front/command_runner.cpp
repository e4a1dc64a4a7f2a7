#include "front/command_runner.h"

#include <algorithm>
#include <chrono>
#include <random>
#include <string>
#include <thread>

#include "db/attachment_pool.h"
#include "db/firebird.h"
#include "server/unit_of_work.h"

namespace zentavo {
namespace {

// A random pause, longer with every run up to a bound: writers that met each other spread out.
void PauseBeforeRerun(int run) {
  thread_local std::minstd_rand random(std::random_device{}());
  std::uniform_int_distribution<int> ms(1, 10 * std::min(run, 6));
  std::this_thread::sleep_for(std::chrono::milliseconds(ms(random)));
}

// A keyed write whose outcome is not known yet: 503, and when to ask again with the same key.
void AnswerTryAgain(HttpResponse& response) {
  response.status = 503;
  response.content_type = "text/plain; charset=utf-8";
  response.body = "the outcome of this request is not known yet; send it again with the same Idempotency-Key";
  response.headers.emplace_back("Retry-After", "5");
}

// The answer a keyed write gets when an earlier request with its key has committed.
void AnswerAsBefore(std::string_view key, std::string_view fingerprint, HttpResponse& response) {
  const std::optional<IdempotencyKeys::Stored> stored = IdempotencyKeys::Find(key);
  if (stored && stored->fingerprint == fingerprint) {
    response.status = stored->status;
    response.content_type = stored->content_type;
    response.body = stored->body;
    return;
  }
  response.content_type = "text/plain; charset=utf-8";
  if (stored) {
    response.status = 422;
    response.body = "this Idempotency-Key was sent with another request";
  } else {
    // Its write ended (and was rolled back, or its key expired) between the two looks.
    AnswerTryAgain(response);
  }
}

// The handler's answer, or the row's refusal of a request it does not take.
HttpResponse Answer(const Command& command, const HttpRequest& request, const std::optional<boost::json::value>& args,
                    UnitOfWork& work, CommandContext& context) {
  if (command.post_only && request.method != "POST") {
    HttpResponse refused = CommandAnswer();
    refused.status = 405;
    refused.headers.emplace_back("Allow", "POST");
    return refused;
  }
  if (!ArgsMeet(command.args, args)) {
    HttpResponse refused = CommandAnswer();
    refused.status = 400;
    return refused;
  }
  static const boost::json::value kNone;
  return command.handler(CommandCall{args ? *args : kNone, work, request, context});
}

}  // namespace

void CommandRunner::Run(const Command& command, const HttpRequest& request,
                        const std::optional<boost::json::value>& args, CommandContext& context,
                        HttpResponse& response) {
  // A write sent with an idempotency key is done once, whatever the number of times it is sent.
  const bool keyed = command.writes && request.idempotency_key.has_value();
  std::string fingerprint;
  if (keyed) {
    if (!IdempotencyKeys::Acceptable(*request.idempotency_key)) {
      response.status = 400;
      response.body.clear();
      return;
    }
    fingerprint = IdempotencyKeys::Fingerprint(command.path, request);
  }
  // A conflict means that another writer changed the row meanwhile and has ended: the whole
  // command runs again and sees the row as it now stands. One met at the first statement (the
  // row lock, before anything was read) runs again at once, as often as other writers get the row
  // first (bounded, for a row that is changed without end); a later one, after a short random
  // pause that lets the other writer finish, a few times.
  constexpr int kConflictRuns = 100;
  constexpr int kLateConflictRuns = 6;
  int late_conflicts = 0;
  const auto access = command.writes ? UnitOfWork::Access::write : UnitOfWork::Access::read;
  bool rerun_on_fresh_attachment = db::SharedAttachmentPool().Enabled();
  for (int run = 1;; ++run) {
    bool claimed = false;  // this run holds the key
    bool taken = false;    // a committed request holds it
    try {
      UnitOfWork work(access, command.databases);
      if (keyed) {
        claimed = IdempotencyKeys::Claim(work.Main(), *request.idempotency_key, fingerprint);
        taken = !claimed;
      }
      if (!taken) {
        response = Answer(command, request, args, work, context);
        // An answer that refuses the request (bad arguments, a key without its row) keeps nothing,
        // not even its idempotency key.
        if (response.status < 400) {
          if (keyed) idempotency_keys_.Record(work.Main(), *request.idempotency_key, response, idempotency_days_);
          work.Commit();
        }
        return;
      }
      // Done already: the unit, which wrote nothing, is rolled back as it goes.
    } catch (const db::Error& e) {
      // A keyed write can be asked again for its true outcome: one whose key another request
      // holds while still at work, or whose commit lost its answer, says when to ask.
      if (keyed && e.kind() == db::Error::Kind::lock_timeout && !claimed) return AnswerTryAgain(response);
      if (keyed && e.connection_lost() && !e.nothing_sent()) return AnswerTryAgain(response);
      if (e.conflict()) {
        if (!command.writes || run >= kConflictRuns) throw;
        if (!e.nothing_read()) {
          if (++late_conflicts >= kLateConflictRuns) throw;
          PauseBeforeRerun(late_conflicts);
        }
      } else if (e.connection_lost() && rerun_on_fresh_attachment) {
        // A warm attachment found dead (the database server restarted, the database was shut
        // down): the pool has dropped the stale attachments, so the next run attaches afresh.
        // Reads leave the answer alone until they have read everything; a write runs again only
        // when nothing of it can have reached the database (never after a failed commit).
        if (command.writes && !e.nothing_sent()) throw;
        rerun_on_fresh_attachment = false;
      } else {
        // A lock waited for in vain, a refusal by the database, a commit whose outcome is not
        // known: running it again would not help, or could do the work twice.
        throw;
      }
    }
    if (taken) return AnswerAsBefore(*request.idempotency_key, fingerprint, response);
    response = CommandAnswer();  // the next run answers afresh
  }
}

}  // namespace zentavo
