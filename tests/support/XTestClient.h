#pragma once
#include <set>
#include <utility>

#include "support/TestDisplay.h"

namespace testsupport {

// A connection of its own that plays the user through XTest: the server treats its input like a real
// device's, so grabs, raw XInput events and focus all behave as they would for a person.
// Every action is followed by XSync, so the server has processed it when the call returns.
class XTestClient {
 public:
  // nullptr means $DISPLAY. Throws std::runtime_error when the display can't be opened or lacks XTEST.
  explicit XTestClient(const char* display = nullptr);
  ~XTestClient();
  XTestClient(const XTestClient&) = delete;
  XTestClient& operator=(const XTestClient&) = delete;

  Display* display() const { return dpy_; }

  // Absolute root coordinates. A real motion (not a warp), so listeners see XI_RawMotion.
  void moveTo(int x, int y);
  void press(unsigned button);
  void release(unsigned button);
  void click(unsigned button);
  // Positive steps scroll up (button 4), negative down (button 5); each step is a press and a release.
  void wheel(int steps);
  // Throw std::runtime_error when the keysym has no keycode in the server's keymap.
  void keyDown(KeySym keysym);
  void keyUp(KeySym keysym);
  void tapKey(KeySym keysym);

  // Root coordinates of the pointer, from XQueryPointer.
  std::pair<int, int> pointer() const;
  void sync();

 private:
  unsigned keycodeFor(KeySym keysym) const;

  Display* dpy_ = nullptr;
  // What is held down, released on destruction: the server keeps a fake press after its client is gone,
  // and with -noreset a failed test would otherwise leave a button down for every test after it.
  std::set<unsigned> heldButtons_;
  std::set<unsigned> heldKeycodes_;
};

}  // namespace testsupport
