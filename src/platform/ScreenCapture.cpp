/*
 * Holds the installed capture in one file-level pointer; installing swaps it and returns the
 * previous one for restoring.
 */
#include "platform/ScreenCapture.h"

namespace platform {
namespace {

ScreenCapture* gScreenCapture = nullptr;

}  // namespace

ScreenCapture* screenCapture() { return gScreenCapture; }

ScreenCapture* setScreenCapture(ScreenCapture* capture) {
  ScreenCapture* previous = gScreenCapture;
  gScreenCapture = capture;
  return previous;
}

}  // namespace platform
