#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "support/TestDisplay.h"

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

struct XErrorTrap::State {
  Display* dpy = nullptr;
  State* outer = nullptr;
  XErrorHandler previousHandler = nullptr;
  std::vector<XErrorEvent> errors;
};

namespace {

// Xlib has one error handler per process, so the traps form a stack.
XErrorTrap::State* activeTrap = nullptr;

int onError(Display* dpy, XErrorEvent* event) {
  // The innermost trap on the same connection takes the error; traps on other connections leave it.
  XErrorTrap::State* outermost = nullptr;
  for (XErrorTrap::State* trap = activeTrap; trap; trap = trap->outer) {
    if (trap->dpy == dpy) {
      trap->errors.push_back(*event);
      return 0;
    }
    outermost = trap;
  }
  // Nobody here asked for it: hand it to the handler that was installed before any trap.
  if (outermost && outermost->previousHandler) return outermost->previousHandler(dpy, event);
  return 0;
}

}  // namespace

XErrorTrap::XErrorTrap(Display* dpy) : state_(std::make_unique<State>()) {
  state_->dpy = dpy;
  state_->outer = activeTrap;
  // Errors of requests made before the trap belong to whoever made them.
  XSync(dpy, False);
  state_->previousHandler = XSetErrorHandler(&onError);
  activeTrap = state_.get();
}

XErrorTrap::~XErrorTrap() {
  XSync(state_->dpy, False);
  activeTrap = state_->outer;
  XSetErrorHandler(state_->previousHandler);
}

void XErrorTrap::sync() { XSync(state_->dpy, False); }

bool XErrorTrap::failed() const { return !state_->errors.empty(); }

std::vector<int> XErrorTrap::errorCodes() const {
  std::vector<int> codes;
  for (const XErrorEvent& error : state_->errors) codes.push_back(error.error_code);
  return codes;
}

std::string XErrorTrap::describe() const {
  std::string text;
  for (const XErrorEvent& error : state_->errors) {
    char name[256] = {0};
    XGetErrorText(state_->dpy, error.error_code, name, sizeof(name));
    char line[400];
    std::snprintf(line, sizeof(line), "%s%s, request %u.%u, value 0x%lx", text.empty() ? "" : "; ", name,
                  static_cast<unsigned>(error.request_code), static_cast<unsigned>(error.minor_code),
                  error.resourceid);
    text += line;
  }
  return text;
}

}  // namespace testsupport
