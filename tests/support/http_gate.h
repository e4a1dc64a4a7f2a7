// Gate: a command row ("/hold", a read) whose handler waits inside the dispatcher until the test
// lets it go, so that a test can fill the workers with requests on purpose. Release() lets one
// waiting (or future) handler go, Open() every one from then on. A server stops only once its
// handlers return: keep an OpenAtExit() guard declared after the server, so that a test that ends
// early opens the gate before the server is stopped.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "front/http_front.h"

namespace zentavo::test {

class Gate {
 public:
  class Opener {
   public:
    explicit Opener(Gate& gate) : gate_(gate) {}
    ~Opener() { gate_.Open(); }
    Opener(const Opener&) = delete;
    Opener& operator=(const Opener&) = delete;

   private:
    Gate& gate_;
  };
  [[nodiscard]] Opener OpenAtExit() { return Opener(*this); }

  // `write`: the row is a write command (it runs in the write lane) instead of a read.
  void AddTo(HttpFront& server, const std::string& path = "/hold", bool write = false) {
    server.AddCommand({path, write, nullptr, [this](const CommandCall&) {
                         HttpResponse response = CommandAnswer();
                         Pass();
                         response.body = "held";
                         return response;
                       }});
  }

  // Waits until `count` handlers are inside; false when that did not happen within a minute
  // (a guard against a hang, not a measure of speed).
  bool WaitInside(int count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::minutes(1), [&] { return inside_ >= count; });
  }

  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++permits_;
    changed_.notify_all();
  }

  void Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  void Pass() {
    std::unique_lock<std::mutex> lock(mutex_);
    ++inside_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_ || permits_ > 0; });
    if (!open_) --permits_;
    --inside_;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  int inside_ = 0;
  int permits_ = 0;
  bool open_ = false;
};

}  // namespace zentavo::test
