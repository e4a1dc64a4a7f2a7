// ChangeWatch: the one watch per server instance that tells the open event streams when the plant
// database changed, whoever changed it (this instance, another one, the mobile application, the
// desktop product).
//
// While at least one stream is open it asks the database at most once per interval (a second)
// for a cheap marker: for each table that a change writes (events, their history, meter readings,
// photos) the number of committed rows above a floor, read through the primary key's index, so
// that the cost follows the rows of the last minute or so, not the table. When the marker moves,
// every stream gets one event:
//   event: change
//   data: {"seq":N,"events":bool,"history":bool,"readings":bool,"photos":bool}
// and every heartbeat interval (15 s) a comment line that keeps proxies and dead-client detection
// going. With no stream open it asks nothing. The floor of each table follows the highest key
// seen a minute earlier, so that a row whose transaction commits after a later one's (keys are
// taken at insert, not at commit) is still counted. Changes that insert or delete no such row
// (an acknowledgement, which writes no history) are not seen.
//
// Runs on a thread of its own between Start and Stop; Stop returns once the thread has ended
// (at most the time of one query).
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace zentavo {

class ChangeWatch {
 public:
  using Clock = std::chrono::steady_clock;

  struct Options {
    Clock::duration interval = std::chrono::seconds(1);    // at most one query per interval
    Clock::duration heartbeat = std::chrono::seconds(15);  // a comment to every stream
    Clock::duration floor_age = std::chrono::seconds(60);  // how long a floor stands
  };
  // `listeners`: streams open now; `broadcast`: hands a text to every stream. Both thread-safe.
  ChangeWatch(std::function<size_t()> listeners, std::function<void(const std::string&)> broadcast,
              Options options);
  ChangeWatch(std::function<size_t()> listeners, std::function<void(const std::string&)> broadcast)
      : ChangeWatch(std::move(listeners), std::move(broadcast), Options{}) {}
  ~ChangeWatch();
  ChangeWatch(const ChangeWatch&) = delete;
  ChangeWatch& operator=(const ChangeWatch&) = delete;

  void Start();
  void Stop();
  // A stream opened: the watch looks sooner (still at most once per interval).
  void Wake();
  // A task that runs on the watch's thread every `every` while streams are open (the streams'
  // holders checked again). Set before Start.
  void SetReview(std::function<void()> review, Clock::duration every) {
    review_ = std::move(review);
    review_every_ = every;
  }

  // Counters, only growing: marker queries run, failed, and change events sent.
  uint64_t Queries() const { return queries_.load(std::memory_order_relaxed); }
  uint64_t Failures() const { return failures_.load(std::memory_order_relaxed); }
  uint64_t Changes() const { return changes_.load(std::memory_order_relaxed); }
  // Why the last marker query failed, while no query has succeeded since; "" while the watch
  // works. Live updates stop for every stream while it fails: the operator must hear of it.
  std::string Failing() const;

  // The tables watched, in the order of the event's members.
  static constexpr size_t kTables = 4;

 private:
  struct Table {
    int64_t floor = 0;      // rows above it are counted
    int64_t candidate = 0;  // the next floor: the highest key when the floor was last moved
    int64_t count = 0;      // rows above the floor at the last look
  };

  void Run();
  // One look at the database; true when the marker moved since the last look.
  bool Look(std::array<bool, kTables>& moved);

  void Failed(const std::string& why);
  void Working();

  mutable std::mutex failing_mutex_;
  std::string failing_;

  const std::function<size_t()> listeners_;
  const std::function<void(const std::string&)> broadcast_;
  std::function<void()> review_;
  Clock::duration review_every_{};
  const Options options_;

  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  bool woken_ = false;
  std::thread thread_;

  // Owned by the thread.
  bool known_ = false;  // the tables' floors have been read
  Clock::time_point floors_moved_{};
  std::array<Table, kTables> tables_{};
  uint64_t seq_ = 0;

  std::atomic<uint64_t> queries_{0};
  std::atomic<uint64_t> failures_{0};
  std::atomic<uint64_t> changes_{0};
};

}  // namespace zentavo
