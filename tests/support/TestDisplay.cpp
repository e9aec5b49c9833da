#include "support/TestDisplay.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace testsupport {

std::string displayName() {
  const char* value = std::getenv("DISPLAY");
  return value ? std::string(value) : std::string();
}

std::string requireDisplay() {
  std::string name = displayName();
  // FAIL() returns from the function it is written in, so it lives in a lambda: the fatal failure is
  // recorded for the running test and this function still returns a value.
  if (name.empty()) {
    [] { FAIL() << kNeedXServer << " (DISPLAY is not set)"; }();
    return {};
  }
  Display* dpy = XOpenDisplay(name.c_str());
  if (!dpy) {
    [&] { FAIL() << kNeedXServer << " (no X server answers on DISPLAY=" << name << ")"; }();
    return {};
  }
  XCloseDisplay(dpy);
  return name;
}

bool waitUntil(const std::function<bool()>& done, int milliseconds, int stepMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(stepMs));
  }
}

bool compositorRunning(Display* dpy) {
  const std::string selection = "_NET_WM_CM_S" + std::to_string(XDefaultScreen(dpy));
  const Atom atom = XInternAtom(dpy, selection.c_str(), False);
  return XGetSelectionOwner(dpy, atom) != None;
}

namespace {
// Xlib has one error handler per process; the innermost trap receives the errors.
XErrorTrap* activeTrap = nullptr;
}  // namespace

XErrorTrap::XErrorTrap(Display* dpy) : dpy_(dpy), outer_(activeTrap), previousHandler_(nullptr) {
  // Errors of requests made before the trap belong to whoever made them.
  XSync(dpy_, False);
  previousHandler_ = XSetErrorHandler(&XErrorTrap::onError);
  activeTrap = this;
}

XErrorTrap::~XErrorTrap() {
  XSync(dpy_, False);
  activeTrap = outer_;
  XSetErrorHandler(previousHandler_);
}

void XErrorTrap::sync() { XSync(dpy_, False); }

int XErrorTrap::onError(Display* dpy, XErrorEvent* event) {
  // The innermost trap on the same connection takes the error; traps on other connections leave it.
  XErrorTrap* outermost = nullptr;
  for (XErrorTrap* trap = activeTrap; trap; trap = trap->outer_) {
    if (trap->dpy_ == dpy) {
      trap->errors_.push_back(*event);
      return 0;
    }
    outermost = trap;
  }
  // Nobody here asked for it: hand it to the handler that was installed before any trap.
  if (outermost && outermost->previousHandler_) return outermost->previousHandler_(dpy, event);
  return 0;
}

std::string XErrorTrap::describe() const {
  std::string text;
  for (const XErrorEvent& error : errors_) {
    char name[256] = {0};
    XGetErrorText(dpy_, error.error_code, name, sizeof(name));
    char line[400];
    std::snprintf(line, sizeof(line), "%s%s, request %u.%u, value 0x%lx", text.empty() ? "" : "; ", name,
                  static_cast<unsigned>(error.request_code), static_cast<unsigned>(error.minor_code),
                  error.resourceid);
    text += line;
  }
  return text;
}

}  // namespace testsupport
