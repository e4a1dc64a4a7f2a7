#include "db/limbo_recovery.h"

#include <ibase.h>
#include <firebird/Interface.h>

#include "db/fb_client.h"
#include "db/transaction.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <map>
#include <memory>
#include <set>
#include <utility>

namespace zentavo::db {

using namespace Firebird;
using client::Call;
using client::Master;

namespace {

// Where the host of a server's name ends (its ':'), or npos for a local path.
size_t HostEnd(std::string_view database) {
  if (database.empty() || database[0] == '/' || database[0] == '.') return std::string_view::npos;
  if (database[0] == '[') {  // an IPv6 address
    const size_t close = database.find(']');
    return close == std::string_view::npos ? close : database.find(':', close);
  }
  return database.find(':');
}

// A connection to a service manager, detached when it goes.
class ServiceConnection {
 public:
  ServiceConnection(std::string_view database, const ConnectParams& params) {
    const std::string name = ServiceManagerName(database);
    service_ = Call([&](ThrowStatusWrapper* s) {
      IXpbBuilder* spb = Master()->getUtilInterface()->getXpbBuilder(s, IXpbBuilder::SPB_ATTACH, nullptr, 0);
      struct Dispose {
        IXpbBuilder* b;
        ~Dispose() { b->dispose(); }
      } guard{spb};
      spb->insertString(s, isc_spb_user_name, params.user.c_str());
      spb->insertString(s, isc_spb_password, params.password.c_str());
      if (params.connect_timeout > 0) spb->insertInt(s, isc_spb_connect_timeout, params.connect_timeout);
      IProvider* prov = Master()->getDispatcher();
      struct Release {
        IProvider* p;
        ~Release() { p->release(); }
      } release{prov};
      return prov->attachServiceManager(s, name.c_str(), spb->getBufferLength(s), spb->getBuffer(s));
    });
  }
  ~ServiceConnection() {
    try {
      Call([&](ThrowStatusWrapper* s) { service_->detach(s); });
    } catch (...) {
      service_->release();
    }
  }
  ServiceConnection(const ServiceConnection&) = delete;
  ServiceConnection& operator=(const ServiceConnection&) = delete;

  // Starts the repair action on `database` with the items `add` puts in.
  template <typename F>
  void StartRepair(std::string_view database, F&& add) {
    const std::string path = ServicePath(database);
    Call([&](ThrowStatusWrapper* s) {
      IXpbBuilder* spb = Master()->getUtilInterface()->getXpbBuilder(s, IXpbBuilder::SPB_START, nullptr, 0);
      struct Dispose {
        IXpbBuilder* b;
        ~Dispose() { b->dispose(); }
      } guard{spb};
      spb->insertTag(s, isc_action_svc_repair);
      spb->insertString(s, isc_spb_dbname, path.c_str());
      add(spb, s);
      service_->start(s, spb->getBufferLength(s), spb->getBuffer(s));
    });
  }

  // Asks for `item` until the service has nothing more of it, and returns the bytes of all its
  // answers. A failure of the action is raised here.
  std::string Drain(unsigned char item) {
    std::string data;
    std::vector<unsigned char> buffer(65535);
    const unsigned char items[] = {item};
    // Bounded: a service that keeps answering "not ready" is given up on.
    for (int round = 0; round < 10000; ++round) {
      Call([&](ThrowStatusWrapper* s) {
        service_->query(s, 0, nullptr, sizeof items, items, static_cast<unsigned>(buffer.size()), buffer.data());
      });
      size_t got = 0;
      bool more = false;
      const unsigned char* p = buffer.data();
      const unsigned char* const end = p + buffer.size();
      while (p < end && *p != isc_info_end) {
        const unsigned char tag = *p++;
        if (tag == isc_info_truncated || tag == isc_info_data_not_ready || tag == isc_info_svc_timeout) {
          more = true;
          continue;
        }
        if (tag != item || end - p < 2) throw Error("unexpected item " + std::to_string(tag) + " from the service");
        const size_t length = p[0] | (p[1] << 8);
        p += 2;
        if (static_cast<size_t>(end - p) < length) throw Error("service answer cut short");
        data.append(reinterpret_cast<const char*>(p), length);
        p += length;
        got += length;
      }
      if (got == 0 && !more) return data;
    }
    throw Error("the service did not finish");
  }

