#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

// Xlib's own declarations of the few types these helpers show, so that including a helper does not bring
// in Xlib's macros (None, Bool, Status, True, ...), which break GoogleTest's headers included after them.
typedef struct _XDisplay Display;
typedef unsigned long XID;
typedef XID Window;
typedef XID KeySym;

namespace testsupport {

// What a test says when it was started without an X server, so the reader knows what to run instead.
inline constexpr const char* kNeedXServer = "x11 tests need an X server: run them through scripts/test.sh";

// $DISPLAY, or an empty string when it is unset or empty.
std::string displayName();

// $DISPLAY when an X server answers there. Otherwise records a fatal test failure saying how to run the
// tests and returns an empty string; a fatal failure in SetUp keeps the test body from running.
std::string requireDisplay();

// Polls `done` every `stepMs` until it is true or `milliseconds` have passed; true when it became true.
// Compositing and X round trips are asynchronous, so tests wait for an outcome instead of sleeping.
bool waitUntil(const std::function<bool()>& done, int milliseconds, int stepMs = 5);

// True when a compositing manager owns the _NET_WM_CM_S<screen> selection.
bool compositorRunning(Display* dpy);

// Collects the X errors raised while it lives instead of letting Xlib's default handler end the process,
// so a helper can turn a refused request into an exception with a readable message. Errors arrive
// asynchronously: call sync() before looking at them. Scopes nest; the previous handler comes back at the end.
class XErrorTrap {
 public:
  explicit XErrorTrap(Display* dpy);
  ~XErrorTrap();
  XErrorTrap(const XErrorTrap&) = delete;
  XErrorTrap& operator=(const XErrorTrap&) = delete;

  // Flushes the requests made so far and gathers their errors.
  void sync();
  bool failed() const;
  // Error codes (BadValue, BadMatch, ...) in the order they arrived.
  std::vector<int> errorCodes() const;
  // "BadValue (integer parameter out of range for operation), request 140.43, value 0x10f" for each error.
  std::string describe() const;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace testsupport

// For a fixture's SetUp (or a test body): stops the test with a clear message when there is no X server.
#define HP_REQUIRE_DISPLAY()                               \
  do {                                                     \
    if (::testsupport::requireDisplay().empty()) return;   \
  } while (false)
