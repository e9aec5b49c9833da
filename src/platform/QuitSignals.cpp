/*
 * Installs one handler for SIGTERM and SIGINT that only sets a shared atomic flag, and restores
 * the previously saved actions when the latch is destroyed.
 */
#include "platform/QuitSignals.h"

namespace platform {
namespace {

std::atomic<bool> gRaised{false};
// A handler may only touch a lock-free atomic.
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

void latch(int) { gRaised.store(true); }

}  // namespace

const std::atomic<bool>& QuitSignalLatch::flag() { return gRaised; }

QuitSignalLatch::QuitSignalLatch() {
  struct sigaction action {};
  action.sa_handler = latch;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGTERM, &action, &previousTerm_);
  ::sigaction(SIGINT, &action, &previousInt_);
}

QuitSignalLatch::~QuitSignalLatch() {
  ::sigaction(SIGTERM, &previousTerm_, nullptr);
  ::sigaction(SIGINT, &previousInt_, nullptr);
}

}  // namespace platform
