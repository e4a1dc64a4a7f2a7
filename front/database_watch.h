// DatabaseWatch: whether the two databases answer, for the health check, the metrics and the
// error channel. A probe attaches afresh to each database (never a warm attachment: a database
// that only answers on old attachments is not healthy, and a probe must not keep the pool warm
// when the server is quiet), runs "select 1 from rdb$database" and detaches.
//
// Probes run on a thread of their own, one at a time; Check waits for a fresh result at most
// the given time, so that a database host that does not answer costs the caller a second, never
// the client library's connect time. A database that goes from answering to not answering, or
// back, is reported once each through the transition callback. After a request met a database
// error (Suspect), the watch probes every second until both databases answer again, so that a
// database that went away is reported even when nobody polls the health check.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zentavo {

class DatabaseWatch {
 public:
  using Clock = std::chrono::steady_clock;

  struct Target {
    std::string label;  // "main", "photo"
    std::function<void()> probe;  // raises when the database does not answer
  };
  struct State {
    std::string label;
    bool up = true;
    std::string reason;  // why not ("" when up)
  };
  // A database that stopped (`up` false) or started again to answer.
  using Transition = std::function<void(const State&)>;

  DatabaseWatch(std::vector<Target> targets, Transition transition);
  ~DatabaseWatch();
  DatabaseWatch(const DatabaseWatch&) = delete;
  DatabaseWatch& operator=(const DatabaseWatch&) = delete;

  // The databases as a probe started now finds them; a database whose probe has not ended within
  // `limit` is down with the reason "no answer within N ms".
  std::vector<State> Check(std::chrono::milliseconds limit = std::chrono::seconds(1));
  // A request met a database error: probe soon, and every second until all answer.
  void Suspect();

  // The probe of the two plant databases through the process-wide connection settings.
  static std::vector<Target> PlantDatabases();

 private:
  void Loop();
  // Runs one probe of every target (on the watch's thread) and stores the result.
  void ProbeAll(std::unique_lock<std::mutex>& lock);

  const std::vector<Target> targets_;
  const Transition transition_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  uint64_t asked_ = 0;     // probes asked for
  uint64_t finished_ = 0;  // probes finished (the result of probe n is there once finished_ >= n)
  bool probing_ = false;
  size_t current_ = 0;     // the target being probed while probing_
  bool watching_ = false;  // probe every second until all answer
  Clock::time_point last_round_{};
  std::vector<State> states_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace zentavo
