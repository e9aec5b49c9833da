/*
 * Runs a real helper thread that takes scripted events from an inbox and asks the handler about
 * each one outside the lock. Every shared field is guarded by mutex_, and the one condition
 * variable wakes both sides: delivery numbers events in delivered_, the thread counts answers in
 * answered_, and a waiter sleeps until answered_ reaches its number. stop() and a broken
 * connection both count unread events as answered, so no waiter hangs.
 */
#include "platform/headless/ScriptedInputSource.h"

#include <utility>

#include "platform/Log.h"

namespace platform::headless {

ScriptedInputSource::~ScriptedInputSource() { stop(); }

void ScriptedInputSource::setTrusted(bool trusted, std::string whyNot) {
  std::lock_guard lock(mutex_);
  trusted_ = trusted;
  whyNot_ = std::move(whyNot);
}

bool ScriptedInputSource::start(Handler handler, std::string& whyNot) {
  std::lock_guard lock(mutex_);
  // A second start while a thread exists succeeds and keeps the first handler.
  if (thread_.joinable()) return true;
  if (!trusted_) {
    whyNot = whyNot_;
    return false;
  }
  handler_ = std::move(handler);
  // Every start begins with motion wanted again.
  motionWanted_.store(true);
  running_ = true;
  stopRequested_ = false;
  broken_ = false;
  ++threadsMade_;
  thread_ = std::thread([this] { run(); });
  return true;
}

void ScriptedInputSource::requestStop() {
  std::lock_guard lock(mutex_);
  // Does not join: thread_ stays joinable and started() stays true until stop().
  stopRequested_ = true;
  changed_.notify_all();
}

void ScriptedInputSource::stop() {
  std::thread thread;
  {
    std::lock_guard lock(mutex_);
    if (!thread_.joinable()) return;
    stopRequested_ = true;
    changed_.notify_all();
    // Moved out and joined without the lock, since run() needs the lock to wake and return.
    thread = std::move(thread_);
  }
  thread.join();
  std::lock_guard lock(mutex_);
  running_ = false;
  handler_ = nullptr;
  // Events the thread never took are lost with it, as with a closed connection.
  answered_ += inbox_.size();
  inbox_.clear();
  changed_.notify_all();
}

bool ScriptedInputSource::started() const {
  std::lock_guard lock(mutex_);
  return thread_.joinable();
}

std::optional<bool> ScriptedInputSource::deliver(const InputEvent& event) {
  std::unique_lock lock(mutex_);
  if (!running_) return std::nullopt;
  inbox_.push_back(event);
  // With 2 delivered and 1 answered, this event gets ticket 3 and waits until answered_ reaches 3.
  const uint64_t ticket = ++delivered_;
  changed_.notify_all();
  changed_.wait(lock, [&] { return answered_ >= ticket || !running_; });
  // The thread ended before answering this event, so it went nowhere.
  if (answered_ < ticket) return std::nullopt;
  return lastAnswer_;
}

void ScriptedInputSource::deliverAsync(const InputEvent& event) {
  std::lock_guard lock(mutex_);
  if (!running_) return;
  inbox_.push_back(event);
  ++delivered_;
  changed_.notify_all();
}

void ScriptedInputSource::waitUntilIdle() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return answered_ >= delivered_ || !running_; });
}

void ScriptedInputSource::breakConnection() {
  std::lock_guard lock(mutex_);
  broken_ = true;
  changed_.notify_all();
}

int ScriptedInputSource::threadsMade() const {
  std::lock_guard lock(mutex_);
  return threadsMade_;
}

void ScriptedInputSource::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return stopRequested_ || broken_ || !inbox_.empty(); });
    // A stop leaves the inbox for stop() to count as answered.
    if (stopRequested_) return;
    if (broken_) break;
    const InputEvent event = inbox_.front();
    inbox_.pop_front();
    // stop() clears handler_ only after joining, so this reference stays valid while the thread
    // runs.
    Handler& handler = handler_;
    // The handler runs without our lock, as the X11 source's runs outside any lock of ours.
    lock.unlock();
    // Without a handler every event passes.
    const bool pass = handler ? handler(event) : true;
    lock.lock();
    lastAnswer_ = pass;
    ++answered_;
    changed_.notify_all();
  }
  // After a break deliver() returns empty, yet thread_ stays joinable until stop().
  running_ = false;
  answered_ += inbox_.size();
  inbox_.clear();
  changed_.notify_all();
  lock.unlock();
  HPLog("input: the connection of the input thread was lost; the middle button and the wheel are no longer watched");
}

}  // namespace platform::headless
