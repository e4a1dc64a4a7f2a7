/*
 * Keeps idle attachments in one vector per key, guarded by a single mutex. Give appends with a
 * timestamp, Take pops the newest, and CloseIdle trims from the oldest end. Per-key counters track
 * attachments in use, opened and lost, and Stats merges them by database name. Each method that
 * frees attachments moves them into a local container declared before the lock, so their detaches
 * run after the mutex is released. A reaper thread, started by the first Configure with a positive
 * size, calls CloseIdle about once a second until the destructor stops and joins it.
 */
#include "db/attachment_pool.h"

#include <algorithm>
#include <utility>

namespace zentavo::db {

AttachmentPool::~AttachmentPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // stopping_ is set under the lock before notifying, so Reap sees it when it wakes. Joining
    // before Clear ensures the thread no longer touches the pool.
    stopping_ = true;
  }
  wake_.notify_all();
  if (reaper_.joinable()) reaper_.join();
  Clear();
}

void AttachmentPool::Configure(int size, std::chrono::seconds idle) {
  std::vector<Idle> closing;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A negative size means off, and the idle time is at least one second.
    size_ = std::max(0, size);
    idle_ = std::max(idle, std::chrono::seconds(1));
    for (auto& [key, list] : idle_by_key_) {
      // The oldest are dropped first: with size 2 and five idle, the three given back earliest
      // close.
      while (list.size() > static_cast<size_t>(size_)) {
        closing.push_back(std::move(list.front()));
        list.erase(list.begin());
      }
    }
    // Once started, the reaper runs until destruction, even if size later drops to 0.
    if (size_ > 0) StartReaper();
  }
  // Wakes the reaper, so a shorter idle time is applied on its next pass.
  wake_.notify_all();
  // `closing` detaches as it leaves, outside the lock: a detach may wait on the network.
}

bool AttachmentPool::Enabled() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return size_ > 0;
}

std::unique_ptr<Attachment> AttachmentPool::Take(const std::string& key) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = idle_by_key_.find(key);
  if (it == idle_by_key_.end() || it->second.empty()) return nullptr;
  // The most recently used one: its statements and buffers are the warmest.
  std::unique_ptr<Attachment> a = std::move(it->second.back().attachment);
  it->second.pop_back();
  // Taking counts as in use, and NoteOpened counts a fresh attach. Give and DropLost count it
  // back.
  ++counts_by_key_[key].in_use;
  return a;
}

void AttachmentPool::Give(const std::string& key, std::unique_ptr<Attachment> attachment) {
  std::unique_lock<std::mutex> lock(mutex_);
  Counts& counts = counts_by_key_[key];
  // The in-use count never goes below zero, even for an attachment that was never counted.
  if (counts.in_use > 0) --counts.in_use;
  auto& list = idle_by_key_[key];
  // With size_ 0, or after shutdown began, nothing is kept and the attachment is freed.
  if (static_cast<int>(list.size()) >= size_ || stopping_) {
    lock.unlock();
    return;  // freed here, outside the lock
  }
  list.push_back(Idle{std::move(attachment), Clock::now()});
}

void AttachmentPool::DropIdle(const std::string& key) {
  // Declared before the lock, closing is destroyed after the lock is released.
  std::vector<Idle> closing;
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = idle_by_key_.find(key);
  if (it == idle_by_key_.end()) return;
  closing.swap(it->second);
  // `closing` is freed after the lock (declared before it).
}

void AttachmentPool::DropLost(const std::string& key) {
  std::vector<Idle> closing;
  std::lock_guard<std::mutex> lock(mutex_);
  Counts& counts = counts_by_key_[key];
  if (counts.in_use > 0) --counts.in_use;
  auto it = idle_by_key_.find(key);
  if (it != idle_by_key_.end()) closing.swap(it->second);
  // The failed attachment plus each idle one dropped: with two idle, lost grows by 3.
  counts.lost += 1 + closing.size();
}

void AttachmentPool::NoteOpened(const std::string& key) {
  std::lock_guard<std::mutex> lock(mutex_);
  Counts& counts = counts_by_key_[key];
  ++counts.opened;
  ++counts.in_use;
}

std::vector<AttachmentPool::DatabaseStats> AttachmentPool::Stats() const {
  // The key is the name, then the credentials after a NUL: only the name leaves the pool.
  auto name_of = [](const std::string& key) { return key.substr(0, key.find('\0')); };
  std::map<std::string, DatabaseStats> by_name;
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& [key, counts] : counts_by_key_) {
    // Keys with different credentials but the same name add into one entry, and the map orders the
    // output by name.
    DatabaseStats& s = by_name[name_of(key)];
    s.in_use += counts.in_use;
    s.opened += counts.opened;
    s.lost += counts.lost;
  }
  for (const auto& [key, list] : idle_by_key_) by_name[name_of(key)].idle += list.size();
  std::vector<DatabaseStats> out;
  for (auto& [name, s] : by_name) {
    s.name = name;
    out.push_back(s);
  }
  return out;
}

void AttachmentPool::Clear() {
  std::map<std::string, std::vector<Idle>> closing;
  std::lock_guard<std::mutex> lock(mutex_);
  // Only the idle attachments go. The counters stay.
  closing.swap(idle_by_key_);
}

size_t AttachmentPool::IdleCount(const std::string& key) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = idle_by_key_.find(key);
  return it == idle_by_key_.end() ? 0 : it->second.size();
}

size_t AttachmentPool::IdleCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  size_t n = 0;
  for (const auto& [key, list] : idle_by_key_) n += list.size();
  return n;
}

void AttachmentPool::CloseIdle(Clock::time_point now) {
  std::vector<Idle> closing;
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& [key, list] : idle_by_key_) {
    // Oldest first: the ones given back longest ago lead the list.
    auto stale = std::find_if(list.begin(), list.end(), [&](const Idle& i) { return now - i.since < idle_; });
    std::move(list.begin(), stale, std::back_inserter(closing));
    list.erase(list.begin(), stale);
  }
}

void AttachmentPool::StartReaper() {
  // Idempotent: a running reaper is kept.
  if (reaper_.joinable()) return;
  reaper_ = std::thread([this] { Reap(); });
}

void AttachmentPool::Reap() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    // Often enough that an attachment outlives its idle time by about a second at most.
    wake_.wait_for(lock, std::chrono::seconds(1));
    if (stopping_) break;
    // The mutex is released because CloseIdle locks it itself and detaches may be slow.
    lock.unlock();
    CloseIdle(Clock::now());
    lock.lock();
  }
}

AttachmentPool& SharedAttachmentPool() {
  // Built on first use. Its destructor at program exit stops the reaper.
  static AttachmentPool pool;
  return pool;
}

}  // namespace zentavo::db
