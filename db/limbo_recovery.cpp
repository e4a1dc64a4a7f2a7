#include "db/limbo_recovery.h"

#include "db/transaction.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <map>
#include <memory>
#include <set>
#include <utility>

namespace zentavo::db {

// ---------------------------------------------------------------------------------------------
// LimboRecovery

LimboRecovery::LimboRecovery(Target decisive, Target other, ConnectParams params, std::string what)
    : targets_{std::move(decisive), std::move(other)}, params_(std::move(params)), what_(std::move(what)) {
  for (size_t i = 0; i < 2; ++i) counts_[i].label = targets_[i].label;
}

LimboRecovery::~LimboRecovery() { Stop(); }

void LimboRecovery::Line(const std::string& text) const {
  if (sink_) return sink_(text);
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
}

namespace {

using State = LimboTransaction::State;
using Advice = LimboTransaction::Advice;

const char* Outcome(bool commit) { return commit ? "committed" : "rolled back"; }

// What became of part `k` of `t`, which was not in limbo, for the line about its partner.
std::string Fate(const LimboTransaction& t, size_t k) {
  switch (t.parts[k].state) {
    case State::committed: return "committed";
    case State::rolled_back: return "rolled back";
    // The engine keeps no record of a prepared part that committed; a part after it without one
    // never got prepared.
    case State::not_found: return k == 0 ? "committed" : "never prepared";
    default: return "in limbo";
  }
}

// A part settled on its own: its description is gone, and its fate is known from this process's
// decision or from its commit record.
struct Lone {
  size_t db;
  int64_t id;
  bool commit;
  bool recorded = false;  // by its commit record, not by this process's decision
};

// A pair settled, with the state each part had before (limbo: settled by this pass).
struct Settled {
  LimboTransaction t;
  bool commit;
};

// How a pair is settled, from what is in limbo: where the decisive part is itself still in limbo
// nothing has committed, and whoever was committing is gone, so both roll back; otherwise the other
// part follows the decisive one's fate as its record says (none left: it committed).
struct PairFate {
  bool leave = false;  // its decisive database could not be read, or the listing is older than its end
  bool commit = false;
  bool decisive_in_limbo = false;
  bool other_in_limbo = false;
  State decisive = State::limbo;  // the decisive part's fate
};

PairFate DecidePair(const LimboTransaction& t, const std::set<int64_t> (&in_limbo)[2]) {
  PairFate f;
  f.decisive_in_limbo = in_limbo[0].count(t.parts[0].id) > 0;
  f.other_in_limbo = in_limbo[1].count(t.parts[1].id) > 0;
  f.decisive = f.decisive_in_limbo ? State::limbo : t.parts[0].state;
  f.leave = f.decisive == State::unknown || (f.decisive == State::limbo && !f.decisive_in_limbo);
  f.commit = f.decisive == State::committed || f.decisive == State::not_found;
  return f;
}

}  // namespace

// A commit over both databases that a pass settles, as database `db` lists it.
struct LimboRecovery::Pair {
  size_t db;
  const LimboTransaction* t;
};

// What one pass has found and done so far, step by step.
struct LimboRecovery::PassWork {
  std::vector<LimboTransaction> listed[2];
  // The databases as the descriptions name them: as their servers name themselves. Attached only
  // when there is something to look at, so that a quiet server's pass holds no attachment.
  std::unique_ptr<Database> dbs[2];
  Attachment::ServerFile files[2];
  bool upkeep = false;  // the commit records need the decisive database this pass
  // What is in limbo, by the databases' own account at the start of the pass, and after it.
  std::set<int64_t> in_limbo[2];
  std::set<int64_t> still[2];
  std::vector<Pair> pairs;
  std::vector<Lone> lone;
  // Parts of the other database without a description or a decision: ours if the decisive
  // database recorded them (looked up once the pairs are settled, whose rows it may hold in
  // limbo), else another program's or undecidable.
  std::vector<int64_t> undescribed;
  std::vector<Settled> settled;
  std::vector<Lone> lone_settled;
  uint64_t left[2] = {0, 0};
  std::vector<std::string> lines;
};

LimboRecovery::Pass LimboRecovery::RunPass() {
  std::lock_guard<std::mutex> pass_lock(pass_mutex_);
  Pass pass;
  PassWork work;
  try {
    List(work);
    Sort(work);
    for (const Pair& pair : work.pairs) SettlePair(work, pair);
    SettleAlone(work);
    Confirm(work, pass);
    KeepRecords(work);
  } catch (const std::exception& e) {
    pass.error = e.what();
  }
  Report(work, pass);
  return pass;
}

void LimboRecovery::List(PassWork& work) {
  for (size_t i = 0; i < 2; ++i) {
    work.listed[i] = ListLimboTransactions(targets_[i].name, params_);
    // A part whose commit was cut short by a crash is still in limbo in its database's listing,
    // although its description record may be gone already (the engine drops it as it commits).
    for (const LimboTransaction& t : work.listed[i]) work.in_limbo[i].insert(t.id);
    work.still[i] = work.in_limbo[i];
  }
  // The commit records need the decisive database now and then even when nothing is in limbo.
  work.upkeep = !records_ensured_ || std::chrono::steady_clock::now() >= next_prune_;
  const size_t attach = !work.listed[0].empty() || !work.listed[1].empty() ? 2 : work.upkeep ? 1 : 0;
  for (size_t i = 0; i < attach; ++i) {
    work.dbs[i] = std::make_unique<Database>(params_);
    work.dbs[i]->SetDatabaseName(targets_[i].name);
    work.dbs[i]->Connect();
    work.files[i] = work.dbs[i]->File();
  }
}

void LimboRecovery::Sort(PassWork& work) {
  // Ours: a commit over exactly these two databases, the decisive one first, each named as
  // Transaction names it. Each is listed by both databases while both parts are in limbo: it is
  // taken once.
  auto ours = [&](const LimboTransaction& t, size_t listed_in) {
    if (t.parts.size() != 2 || t.parts[listed_in].id != t.id) return false;
    for (size_t k = 0; k < 2; ++k)
      if (t.parts[k].path != work.files[k].path || t.parts[k].host != work.files[k].host) return false;
    return true;
  };
  std::vector<Pair> strangers;
  for (size_t i = 0; i < 2; ++i) {
    for (const LimboTransaction& t : work.listed[i]) {
      if (!ours(t, i)) {
        strangers.push_back({i, &t});
        continue;
      }
      const bool seen = std::any_of(work.pairs.begin(), work.pairs.end(), [&](const Pair& p) {
        return p.t->parts[0].id == t.parts[0].id && p.t->parts[1].id == t.parts[1].id;
      });
      if (!seen) work.pairs.push_back({i, &t});
    }
  }
  // What this process decided for parts it could not end itself: the way to settle a part whose
  // description is gone.
  std::map<int64_t, bool> decided[2];
  if (work.dbs[1])
    for (size_t i = 0; i < 2; ++i)
      for (const LimboDecision& d : LimboDecisionsFor(work.files[i].host, work.files[i].path))
        decided[i][d.id] = d.commit;
  for (const Pair& stranger : strangers) {
    const size_t i = stranger.db;
    const LimboTransaction* t = stranger.t;
    // A part whose description is gone but whose partner's names it is settled with that pair.
    const bool paired = t->parts.empty() && std::any_of(work.pairs.begin(), work.pairs.end(), [&](const Pair& p) {
      return p.t->parts[i].id == t->id;
    });
    if (paired) continue;
    const auto d = decided[i].find(t->id);
    if (t->parts.empty() && d != decided[i].end()) {
      work.lone.push_back({i, t->id, d->second});
    } else if (t->parts.empty() && i == 1) {
      work.undescribed.push_back(t->id);
    } else {
      ++work.left[i];
    }
  }
}

void LimboRecovery::SettlePair(PassWork& work, const Pair& pair) {
  const LimboTransaction& t = *pair.t;
  const PairFate fate = DecidePair(t, work.in_limbo);
  if (fate.leave) {
    ++work.left[pair.db];
    return;
  }
  bool acted = false;  // Confirm counts what it did and says what it did not
  try {
    // Remembered first: should this be cut off in turn, a later pass finishes it even where the
    // engine no longer shows what the parts belong to.
    for (size_t k = 0; k < 2; ++k)
      RememberLimboDecision({work.files[k].host, work.files[k].path, t.parts[k].id, fate.commit});
    if (fate.decisive_in_limbo) {
      // Rolled back alone first: the decisive part's rollback is the decision.
      work.dbs[0]->SettleLimboPart(t.parts[0].id, false);
      acted = true;
      if (fate.other_in_limbo) work.dbs[1]->SettleLimboPart(t.parts[1].id, false);
    } else if (fate.other_in_limbo) {
      // The services API settles as the engine advises; where its advice, read from the
      // description records, is not this fate, the part is settled on its own.
      const bool advised = t.advice == (fate.commit ? Advice::commit : Advice::rollback);
      if (advised && pair.db == 1) {
        SettleAsAdvised(targets_[1].name, params_, t.id, fate.commit);
      } else {
        work.dbs[1]->SettleLimboPart(t.parts[1].id, fate.commit);
      }
      acted = true;
    }
  } catch (const std::exception& e) {
    if (!acted) {
      ++work.left[pair.db];
      work.lines.push_back(what_ + " recovery failed: transaction " + std::to_string(t.id) + " in " +
                           t.parts[pair.db].path + ": " + e.what());
    }
  }
  if (!acted) return;
  LimboTransaction settled = t;
  settled.parts[0].state = fate.decisive;
  settled.parts[1].state = fate.other_in_limbo ? State::limbo : t.parts[1].state;
  work.settled.push_back({std::move(settled), fate.commit});
}

void LimboRecovery::SettleAlone(PassWork& work) {
  // A part whose commit record is there belongs to a commit that has happened: it commits.
  for (const int64_t id : work.undescribed) {
    try {
      if (CommitRecorded(*work.dbs[0], work.files[1].host, work.files[1].path, id)) {
        work.lone.push_back({1, id, true, true});
        continue;
      }
    } catch (const std::exception& e) {
      work.lines.push_back(what_ + " recovery could not read the commit record of transaction " +
                           std::to_string(id) + " in " + work.files[1].path + ": " + e.what());
    }
    ++work.left[1];
  }
  // Parts on their own, settled as this process decided or as their commit record says.
  for (const Lone& l : work.lone) {
    try {
      work.dbs[l.db]->SettleLimboPart(l.id, l.commit);
      work.lone_settled.push_back(l);
    } catch (const std::exception& e) {
      ++work.left[l.db];
      work.lines.push_back(what_ + " recovery failed: transaction " + std::to_string(l.id) + " in " +
                           work.files[l.db].path + ": " + e.what());
    }
  }
}

void LimboRecovery::Confirm(PassWork& work, Pass& pass) {
  if (work.settled.empty() && work.lone_settled.empty()) return;
  // Each settled part is counted once its database no longer lists it in limbo.
  for (size_t i = 0; i < 2; ++i) {
    work.still[i].clear();
    for (const LimboTransaction& t : ListLimboTransactions(targets_[i].name, params_)) work.still[i].insert(t.id);
  }
  auto count = [&](size_t db, bool commit) {
    (commit ? pass.committed : pass.rolled_back) += 1;
    std::lock_guard<std::mutex> lock(mutex_);
    (commit ? counts_[db].committed : counts_[db].rolled_back) += 1;
  };
  auto stuck = [&](size_t db, int64_t id, const std::string& path) {
    ++work.left[db];
    work.lines.push_back(what_ + " recovery failed: transaction " + std::to_string(id) + " in " + path +
                         " is still in limbo");
  };
  for (const Lone& l : work.lone_settled) {
    if (work.still[l.db].count(l.id)) {
      stuck(l.db, l.id, work.files[l.db].path);
      continue;
    }
    work.lines.push_back(what_ + " recovered: transaction " + std::to_string(l.id) + " in " + work.files[l.db].path +
                         " " + Outcome(l.commit) +
                         (l.recorded ? " (its commit record says its partner committed; its description was gone)"
                                     : " (as its partner was; its description was gone)"));
    count(l.db, l.commit);
  }
  for (const Settled& s : work.settled) {
    for (size_t k = 0; k < 2; ++k) {
      const LimboTransaction::Part& part = s.t.parts[k];
      const LimboTransaction::Part& partner = s.t.parts[1 - k];
      if (part.state != State::limbo) continue;
      if (work.still[k].count(part.id)) {
        stuck(k, part.id, part.path);
        continue;
      }
      const std::string partner_fate = partner.state == State::limbo && !work.still[1 - k].count(partner.id)
                                           ? Outcome(s.commit)
                                           : Fate(s.t, 1 - k);
      work.lines.push_back(what_ + " recovered: transaction " + std::to_string(part.id) + " in " + part.path + " " +
                           Outcome(s.commit) + " (its partner " + std::to_string(partner.id) + " in " +
                           partner.path + " " + partner_fate + ")");
      count(k, s.commit);
    }
  }
}

void LimboRecovery::KeepRecords(PassWork& work) {
  if (work.upkeep && work.dbs[0]) {
    try {
      if (!records_ensured_) EnsureCommitRecords(*work.dbs[0], record_writer_);
      records_ensured_ = true;
      PruneCommitRecords(*work.dbs[0], kCommitRecordAge,
                         std::vector<int64_t>(work.still[1].begin(), work.still[1].end()));
      next_prune_ = std::chrono::steady_clock::now() + kPruneEvery;
    } catch (const std::exception& e) {
      work.lines.push_back(what_ + " recovery cannot keep commit records in " + work.files[0].path + ": " +
                           e.what());
    }
  }
  // A decision is kept while its part is in limbo, and no longer.
  if (work.dbs[1]) files_ = {work.files[0], work.files[1]};
  for (size_t i = 0; i < files_.size(); ++i)
    for (const LimboDecision& d : LimboDecisionsFor(files_[i].host, files_[i].path))
      if (!work.still[i].count(d.id)) ForgetLimboDecision(d);
}

void LimboRecovery::Report(const PassWork& work, Pass& pass) {
  for (const std::string& line : work.lines) Line(line);
  if (!pass.error.empty()) {
    // A database away for an hour makes one line, not sixty.
    if (pass.error != last_error_) Line(what_ + " recovery could not run: " + pass.error);
    last_error_ = pass.error;
    return;
  }
  last_error_.clear();
  for (size_t i = 0; i < 2; ++i)
    if (work.left[i] > 0)
      Line(what_ + " recovery left " + std::to_string(work.left[i]) + " transaction" + (work.left[i] == 1 ? "" : "s") +
           " in limbo in " + targets_[i].name +
           ": another program's, or one it cannot decide; gfix -list shows them, and -commit or -rollback "
           "settles each once its fate is known");
  pass.left = static_cast<int>(work.left[0] + work.left[1]);
  std::lock_guard<std::mutex> lock(mutex_);
  for (size_t i = 0; i < 2; ++i) counts_[i].left = work.left[i];
  ++passes_;
}

void LimboRecovery::Start(std::chrono::milliseconds period) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (thread_.joinable()) return;
  stopping_ = false;
  thread_ = std::thread([this, period] { Loop(period); });
}

void LimboRecovery::Poke() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    poked_ = true;
  }
  wake_.notify_all();
}

void LimboRecovery::Stop() {
  std::thread thread;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    thread = std::move(thread_);
  }
  wake_.notify_all();
  if (thread.joinable()) thread.join();
}

void LimboRecovery::Loop(std::chrono::milliseconds period) {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    poked_ = false;
    lock.unlock();
    RunPass();
    lock.lock();
    wake_.wait_for(lock, period, [&] { return stopping_ || poked_; });
  }
}

uint64_t LimboRecovery::Passes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return passes_;
}

std::vector<LimboRecovery::Counts> LimboRecovery::Resolved() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return {counts_[0], counts_[1]};
}

}  // namespace zentavo::db
