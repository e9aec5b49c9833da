#pragma once
// Screen captures on X11: the monitor's rectangle of the root window read through MIT-SHM
// (XShmGetImage), or through the connection itself (XGetImage) where the server refuses shared
// memory, converted to RGBA with premultiplied alpha, bottom row first.

#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>

#include <functional>
#include <optional>
#include <string>

#include "platform/ScreenCapture.h"
#include "platform/linux/LinuxPlatform.h"

namespace platform::lx {

class X11ScreenCapture final : public ScreenCapture {
 public:
  using PrimaryRect = std::function<X11Screens::XRect()>;

  // Captures on `display`, which stays open for the life of this object; desktop coordinates are
  // anchored at the X rectangle that `primary` gives (the platform's primary monitor).
  X11ScreenCapture(Display* display, PrimaryRect primary);
  // Captures on a connection of its own to `displayName` (DISPLAY when empty), opened at the first
  // capture and again after it could not be opened; the primary monitor is read from RandR each time.
  explicit X11ScreenCapture(std::string displayName = {});
  ~X11ScreenCapture() override;
  X11ScreenCapture(const X11ScreenCapture&) = delete;
  X11ScreenCapture& operator=(const X11ScreenCapture&) = delete;

  std::optional<CapturedImage> captureScreen(CGRect desktopFrame) override;

  // Tests and benchmarks: capture through the connection as on a server that refuses shared memory.
  void setSharedMemoryAllowed(bool allowed) { shmAllowed_ = allowed; }
  // Whether the last successful capture went through shared memory.
  bool lastUsedSharedMemory() const { return lastUsedShm_; }

 private:
  struct Target {
    int x, y, width, height;
  };
  bool ensureDisplay();
  X11Screens::XRect primaryRect();
  // Each answers the pixels of the root's rectangle, or nothing after an X error (with its code);
  // `refused` tells that the server would not share memory at all.
  XImage* grabShared(const Target& target, int& error, bool& refused);
  XImage* grabPlain(const Target& target, int& error);
  bool prepareSegment(int width, int height, int& error);
  void releaseSegment();

  Display* display_ = nullptr;
  bool ownsDisplay_ = false;
  std::string displayName_;
  PrimaryRect primary_;
  bool shmAllowed_ = true;
  bool lastUsedShm_ = false;
  bool reportedShmRefused_ = false;
  // A shared segment kept for the next capture of the same size.
  XShmSegmentInfo segment_{};
  XImage* shmImage_ = nullptr;
};

}  // namespace platform::lx
