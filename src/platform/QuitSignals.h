#pragma once
// SIGTERM and SIGINT while the launch blocks on the network (the update check runs before the main loop
// can serve signals): while a latch lives, either signal only sets a flag, which the transfers watch
// (HttpGetLimits::cancel) and the launch reads afterwards to quit. The handlers in place before are
// restored when it goes.

#include <atomic>
#include <csignal>

namespace platform {

class QuitSignalLatch {
 public:
  QuitSignalLatch();
  ~QuitSignalLatch();
  QuitSignalLatch(const QuitSignalLatch&) = delete;
  QuitSignalLatch& operator=(const QuitSignalLatch&) = delete;

  // True once either signal arrived while a latch lived.
  static bool raised() { return flag().load(); }
  // What a transfer watches.
  static const std::atomic<bool>& flag();

 private:
  struct sigaction previousTerm_ {};
  struct sigaction previousInt_ {};
};

}  // namespace platform
