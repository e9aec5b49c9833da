/*
 * Plays input into an X server through XTEST over a connection of its own. The constructor opens
 * the display and checks for XTEST before anything else runs, so the other methods can assume dpy_
 * is open. press and keyDown add to the held sets, and release and keyUp remove from them. click,
 * tapKey and wheel are built from those calls, so they leave the sets as they found them. The
 * destructor releases whatever the sets still hold before it closes the display.
 */
#include "support/XTestClient.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <stdexcept>
#include <string>

namespace testsupport {

XTestClient::XTestClient(const char* display) {
  dpy_ = XOpenDisplay(display);
  if (!dpy_) {
    // XDisplayName(nullptr) gives the name XOpenDisplay tried for a null argument, normally
    // $DISPLAY, so the message names the display that was actually tried. A null name falls back
    // to "".
    const char* name = display ? display : XDisplayName(nullptr);
    throw std::runtime_error(std::string("XTestClient: cannot open X display \"") + (name ? name : "") + "\"");
  }
  int eventBase = 0, errorBase = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(dpy_, &eventBase, &errorBase, &major, &minor)) {
    // The name is copied into a std::string before XCloseDisplay, because XDisplayString points
    // into the Display that closing frees.
    const std::string name = XDisplayString(dpy_);
    XCloseDisplay(dpy_);
    dpy_ = nullptr;
    throw std::runtime_error("XTestClient: the X server on \"" + name + "\" has no XTEST extension");
  }
}

XTestClient::~XTestClient() {
  if (!dpy_) return;
  // The releases are queued before the single XSync, so the server has processed every one of them
  // before the connection closes.
  for (unsigned button : heldButtons_) XTestFakeButtonEvent(dpy_, button, False, CurrentTime);
  for (unsigned keycode : heldKeycodes_) XTestFakeKeyEvent(dpy_, keycode, False, CurrentTime);
  XSync(dpy_, False);
  XCloseDisplay(dpy_);
}

void XTestClient::moveTo(int x, int y) {
  XTestFakeMotionEvent(dpy_, XDefaultScreen(dpy_), x, y, CurrentTime);
  XSync(dpy_, False);
}

void XTestClient::press(unsigned button) {
  XTestFakeButtonEvent(dpy_, button, True, CurrentTime);
  heldButtons_.insert(button);
  XSync(dpy_, False);
}

void XTestClient::release(unsigned button) {
  XTestFakeButtonEvent(dpy_, button, False, CurrentTime);
  heldButtons_.erase(button);
  XSync(dpy_, False);
}

void XTestClient::click(unsigned button) {
  press(button);
  release(button);
}

void XTestClient::wheel(int steps) {
  // For example, wheel(-3) picks Button5 and clicks it three times, while wheel(0) sends nothing.
  const unsigned button = steps > 0 ? Button4 : Button5;
  for (int i = 0; i < (steps > 0 ? steps : -steps); ++i) click(button);
}

unsigned XTestClient::keycodeFor(KeySym keysym) const {
  // XKeysymToKeycode returns 0 when no key in the server's keymap produces the keysym, and 0 is
  // never a usable X keycode.
  const KeyCode keycode = XKeysymToKeycode(dpy_, keysym);
  if (keycode == 0) {
    const char* name = XKeysymToString(keysym);
    throw std::runtime_error(std::string("XTestClient: no keycode for keysym ") + (name ? name : "(unknown)"));
  }
  return keycode;
}

void XTestClient::keyDown(KeySym keysym) {
  const unsigned keycode = keycodeFor(keysym);
  // The lookup comes first, so an unknown keysym throws before any event is sent or the held set
  // changes.
  XTestFakeKeyEvent(dpy_, keycode, True, CurrentTime);
  heldKeycodes_.insert(keycode);
  XSync(dpy_, False);
}

void XTestClient::keyUp(KeySym keysym) {
  const unsigned keycode = keycodeFor(keysym);
  XTestFakeKeyEvent(dpy_, keycode, False, CurrentTime);
  // Erasing a keycode that was never pressed leaves the set unchanged, but the release is still
  // sent.
  heldKeycodes_.erase(keycode);
  XSync(dpy_, False);
}

void XTestClient::tapKey(KeySym keysym) {
  keyDown(keysym);
  keyUp(keysym);
}

std::pair<int, int> XTestClient::pointer() const {
  Window root = None, child = None;
  int rootX = 0, rootY = 0, winX = 0, winY = 0;
  unsigned mask = 0;
  // Only the root coordinates are returned; the child window, the window-relative position and the
  // button mask are discarded.
  XQueryPointer(dpy_, XDefaultRootWindow(dpy_), &root, &child, &rootX, &rootY, &winX, &winY, &mask);
  return {rootX, rootY};
}

// Lets callers that send requests through display() themselves wait until the server has handled
// them.
void XTestClient::sync() { XSync(dpy_, False); }

}  // namespace testsupport
