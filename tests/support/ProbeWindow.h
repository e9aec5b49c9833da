#pragma once
#include <cstdint>
#include <functional>
#include <vector>

#include "support/TestDisplay.h"

namespace testsupport {

struct ProbeEvent {
  int type;         // ButtonPress, KeyRelease, MotionNotify, EnterNotify, ...
  unsigned detail;  // button for buttons, keycode for keys, NotifyXxx detail for crossings, 0 for motion
  int x, y;         // relative to the probe window, as X delivers them
  int rootX = 0, rootY = 0;
  KeySym keysym = 0;  // for key events, the unshifted keysym of the keycode
};

// A solid, top-level window that records the input it receives: the "real application" under the pointer
// in tests. It is override-redirect because the test server has no window manager and nothing else would
// put it exactly at (x, y) or keep it from being moved.
// Events are read from the connection only for this window, so several probes can share one Display.
class ProbeWindow {
 public:
  // rgb is 0xRRGGBB. Returns once the window is mapped and exposed. `dpy` must outlive the probe.
  ProbeWindow(Display* dpy, int x, int y, int w, int h, uint32_t rgb);
  ~ProbeWindow();
  ProbeWindow(const ProbeWindow&) = delete;
  ProbeWindow& operator=(const ProbeWindow&) = delete;

  // Records this window's events for up to `milliseconds`.
  void pump(int milliseconds);
  // True as soon as an event of this type (and detail) is among events(), whether it was recorded before
  // the call or arrives within `milliseconds`. Motion events match any detail.
  bool waitFor(int type, unsigned detail, int milliseconds);
  const std::vector<ProbeEvent>& events() const { return events_; }
  // How many recorded events have this type (and detail, when given).
  int count(int type) const;
  int count(int type, unsigned detail) const;
  void clear() { events_.clear(); }

  Window window() const { return window_; }
  Display* display() const { return dpy_; }
  // Puts the window above its siblings: an override-redirect window mapped later stacks above it.
  void raise();
  // Gives it the keyboard focus, which key events need (there is no window manager to give it).
  void focus();

 private:
  // Moves this window's queued events into events_; true when any were moved.
  bool drain();
  bool pumpUntil(const std::function<bool()>& done, int milliseconds);

  Display* dpy_;
  Window window_ = 0;
  std::vector<ProbeEvent> events_;
};

// The pixel value of 0xRRGGBB in the screen's default visual (a TrueColor one on the test server).
unsigned long pixelForRgb(Display* dpy, uint32_t rgb);

}  // namespace testsupport
