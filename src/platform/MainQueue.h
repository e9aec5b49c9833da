#pragma once
#include <cstdint>
#include <functional>

namespace platform {

using TimerId = uint64_t;

// The main thread's queue and run loop. post() may be called from any thread; blocks run on the
// main thread in the order they were posted, never inline in the caller. Timers fire on the main
// thread.
class MainQueue {
 public:
  virtual ~MainQueue() = default;

  virtual void post(std::function<void()> block) = 0;

  // A timer that fires after `seconds`, once or every `seconds` until cancelled. Returns an id that
  // is never 0.
  virtual TimerId addTimer(double seconds, bool repeats, std::function<void()> fire) = 0;
  // Cancelling a timer that has fired (one-shot) or was never made does nothing.
  virtual void cancelTimer(TimerId id) = 0;

  // Blocks the calling thread; nothing queued runs meanwhile.
  virtual void sleep(double seconds) = 0;

  // Runs the loop until quit() is called.
  virtual void run() = 0;
  virtual void quit() = 0;

  // True on the thread that runs the loop.
  virtual bool isMainThread() const = 0;
};

}  // namespace platform