 private:
  IService* service_ = nullptr;
};

// Reads the clumplets of a limbo listing.
class ListingReader {
 public:
  explicit ListingReader(const std::string& data)
      : p_(reinterpret_cast<const unsigned char*>(data.data())), end_(p_ + data.size()) {}
  bool AtEnd() const { return p_ >= end_; }
  unsigned char Byte() {
    Need(1);
    return *p_++;
  }
  int64_t Number(size_t bytes) {
    Need(bytes);
    uint64_t v = 0;
    for (size_t i = 0; i < bytes; ++i) v |= static_cast<uint64_t>(p_[i]) << (8 * i);
    p_ += bytes;
    return bytes == 4 ? static_cast<int32_t>(v) : static_cast<int64_t>(v);
  }
  std::string Text() {
    Need(2);
    const size_t length = p_[0] | (p_[1] << 8);
    p_ += 2;
    Need(length);
    std::string text(reinterpret_cast<const char*>(p_), length);
    p_ += length;
    return text;
  }

 private:
  void Need(size_t bytes) const {
    if (static_cast<size_t>(end_ - p_) < bytes) throw Error("limbo listing cut short");
  }
  const unsigned char* p_;
  const unsigned char* const end_;
};

std::vector<LimboTransaction> ParseListing(const std::string& data) {
  using State = LimboTransaction::State;
  using Advice = LimboTransaction::Advice;
  std::vector<LimboTransaction> out;
  ListingReader r(data);
  auto transaction = [&]() -> LimboTransaction& {
    if (out.empty()) throw Error("limbo listing without a transaction");
    return out.back();
  };
  // A part begins at its host site, or at its number when the part before already has one.
  auto part = [&](bool begins) -> LimboTransaction::Part& {
    std::vector<LimboTransaction::Part>& parts = transaction().parts;
    if (begins || parts.empty()) parts.emplace_back();
    return parts.back();
  };
  while (!r.AtEnd()) {
    const unsigned char tag = r.Byte();
    switch (tag) {
      case isc_spb_single_tra_id: case isc_spb_multi_tra_id:
      case isc_spb_single_tra_id_64: case isc_spb_multi_tra_id_64:
        out.emplace_back();
        out.back().id = r.Number(tag == isc_spb_single_tra_id || tag == isc_spb_multi_tra_id ? 4 : 8);
        break;
      case isc_spb_tra_host_site:
        part(true).host = r.Text();
        break;
      case isc_spb_tra_id: case isc_spb_tra_id_64: {
        const int64_t id = r.Number(tag == isc_spb_tra_id ? 4 : 8);
        const auto& parts = transaction().parts;
        part(parts.empty() || parts.back().id != 0).id = id;
        break;
      }
      case isc_spb_tra_state: {
        const unsigned char state = r.Byte();
        part(false).state = state == isc_spb_tra_state_limbo      ? State::limbo
                            : state == isc_spb_tra_state_commit   ? State::committed
                            : state == isc_spb_tra_state_rollback ? State::rolled_back
                                                                  : State::unknown;
        break;
      }
      case isc_spb_tra_remote_site:
        r.Text();
        break;
      case isc_spb_tra_db_path:
        part(false).path = r.Text();
        break;
      case isc_spb_tra_advise: {
        const unsigned char advice = r.Byte();
        transaction().advice = advice == isc_spb_tra_advise_commit     ? Advice::commit
                               : advice == isc_spb_tra_advise_rollback ? Advice::rollback
                                                                       : Advice::unknown;
        break;
      }
      default:
        throw Error("unexpected item " + std::to_string(tag) + " in the limbo listing");
    }
  }
  return out;
}

}  // namespace

std::string ServiceManagerName(std::string_view database) {
  const size_t end = HostEnd(database);
  if (end == std::string_view::npos) return "service_mgr";
  return std::string(database.substr(0, end)) + ":service_mgr";
}

std::string ServicePath(std::string_view database) {
  const size_t end = HostEnd(database);
  return std::string(end == std::string_view::npos ? database : database.substr(end + 1));
}

std::vector<LimboTransaction> ListLimboTransactions(std::string_view database, const ConnectParams& params) {
  ServiceConnection service(database, params);
  service.StartRepair(database, [](IXpbBuilder* spb, ThrowStatusWrapper* s) {
    spb->insertInt(s, isc_spb_options, isc_spb_rpr_list_limbo_trans);
  });
  return ParseListing(service.Drain(isc_info_svc_limbo_trans));
}

void SettleAsAdvised(std::string_view database, const ConnectParams& params, int64_t id, bool commit) {
  ServiceConnection service(database, params);
  service.StartRepair(database, [&](IXpbBuilder* spb, ThrowStatusWrapper* s) {
    if (id > INT32_MAX) {
      spb->insertBigInt(s, commit ? isc_spb_rpr_commit_trans_64 : isc_spb_rpr_rollback_trans_64, id);
    } else {
      spb->insertInt(s, commit ? isc_spb_rpr_commit_trans : isc_spb_rpr_rollback_trans, static_cast<int>(id));
    }
  });
  service.Drain(isc_info_svc_line);  // waits for the end, and raises what went wrong
}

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

}  // namespace

