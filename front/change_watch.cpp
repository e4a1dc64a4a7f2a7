#include "front/change_watch.h"

#include <boost/json/object.hpp>

#include "server/unit_of_work.h"
#include "server/json_writer.h"

namespace zentavo {
namespace {

// The tables a change writes, with the member of the event that tells of each. Fixed names:
// nothing from outside reaches the statement's text.
struct Watched {
  const char* table;
  const char* member;
};
constexpr std::array<Watched, ChangeWatch::kTables> kWatched = {{
    {"EV", "events"},
    {"EV_LOG", "history"},
    {"MASZYNY_LICZNIKI", "readings"},
    {"KP_FR", "photos"},
}};

}  // namespace

ChangeWatch::ChangeWatch(std::function<size_t()> listeners, std::function<void(const std::string&)> broadcast,
                         Options options)
    : listeners_(std::move(listeners)), broadcast_(std::move(broadcast)), options_(options) {}

ChangeWatch::~ChangeWatch() { Stop(); }

void ChangeWatch::Start() {
  Stop();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = false;
  }
  thread_ = std::thread([this] { Run(); });
}

void ChangeWatch::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void ChangeWatch::Wake() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    woken_ = true;
  }
  wake_.notify_all();
}

void ChangeWatch::Run() {
  Clock::time_point last_look = Clock::now() - options_.interval;
  Clock::time_point last_beat = Clock::now();
  Clock::time_point last_review = Clock::now();
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stop_) {
    // Never sooner than an interval after the last look, woken or not.
    const Clock::time_point next = last_look + options_.interval;
    wake_.wait_until(lock, next, [this] { return stop_; });
    if (stop_) break;
    if (listeners_() == 0) {
      // Nobody listens: nothing is asked. The count is looked at again a moment after a stream
      // opened (it registers once its head is out), or after an interval.
      wake_.wait_for(lock, options_.interval, [this] { return stop_ || woken_; });
      woken_ = false;
      last_beat = Clock::now();
      continue;
    }
    woken_ = false;
    lock.unlock();
    // After a long time without streams the floors are far behind: they are read afresh.
    if (Clock::now() - last_look > options_.floor_age) known_ = false;
    last_look = Clock::now();
    std::array<bool, kTables> moved{};
    if (Look(moved)) {
      boost::json::object data;
      data["seq"] = ++seq_;
      for (size_t i = 0; i < kTables; ++i) data[kWatched[i].member] = moved[i];
      broadcast_("event: change\ndata: " + WriteJson(data) + "\n\n");
      changes_.fetch_add(1, std::memory_order_relaxed);
    }
    if (Clock::now() - last_beat >= options_.heartbeat) {
      broadcast_(": ok\n\n");
      last_beat = Clock::now();
    }
    if (review_ && Clock::now() - last_review >= review_every_) {
      review_();
      last_review = Clock::now();
    }
    lock.lock();
  }
}

bool ChangeWatch::Look(std::array<bool, kTables>& moved) {
  queries_.fetch_add(1, std::memory_order_relaxed);
  try {
    UnitOfWork work(UnitOfWork::Access::read, kMainOnly);
    db::Query& q = *work.Main().q;
    q.Close();
    q.Clear();
    if (!known_) {
      // Once: the highest key of each table (a scan; every later look reads only recent rows).
      std::string sql = "select ";
      for (size_t i = 0; i < kTables; ++i)
        sql += std::string(i ? ", " : "") + "(select coalesce(max(id), 0) from " + kWatched[i].table + ")";
      q.SetSQL(sql + " from rdb$database");
      q.ExecQuery();
      for (size_t i = 0; i < kTables; ++i) {
        const int64_t top = q.Fields(i).AsInt64();
        tables_[i] = Table{top, top, 0};
      }
      known_ = true;
      floors_moved_ = Clock::now();
      Working();
      return false;
    }
    // Per table: rows above the floor, rows above the candidate, the highest key above the floor.
    std::string sql = "select ";
    for (size_t i = 0; i < kTables; ++i) {
      const std::string t = kWatched[i].table;
      const std::string n = std::to_string(i);
      sql += std::string(i ? ", " : "") + "(select count(*) from " + t + " where id > :f" + n + "), " +
             "(select count(*) from " + t + " where id > :c" + n + "), " +
             "(select coalesce(max(id), 0) from " + t + " where id > :f" + n + ")";
    }
    q.SetSQL(sql + " from rdb$database");
    for (size_t i = 0; i < kTables; ++i) {
      q.ParamByName("f" + std::to_string(i)).AsInteger(tables_[i].floor);
      q.ParamByName("c" + std::to_string(i)).AsInteger(tables_[i].candidate);
    }
    q.ExecQuery();
    const bool move_floors = Clock::now() - floors_moved_ >= options_.floor_age;
    bool any = false;
    for (size_t i = 0; i < kTables; ++i) {
      Table& t = tables_[i];
      const int64_t above_floor = q.Fields(3 * i).AsInt64();
      const int64_t above_candidate = q.Fields(3 * i + 1).AsInt64();
      const int64_t top = std::max(q.Fields(3 * i + 2).AsInt64(), t.floor);
      moved[i] = above_floor != t.count;
      any = any || moved[i];
      if (move_floors) {
        t.floor = t.candidate;
        t.count = above_candidate;
        t.candidate = std::max(top, t.floor);
      } else {
        t.count = above_floor;
      }
    }
    if (move_floors) floors_moved_ = Clock::now();
    Working();
    return any;
  } catch (const std::exception& e) {
    // The database does not answer now, or the tables cannot be read (a row stuck in limbo): the
    // next look tries again; the error lines and the health check report it meanwhile.
    failures_.fetch_add(1, std::memory_order_relaxed);
    Failed(e.what());
    return false;
  }
}

void ChangeWatch::Failed(const std::string& why) {
  std::lock_guard<std::mutex> lock(failing_mutex_);
  failing_ = why.empty() ? "the marker query failed" : why;
}

void ChangeWatch::Working() {
  std::lock_guard<std::mutex> lock(failing_mutex_);
  failing_.clear();
}

std::string ChangeWatch::Failing() const {
  std::lock_guard<std::mutex> lock(failing_mutex_);
  return failing_;
}

}  // namespace zentavo
