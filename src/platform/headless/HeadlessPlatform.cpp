/*
 * Runs the platform with no desktop and no real time. ManualQueue keeps posted blocks in a
 * mutex-guarded FIFO and timers in a schedule ordered by due time and insertion number, runs them
 * only when told, and moves VirtualClock itself. ScriptedScreens reports the screens a test sets,
 * CapturingLog records log lines, and HeadlessPlatform installs these as the process's services
 * and puts the earlier ones back when destroyed.
 */
#include "platform/headless/HeadlessPlatform.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace platform::headless {

// Whole seconds only: epoch_ 100 with now_ 2.7 gives 102.
int64_t VirtualClock::time() const { return epoch_ + static_cast<int64_t>(std::floor(now_)); }

ManualQueue::ManualQueue(VirtualClock& clock) : clock_(clock), mainThread_(std::this_thread::get_id()) {}

void ManualQueue::post(std::function<void()> block) {
  std::lock_guard lock(mutex_);
  blocks_.push_back(std::move(block));
}

TimerId ManualQueue::addTimer(double seconds, bool repeats, std::function<void()> fire) {
  // A negative delay counts as 0, so the timer is due at once.
  const double interval = seconds < 0 ? 0 : seconds;
  const TimerId id = nextTimerId_++;
  // The sequence number breaks ties, so timers due at the same time fire in the order they were
  // added.
  const auto key = std::make_pair(clock_.now() + interval, sequence_++);
  schedule_.emplace(key, id);
  timers_.emplace(id, std::make_pair(Timer{interval, repeats, std::move(fire)}, key));
  return id;
}

void ManualQueue::cancelTimer(TimerId id) {
  auto it = timers_.find(id);
  if (it == timers_.end()) return;
  schedule_.erase(it->second.second);
  timers_.erase(it);
}

void ManualQueue::sleep(double seconds) {
  // Only the clock moves; nothing that falls due runs until the queue runs again.
  if (seconds > 0) clock_.setNow(clock_.now() + seconds);
}

void ManualQueue::run() {
  // A headless run loop ends when nothing is left to do, since no outside event can ever arrive.
  quit_ = false;
  while (!quit_) {
    runUntilIdle();
    if (quit_) break;
    const double next = nextTimerIn();
    if (next < 0) break;
    advance(next);
  }
}

void ManualQueue::quit() { quit_ = true; }

bool ManualQueue::isMainThread() const { return std::this_thread::get_id() == mainThread_; }

size_t ManualQueue::pendingBlocks() const {
  std::lock_guard lock(mutex_);
  return blocks_.size();
}

double ManualQueue::nextTimerIn() const {
  if (schedule_.empty()) return -1;
  return std::max(0.0, schedule_.begin()->first.first - clock_.now());
}

bool ManualQueue::runOneBlock() {
  std::function<void()> block;
  {
    std::lock_guard lock(mutex_);
    if (blocks_.empty()) return false;
    block = std::move(blocks_.front());
    blocks_.pop_front();
  }
  if (block) block();
  return true;
}

bool ManualQueue::fireOneDueTimer() {
  if (schedule_.empty() || schedule_.begin()->first.first > clock_.now()) return false;
  const TimerId id = schedule_.begin()->second;
  schedule_.erase(schedule_.begin());
  auto it = timers_.find(id);
  std::function<void()> fire;
  if (it->second.first.repeats) {
    // Rescheduled before it fires, so the timer may cancel itself from its own callback.
    const double interval = std::max(it->second.first.interval, 1e-9);
    const auto key = std::make_pair(clock_.now() + interval, sequence_++);
    schedule_.emplace(key, id);
    it->second.second = key;
    fire = it->second.first.fire;
  } else {
    fire = std::move(it->second.first.fire);
    timers_.erase(it);
  }
  if (fire) fire();
  return true;
}