LimboRecovery::Pass LimboRecovery::RunPass() {
  std::lock_guard<std::mutex> pass_lock(pass_mutex_);
  Pass pass;
  uint64_t left[2] = {0, 0};
  std::vector<std::string> lines;
  struct Settled {
    LimboTransaction t;
    bool commit;
  };
  std::vector<Settled> settled;
  try {
    std::vector<LimboTransaction> listed[2];
    for (size_t i = 0; i < 2; ++i) listed[i] = ListLimboTransactions(targets_[i].name, params_);

    // The databases as the descriptions name them: as their servers name themselves. Attached only
    // when there is something to look at, so that a quiet server's pass holds no attachment.
    std::unique_ptr<Database> dbs[2];
    Attachment::ServerFile files[2];
    // The commit records need the decisive database now and then even when nothing is in limbo.
    const bool upkeep = !records_ensured_ || std::chrono::steady_clock::now() >= next_prune_;
    const size_t attach = !listed[0].empty() || !listed[1].empty() ? 2 : upkeep ? 1 : 0;
    for (size_t i = 0; i < attach; ++i) {
      dbs[i] = std::make_unique<Database>(params_);
      dbs[i]->SetDatabaseName(targets_[i].name);
      dbs[i]->Connect();
      files[i] = dbs[i]->File();
    }

    // Ours: a commit over exactly these two databases, the decisive one first, each named as
    // Transaction names it. Each is listed by both databases while both parts are in limbo: it is
    // taken once.
    auto ours = [&](const LimboTransaction& t, size_t listed_in) {
      if (t.parts.size() != 2 || t.parts[listed_in].id != t.id) return false;
      for (size_t k = 0; k < 2; ++k)
        if (t.parts[k].path != files[k].path || t.parts[k].host != files[k].host) return false;
      return true;
    };
    struct Candidate {
      size_t db;
      const LimboTransaction* t;
    };
    // What this process decided for parts it could not end itself: the way to settle a part whose
    // description is gone.
    std::map<int64_t, bool> decided[2];
    if (dbs[1])
      for (size_t i = 0; i < 2; ++i)
        for (const LimboDecision& d : LimboDecisionsFor(files[i].host, files[i].path)) decided[i][d.id] = d.commit;
    struct Lone {
      size_t db;
      int64_t id;
      bool commit;
      bool recorded = false;  // by its commit record, not by this process's decision
    };
    std::vector<Lone> lone;
    // Parts of the other database without a description or a decision: ours if the decisive
    // database recorded them (looked up once the pairs are settled, whose rows it may hold in
    // limbo), else another program's or undecidable.
    std::vector<int64_t> undescribed;
    std::vector<Candidate> candidates;
    std::vector<std::pair<size_t, const LimboTransaction*>> strangers;
    for (size_t i = 0; i < 2; ++i) {
      for (const LimboTransaction& t : listed[i]) {
        if (!ours(t, i)) {
          strangers.push_back({i, &t});
          continue;
        }
        const bool seen = std::any_of(candidates.begin(), candidates.end(), [&](const Candidate& c) {
          return c.t->parts[0].id == t.parts[0].id && c.t->parts[1].id == t.parts[1].id;
        });
        if (!seen) candidates.push_back({i, &t});
      }
    }
    for (const auto& stranger : strangers) {
      // Named copies, not bindings: a lambda may not capture a structured binding before C++20's
      // later compilers.
      const size_t i = stranger.first;
      const LimboTransaction* t = stranger.second;
      // A part whose description is gone but whose partner's names it is settled with that pair.
      const bool paired = t->parts.empty() && std::any_of(candidates.begin(), candidates.end(), [&](const Candidate& c) {
        return c.t->parts[i].id == t->id;
      });
      if (paired) continue;
      const auto d = decided[i].find(t->id);
      if (t->parts.empty() && d != decided[i].end()) {
        lone.push_back({i, t->id, d->second});
      } else if (t->parts.empty() && i == 1) {
        undescribed.push_back(t->id);
      } else {
        ++left[i];
      }
    }

    // What is in limbo, by the databases' own account of their transactions: a part whose commit
    // was cut short by a crash is still in limbo there, although its description record may be
    // gone already (the engine drops it as it commits) and the listing then calls it not found.
    std::set<int64_t> in_limbo[2];
    for (size_t i = 0; i < 2; ++i)
      for (const LimboTransaction& t : listed[i]) in_limbo[i].insert(t.id);

    for (const Candidate& c : candidates) {
      const LimboTransaction& t = *c.t;
      const bool decisive_in_limbo = in_limbo[0].count(t.parts[0].id) > 0;
      const bool other_in_limbo = in_limbo[1].count(t.parts[1].id) > 0;
      // The decisive part's fate: still in limbo, nothing has committed; otherwise as its record
      // says (none left: it committed).
      const State fate = decisive_in_limbo ? State::limbo : t.parts[0].state;
      if (fate == State::unknown || (fate == State::limbo && !decisive_in_limbo)) {
        ++left[c.db];  // its database could not be read, or the listing is older than its end
        continue;
      }
      const bool commit = fate == State::committed || fate == State::not_found;
      bool acted = false;  // the check below counts what it did and says what it did not
      try {
        // Remembered first: should this be cut off in turn, a later pass finishes it even where
        // the engine no longer shows what the parts belong to.
        for (size_t k = 0; k < 2; ++k)
          RememberLimboDecision({files[k].host, files[k].path, t.parts[k].id, commit});
        if (decisive_in_limbo) {
          // Rolled back alone first: the decisive part's rollback is the decision.
          dbs[0]->SettleLimboPart(t.parts[0].id, false);
          acted = true;
          if (other_in_limbo) dbs[1]->SettleLimboPart(t.parts[1].id, false);
        } else if (other_in_limbo) {
          // The services API settles as the engine advises; where its advice, read from the
          // description records, is not this fate, the part is settled on its own.
          const bool advised = t.advice == (commit ? Advice::commit : Advice::rollback);
          if (advised && c.db == 1) {
            SettleAsAdvised(targets_[1].name, params_, t.id, commit);
          } else {
            dbs[1]->SettleLimboPart(t.parts[1].id, commit);
          }
          acted = true;
        }
      } catch (const std::exception& e) {
        if (!acted) {
          ++left[c.db];
          lines.push_back(what_ + " recovery failed: transaction " + std::to_string(t.id) + " in " +
                          t.parts[c.db].path + ": " + e.what());
        }
      }
      if (acted) {
        LimboTransaction settled_parts = t;
        settled_parts.parts[0].state = decisive_in_limbo ? State::limbo : fate;
        settled_parts.parts[1].state = other_in_limbo ? State::limbo : t.parts[1].state;
        settled.push_back({settled_parts, commit});
      }
    }

    // A part whose commit record is there belongs to a commit that has happened: it commits.
    for (const int64_t id : undescribed) {
      try {
        if (CommitRecorded(*dbs[0], files[1].host, files[1].path, id)) {
          lone.push_back({1, id, true, true});
          continue;
        }
      } catch (const std::exception& e) {
        lines.push_back(what_ + " recovery could not read the commit record of transaction " + std::to_string(id) +
                        " in " + files[1].path + ": " + e.what());
      }
      ++left[1];
    }

    // Parts on their own, settled as this process decided or as their commit record says.
    std::vector<Lone> lone_settled;
    for (const Lone& l : lone) {
      try {
        dbs[l.db]->SettleLimboPart(l.id, l.commit);
        lone_settled.push_back(l);
      } catch (const std::exception& e) {
        ++left[l.db];
        lines.push_back(what_ + " recovery failed: transaction " + std::to_string(l.id) + " in " + files[l.db].path +
                        ": " + e.what());
      }
    }

    // Each settled part is counted once its database no longer lists it in limbo.
    std::set<int64_t> still[2] = {in_limbo[0], in_limbo[1]};
    if (!settled.empty() || !lone_settled.empty()) {
      for (size_t i = 0; i < 2; ++i) {
        still[i].clear();
        for (const LimboTransaction& t : ListLimboTransactions(targets_[i].name, params_)) still[i].insert(t.id);
      }
      for (const Lone& l : lone_settled) {
        if (still[l.db].count(l.id)) {
          ++left[l.db];
          lines.push_back(what_ + " recovery failed: transaction " + std::to_string(l.id) + " in " +
                          files[l.db].path + " is still in limbo");
          continue;
        }
        lines.push_back(what_ + " recovered: transaction " + std::to_string(l.id) + " in " + files[l.db].path + " " +
                        Outcome(l.commit) +
                        (l.recorded ? " (its commit record says its partner committed; its description was gone)"
                                    : " (as its partner was; its description was gone)"));
        (l.commit ? pass.committed : pass.rolled_back) += 1;
        std::lock_guard<std::mutex> lock(mutex_);
        (l.commit ? counts_[l.db].committed : counts_[l.db].rolled_back) += 1;
      }
      for (const Settled& s : settled) {
        for (size_t k = 0; k < 2; ++k) {
          const LimboTransaction::Part& part = s.t.parts[k];
          const LimboTransaction::Part& partner = s.t.parts[1 - k];
          if (part.state != State::limbo) continue;
          if (still[k].count(part.id)) {
            ++left[k];
            lines.push_back(what_ + " recovery failed: transaction " + std::to_string(part.id) + " in " + part.path +
                            " is still in limbo");
            continue;
          }
          const std::string partner_fate = partner.state == State::limbo && !still[1 - k].count(partner.id)
                                               ? Outcome(s.commit)
                                               : Fate(s.t, 1 - k);
          lines.push_back(what_ + " recovered: transaction " + std::to_string(part.id) + " in " + part.path + " " +
                          Outcome(s.commit) + " (its partner " + std::to_string(partner.id) + " in " +
                          partner.path + " " + partner_fate + ")");
          (s.commit ? pass.committed : pass.rolled_back) += 1;
          std::lock_guard<std::mutex> lock(mutex_);
          (s.commit ? counts_[k].committed : counts_[k].rolled_back) += 1;
        }
      }
    }
    if (upkeep && dbs[0]) {
      try {
        if (!records_ensured_) EnsureCommitRecords(*dbs[0], record_writer_);
        records_ensured_ = true;
        PruneCommitRecords(*dbs[0], kCommitRecordAge, std::vector<int64_t>(still[1].begin(), still[1].end()));
        next_prune_ = std::chrono::steady_clock::now() + kPruneEvery;
      } catch (const std::exception& e) {
        lines.push_back(what_ + " recovery cannot keep commit records in " + files[0].path + ": " + e.what());
      }
    }
    // A decision is kept while its part is in limbo, and no longer.
    if (dbs[1]) files_ = {files[0], files[1]};
    for (size_t i = 0; i < files_.size(); ++i)
      for (const LimboDecision& d : LimboDecisionsFor(files_[i].host, files_[i].path))
        if (!still[i].count(d.id)) ForgetLimboDecision(d);
  } catch (const std::exception& e) {
    pass.error = e.what();
  }

  for (const std::string& line : lines) Line(line);
  if (!pass.error.empty()) {
    // A database away for an hour makes one line, not sixty.
    if (pass.error != last_error_) Line(what_ + " recovery could not run: " + pass.error);
    last_error_ = pass.error;
    return pass;
  }
  last_error_.clear();
  for (size_t i = 0; i < 2; ++i)
    if (left[i] > 0)
      Line(what_ + " recovery left " + std::to_string(left[i]) + " transaction" + (left[i] == 1 ? "" : "s") +
           " in limbo in " + targets_[i].name +
           ": another program's, or one it cannot decide; gfix -list shows them, and -commit or -rollback "
           "settles each once its fate is known");
  pass.left = static_cast<int>(left[0] + left[1]);
  std::lock_guard<std::mutex> lock(mutex_);
  for (size_t i = 0; i < 2; ++i) counts_[i].left = left[i];
  ++passes_;
  return pass;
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
