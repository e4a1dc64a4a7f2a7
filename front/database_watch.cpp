/*
 * Probes each target on a thread of its own and keeps one up/down state per target, all guarded by
 * one mutex. Check raises the asked_ counter and waits on done_ until finished_ reaches that
 * round. If the limit passes first, it marks the target being probed as down. Suspect sets
 * watching_, so Loop starts a round each second until every target answers. ProbeAll drops the
 * mutex around each probe and around the transition callback, which fires only when a target's up
 * flag flips.
 */
#include "front/database_watch.h"

#include <exception>
#include <utility>

#include "db/firebird.h"
#include "db/zel_db.h"
#include "events/plant_schema.h"

namespace zentavo {
namespace {

// Multi-line messages of the client library as one line.
std::string OneLine(std::string text) {
  for (char& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  return text;
}

// Returns normally only when the connect and the query succeed; any exception it lets through is
// what ProbeAll records as down, with the message as the reason.
void ProbeDatabase(const std::string& name) {
  std::unique_ptr<db::Database> database = ZelDbTool().createDB();  // not pooled: a fresh attach
  database->SetDatabaseName(name);
  database->Connect();
  db::Transaction tr(*database);
  db::Query q(*database, tr);
  q.SetSQL("select 1 from rdb$database");
  q.ExecQuery();
}

}  // namespace

DatabaseWatch::DatabaseWatch(std::vector<Target> targets, Transition transition)
    : targets_(std::move(targets)), transition_(std::move(transition)) {
  // States start up, so a first probe that fails fires the transition and a first that succeeds
  // fires nothing.
  for (const Target& t : targets_) states_.push_back(State{t.label, true, ""});
  thread_ = std::thread([this] { Loop(); });
}

DatabaseWatch::~DatabaseWatch() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

std::vector<DatabaseWatch::State> DatabaseWatch::Check(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The loop records the round it read before probing, so a Check during a running round waits for
  // a full later one: asked_ 4 while round 4 runs, Check makes it 5, finished_ 4 does not satisfy
  // it.
  const uint64_t round = ++asked_;
  wake_.notify_one();
  if (done_.wait_until(lock, Clock::now() + limit, [&] { return finished_ >= round || stopping_; }))
    return states_;
  std::vector<State> states = states_;
  // Only the copy is marked down; states_ keeps its last result until the running probe ends.
  if (probing_ && current_ < states.size()) {
    states[current_].up = false;
    states[current_].reason = "no answer within " + std::to_string(limit.count()) + " ms";
  }
  return states;
}

void DatabaseWatch::Suspect() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (watching_) return;  // a burst of errors makes one probe a second, not one each
  watching_ = true;
  // A round that ended under a second ago is not repeated; the one-second wait in Loop asks for
  // the next.
  if (Clock::now() - last_round_ >= std::chrono::seconds(1)) ++asked_;  // else the loop's next second
  wake_.notify_one();
}

void DatabaseWatch::Loop() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    if (asked_ == finished_) {
      if (watching_) {
        // Once a second while a database is suspected of being away.
        if (!wake_.wait_for(lock, std::chrono::seconds(1), [&] { return stopping_ || asked_ != finished_; }))
          ++asked_;
      } else {
        wake_.wait(lock, [&] { return stopping_ || asked_ != finished_ || watching_; });
      }
      continue;
    }
    // Requests that arrive while ProbeAll has the lock released raise asked_ past this round, so
    // the loop runs again for them.
    const uint64_t round = asked_;
    ProbeAll(lock);
    finished_ = round;
    last_round_ = Clock::now();
    bool all_up = true;
    for (const State& s : states_) all_up = all_up && s.up;
    if (all_up) watching_ = false;
    done_.notify_all();
  }
  // Wakes any Check still waiting, which then sees stopping_.
  done_.notify_all();
}

void DatabaseWatch::ProbeAll(std::unique_lock<std::mutex>& lock) {
  for (size_t i = 0; i < targets_.size() && !stopping_; ++i) {
    probing_ = true;
    current_ = i;
    // Released so that a slow connect does not block Check's timeout or Suspect.
    lock.unlock();
    State found{targets_[i].label, true, ""};
    try {
      targets_[i].probe();
    } catch (const std::exception& e) {
      found.up = false;
      found.reason = OneLine(e.what());
    }
    lock.lock();
    probing_ = false;
    // Compared before the overwrite; the initial up state counts as the previous one.
    const bool changed = found.up != states_[i].up;
    states_[i] = found;
    if (changed && transition_) {
      // Unlocked so the callback may call Suspect; an exception from it is dropped so the loop
      // keeps running.
      lock.unlock();
      try {
        transition_(found);
      } catch (...) {
      }
      lock.lock();
    }
  }
}

std::vector<DatabaseWatch::Target> DatabaseWatch::PlantDatabases() {
  const std::string folder = ZelDbTool().config.path_SerwerDataBase;
  return {
      Target{"main", [folder] { ProbeDatabase(folder + kMainDatabaseFile); }},
      Target{"photo", [folder] { ProbeDatabase(folder + kFotoDatabaseFile); }},
  };
}

}  // namespace zentavo