// Blocks go first: a timer runs only when no block is waiting, and after each step the search
// starts again, so blocks posted by a timer run before the next timer.
size_t ManualQueue::runUntilIdle() {
  size_t ran = 0;
  for (;;) {
    if (runOneBlock()) {
      ++ran;
      continue;
    }
    if (fireOneDueTimer()) {
      ++ran;
      continue;
    }
    return ran;
  }
}

void ManualQueue::advance(double seconds) {
  const double target = clock_.now() + std::max(0.0, seconds);
  runUntilIdle();
  // Moves the clock to each due time in turn, so every timer sees the time it was due: from 0,
  // advance(5) with timers at 1 and 3 runs one at 1, the other at 3, then sets 5.
  while (!schedule_.empty() && schedule_.begin()->first.first <= target) {
    // The max keeps the clock from going back when a timer's due time has already passed.
    clock_.setNow(std::max(clock_.now(), schedule_.begin()->first.first));
    runUntilIdle();
  }
  clock_.setNow(std::max(clock_.now(), target));
  runUntilIdle();
}

ScreenList ScriptedScreens::screens() { return current_; }

void ScriptedScreens::refresh() {
  // Observers are told only if setScreens was called since the last notice.
  if (pending_) screensChanged();
}

void ScriptedScreens::setScreens(std::vector<Screen> screens) {
  ScreenList list;
  for (Screen& screen : screens) list.push_back(std::make_shared<const Screen>(std::move(screen)));
  current_ = std::move(list);
  pending_ = true;
}

void ScriptedScreens::screensChanged() {
  pending_ = false;
  // Observers may add or remove observers while they are told.
  const auto observers = observers_;
  for (const auto& [id, observer] : observers) {
    // A copy is walked, but each id is checked in the live map, so an observer removed during the
    // walk is not called.
    if (observers_.count(id) != 0) observer();
  }
}

Screens::ObserverId ScriptedScreens::addChangeObserver(std::function<void()> observer) {
  const ObserverId id = nextObserver_++;
  observers_.emplace(id, std::move(observer));
  return id;
}

void ScriptedScreens::removeChangeObserver(ObserverId id) { observers_.erase(id); }

void CapturingLog::write(std::string_view line) {
  std::lock_guard lock(mutex_);
  lines_.emplace_back(line);
  // %.*s with the length prints the string_view, which need not end in a null.
  if (echo_) std::fprintf(stderr, "[log] %.*s\n", static_cast<int>(line.size()), line.data());
}

std::vector<std::string> CapturingLog::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

bool CapturingLog::contains(std::string_view text) const {
  std::lock_guard lock(mutex_);
  for (const std::string& line : lines_) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

void CapturingLog::clear() {
  std::lock_guard lock(mutex_);
  lines_.clear();
}

HeadlessPlatform::HeadlessPlatform(const std::string& defaultsPath) : previous_(services()) {
  std::string path = defaultsPath;
  if (path.empty()) {
    std::string pattern = std::filesystem::temp_directory_path().string() + "/hp-defaults-XXXXXX";
    // mkdtemp replaces the XXXXXX in place and creates the folder, which the destructor removes
    // again.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    ownedDefaultsDir_ = pattern;
    path = ownedDefaultsDir_ + "/defaults";
  }
  Services mine;
  mine.queue = &queue;
  mine.clock = &clock;
  mine.screens = &screens;
  mine.log = &log;
  install(mine);  // the defaults log while loading: the log must be in place first
  defaults = std::make_unique<UserDefaults>(path);
  mine.defaults = defaults.get();
  install(mine);
  // The window system set before is saved for the destructor to put back.
  previousWindows_ = windowSystemOrNull();
  setWindowSystem(&windows);
}

HeadlessPlatform::~HeadlessPlatform() {
  install(previous_);
  setWindowSystem(previousWindows_);
  if (!ownedDefaultsDir_.empty()) {
    std::error_code ignored;
    // Errors while removing the temporary folder are ignored rather than thrown from a destructor.
    std::filesystem::remove_all(ownedDefaultsDir_, ignored);
  }
}

}  // namespace platform::headless
