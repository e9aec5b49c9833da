#pragma once
// The deterministic platform for unit tests: a manual main queue on a virtual clock, scripted screens
// and pointer, captured log lines. Creating a HeadlessPlatform installs it; destroying it uninstalls it.

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/Platform.h"
#include "platform/headless/HeadlessWindows.h"

namespace platform::headless {

class VirtualClock final : public Clock {
 public:
  int64_t time() const override;
  double monotonic() const override { return now_; }

  double now() const { return now_; }
  void setNow(double seconds) { now_ = seconds; }
  // The wall clock that time() reports when the virtual clock reads 0.
  void setEpoch(int64_t seconds) { epoch_ = seconds; }

 private:
  double now_ = 0;
  int64_t epoch_ = 1'700'000'000;
};

class ManualQueue final : public MainQueue {
 public:
  explicit ManualQueue(VirtualClock& clock);

  void post(std::function<void()> block) override;
  TimerId addTimer(double seconds, bool repeats, std::function<void()> fire) override;
  void cancelTimer(TimerId id) override;
  // Moves the virtual clock on without running anything, as a blocking sleep would.
  void sleep(double seconds) override;
  void run() override;
  void quit() override;
  bool isMainThread() const override;

  // Runs posted blocks and due timers until none is left. Returns how many ran.
  size_t runUntilIdle();
  // Moves the clock forward, firing timers in time order, and running what they post in between.
  void advance(double seconds);

  size_t pendingBlocks() const;
  size_t activeTimers() const { return timers_.size(); }
  // Seconds until the earliest timer, or a negative value when none is set.
  double nextTimerIn() const;

 private:
  struct Timer {
    double interval;
    bool repeats;
    std::function<void()> fire;
  };
  bool runOneBlock();
  bool fireOneDueTimer();

  VirtualClock& clock_;
  mutable std::mutex mutex_;
  std::deque<std::function<void()>> blocks_;
  // (fire time, sequence) -> timer id: the sequence keeps timers set for one instant in creation order.
  std::map<std::pair<double, uint64_t>, TimerId> schedule_;
  std::map<TimerId, std::pair<Timer, std::pair<double, uint64_t>>> timers_;
  uint64_t sequence_ = 0;
  TimerId nextTimerId_ = 1;
  bool quit_ = false;
  std::thread::id mainThread_;
};

class ScriptedScreens final : public Screens {
 public:
  ScreenList screens() override;
  void refresh() override;
  CGPoint pointerLocation() override { return pointer_; }
  ObserverId addChangeObserver(std::function<void()> observer) override;
  void removeChangeObserver(ObserverId id) override;

  // Replaces the list; observers hear of it at the next refresh() or screensChanged().
  void setScreens(std::vector<Screen> screens);
  void setPointer(CGPoint pointer) { pointer_ = pointer; }
  // Announces a change, as the system does when monitors come and go.
  void screensChanged();

 private:
  ScreenList current_;
  bool pending_ = false;
  CGPoint pointer_;
  std::map<ObserverId, std::function<void()>> observers_;
  ObserverId nextObserver_ = 1;
};

class CapturingLog final : public Log {
 public:
  void write(std::string_view line) override;
  std::vector<std::string> lines() const;
  // True when some line contains `text`.
  bool contains(std::string_view text) const;
  void clear();
  // Lines also go to standard error, for debugging a test.
  void setEcho(bool echo) { echo_ = echo; }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
  bool echo_ = false;
};

class HeadlessPlatform {
 public:
  // `defaultsPath` is the preferences file; tests give one in a temporary folder.
  explicit HeadlessPlatform(const std::string& defaultsPath = "");
  ~HeadlessPlatform();
  HeadlessPlatform(const HeadlessPlatform&) = delete;
  HeadlessPlatform& operator=(const HeadlessPlatform&) = delete;

  VirtualClock clock;
  ManualQueue queue{clock};
  ScriptedScreens screens;
  CapturingLog log;
  HeadlessWindowSystem windows;
  std::unique_ptr<UserDefaults> defaults;

 private:
  Services previous_;
  WindowSystem* previousWindows_ = nullptr;
  std::string ownedDefaultsDir_;
};

}  // namespace platform::headless
