// Limbo recovery: settles the parts that this server's commits over two databases left in limbo,
// so that nobody needs `gfix -two_phase` for them.
//
// A part is left in limbo (prepared, neither committed nor rolled back) when the program dies
// between the two phases of a commit over several databases, or when the connection is lost during
// the decisive commit (see Transaction::Commit). Until it is settled it holds its row locks, and a
// read of its rows fails with "record from transaction N is stuck in limbo".
//
// A pass, for a pair of databases (each named as the server opens it: a local path for the
// embedded engine, "host:/path" or "host/port:/path" for a server) and the credentials to open
// them:
//   1. lists the limbo transactions of each database through the services API (the service
//      manager "service_mgr" of the embedded engine, or "host:service_mgr"): each with the parts
//      its description names, the state each part's database gives it, and the engine's advice;
//   2. keeps those whose description names exactly these two databases as Transaction names them
//      (each server's host and the file's path there), the decisive one first; any other (another
//      program's) is left and counted as such;
//   3. leaves for a later pass those whose decisive part's database could not be read;
//   4. settles each of the others, every part still in limbo the same way: where the decisive part
//      is itself still in limbo nothing has committed, and whoever was committing is gone, so it
//      is rolled back first, then the other; otherwise the other part follows the decisive one's
//      fate: committed (the engine keeps no record of a prepared part that committed), or rolled
//      back.
// Which parts are in limbo is taken from the databases' own listings, not from the description
// records alone: a crash in the middle of a part's commit leaves it in limbo with its record
// already gone, and the engine's advice would then take it for committed. For the same reason a
// part is settled through the services API only where the engine's advice is the fate found here
// (the 3.0 service commits whatever it was asked when its advice differs, as gfix does on an empty
// answer to its prompt); otherwise it is settled on its own database by reconnecting to it.
// A part whose own commit (or rollback) a crash cut short has no description left to say what it
// belongs to. Where this process had decided its fate (see LimboDecision: the decisive part had
// committed, or the part was being rolled back), it is settled so; a part of the other database
// whose commit record the decisive database holds (db/transaction.h) belongs to a commit that has
// happened, and commits, which covers a program killed during its commit; any other is left for
// the operator (counted as left, and said in one line a pass).
// Each pass with the decisive database at hand makes its commit record table when it is missing,
// and every few minutes prunes rows that no part in limbo needs.
// A commit going on now is never settled under its committer: the engine lists a prepared part
// only once no live attachment holds it (the listing waits for the part's lock, which its
// transaction holds until it ends or its attachment goes), so the pass waits for such a commit to
// end, and then finds it done.
//
// Every part settled makes one line through the sink, for example
//   photo commit recovered: transaction 123 in /srv/foto_base.fdb committed (its partner 456 in
//   /srv/ZENTAVO.FDB committed)
// and counts as a commit or a rollback of its database. A pass that cannot finish (a database that
// does not answer) makes one line, and no other until its reason changes.
//
// The user must be allowed to repair the databases: SYSDBA, or the owner of both.
//
// Thread-safe. Passes run one at a time and use attachments and service connections of their own,
// so they may run while requests do; a pass may wait for a commit that is going on, so it never
// runs on a request's thread. Start runs them on a thread of its own.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "db/database.h"
#include "db/limbo_service.h"

namespace zentavo::db {

class LimboRecovery {
 public:
  struct Target {
    std::string label;  // "photo", "main": in the counters
    std::string name;   // as the server opens it
  };
  // `decisive`: the database whose part a commit over both commits first. `what` begins the lines
  // ("photo commit").
  LimboRecovery(Target decisive, Target other, ConnectParams params, std::string what);
  ~LimboRecovery();  // stops the thread
  LimboRecovery(const LimboRecovery&) = delete;
  LimboRecovery& operator=(const LimboRecovery&) = delete;

  // The user whose commits write the commit records, when it is not the recovery's own: it is
  // granted the insert into the table the recovery makes. Set before Start.
  void SetRecordWriter(std::string user) { record_writer_ = std::move(user); }

  // Where the lines go (without "\n"); empty: standard error. Set before Start.
  using Sink = std::function<void(const std::string& line)>;
  void SetErrorSink(Sink sink) { sink_ = std::move(sink); }

  struct Pass {
    int committed = 0;    // parts committed
    int rolled_back = 0;  // parts rolled back
    int left = 0;         // limbo transactions left as they are
    std::string error;    // why the pass did not finish; "" when it did
  };
  // One pass now, on the calling thread (after the one running, if any).
  Pass RunPass();

  // Runs a pass at once, then one every `period`, and one soon after each Poke, on a thread of
  // its own, until Stop.
  void Start(std::chrono::milliseconds period = std::chrono::minutes(1));
  // Asks for a pass soon (a database answers again); never waits.
  void Poke();
  void Stop();

  // What the passes settled in one database since the start, and what the last pass left there.
  struct Counts {
    std::string label;
    uint64_t committed = 0;
    uint64_t rolled_back = 0;
    uint64_t left = 0;
  };
  std::vector<Counts> Resolved() const;
  // Passes that ran to the end since the start.
  uint64_t Passes() const;

 private:
  void Line(const std::string& text) const;
  void Loop(std::chrono::milliseconds period);

  // A pass, step by step (see above): the listings and the attachments; the limbo transactions
  // sorted into pairs of ours, parts on their own and others'; each pair decided and settled; the
  // parts on their own settled; what was settled confirmed by the listings and counted; the commit
  // records and decisions kept; the lines and counts reported.
  struct PassWork;
  struct Pair;
  void List(PassWork& work);
  void Sort(PassWork& work);
  void SettlePair(PassWork& work, const Pair& pair);
  void SettleAlone(PassWork& work);
  void Confirm(PassWork& work, Pass& pass);
  void KeepRecords(PassWork& work);
  void Report(const PassWork& work, Pass& pass);

  const Target targets_[2];
  const ConnectParams params_;
  const std::string what_;
  std::string record_writer_;
  Sink sink_;

  // Commit records (db/transaction.h) are kept this long, pruned this often.
  static constexpr std::chrono::minutes kCommitRecordAge{10};
  static constexpr std::chrono::minutes kPruneEvery{10};

  std::mutex pass_mutex_;  // one pass at a time; guards what follows up to mutex_
  std::string last_error_;
  bool records_ensured_ = false;  // the decisive database has its commit record table
  std::chrono::steady_clock::time_point next_prune_{};
  std::vector<Attachment::ServerFile> files_;  // the two databases, once a pass has asked them

  mutable std::mutex mutex_;  // the counts and the thread's state
  Counts counts_[2];
  uint64_t passes_ = 0;
  std::condition_variable wake_;
  bool poked_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace zentavo::db
