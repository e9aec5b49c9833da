/*
 * Creates a coloured top-level window, waits until it is mapped and exposed, and records the input
 * events the connection delivers for it. pumpUntil is the one reading loop: it reads the socket,
 * lets drain move only this window's events from Xlib's queue into events_, and checks a
 * condition, polling in slices of at most 10 ms; pump and waitFor build on it. The destructor
 * discards this window's events that are still queued.
 */
#include "support/ProbeWindow.h"

#include <X11/Xlib.h>
#include <poll.h>

#include <chrono>
#include <functional>
#include <stdexcept>

namespace testsupport {

namespace {

constexpr long kInputMask = ButtonPressMask | ButtonReleaseMask | KeyPressMask | KeyReleaseMask | PointerMotionMask |
                            EnterWindowMask | LeaveWindowMask;

// Scales an 8-bit channel into the bits of a visual's mask.
unsigned long channelToMask(unsigned value, unsigned long mask) {
  // A zero mask yields 0; without this check the shift search below would never stop.
  if (mask == 0) return 0;
  int shift = 0;
  while (!((mask >> shift) & 1UL)) ++shift;
  const unsigned long max = mask >> shift;
  // Rounds to the nearest channel step: mask 0xF800 has shift 11 and max 31, so value 128 gives
  // (128*31+127)/255 = 16.
  return ((value * max + 127) / 255) << shift;
}

Bool isForWindow(Display*, XEvent* event, XPointer window) {
  // The predicate for XCheckIfEvent, where the XPointer carries the address of the window id to
  // match.
  return event->xany.window == *reinterpret_cast<Window*>(window);
}

}  // namespace

unsigned long pixelForRgb(Display* dpy, uint32_t rgb) {
  Visual* visual = XDefaultVisual(dpy, XDefaultScreen(dpy));
  return channelToMask((rgb >> 16) & 0xFF, visual->red_mask) | channelToMask((rgb >> 8) & 0xFF, visual->green_mask) |
         channelToMask(rgb & 0xFF, visual->blue_mask);
}

ProbeWindow::ProbeWindow(Display* dpy, int x, int y, int w, int h, uint32_t rgb) : dpy_(dpy) {
  if (!dpy_) throw std::invalid_argument("ProbeWindow: no display");
  const int screen = XDefaultScreen(dpy_);
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  attributes.background_pixel = pixelForRgb(dpy_, rgb);
  attributes.border_pixel = 0;
  attributes.event_mask = kInputMask | StructureNotifyMask | ExposureMask;
  window_ = XCreateWindow(dpy_, XRootWindow(dpy_, screen), x, y, static_cast<unsigned>(w), static_cast<unsigned>(h),
                          0, CopyFromParent, InputOutput, CopyFromParent,
                          CWOverrideRedirect | CWBackPixel | CWBorderPixel | CWEventMask, &attributes);
  XStoreName(dpy_, window_, "halopoint-test-probe");
  XMapRaised(dpy_, window_);
  XSync(dpy_, False);

  // The server paints the background itself; Expose tells us the window is on screen.
  XEvent event;
  bool mapped = false, exposed = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // MapNotify and Expose are each taken when queued; the constructor returns only after both have
  // arrived, and throws after 5 s.
  while (!(mapped && exposed)) {
    if (XCheckTypedWindowEvent(dpy_, window_, MapNotify, &event)) {
      mapped = true;
    } else if (XCheckTypedWindowEvent(dpy_, window_, Expose, &event)) {
      exposed = true;
    } else {
      if (std::chrono::steady_clock::now() > deadline) {
        throw std::runtime_error("ProbeWindow: the window was not mapped and exposed within 5 s");
      }
      pollfd fd{XConnectionNumber(dpy_), POLLIN, 0};
      poll(&fd, 1, 10);
      // Moves whatever has arrived on the socket into Xlib's queue without blocking, so the next
      // checks can find it.
      XEventsQueued(dpy_, QueuedAfterReading);
    }
  }
}

ProbeWindow::~ProbeWindow() {
  XDestroyWindow(dpy_, window_);
  // The sync makes sure the events caused by the destroy are queued before the loop below removes
  // them.
  XSync(dpy_, False);
  // Our events still in the queue would otherwise be read by whoever uses the connection next.
  XEvent event;
  while (XCheckIfEvent(dpy_, &event, isForWindow, reinterpret_cast<XPointer>(&window_))) {
  }
}

bool ProbeWindow::drain() {
  bool any = false;
  XEvent event;
  while (XCheckIfEvent(dpy_, &event, isForWindow, reinterpret_cast<XPointer>(&window_))) {
    // Types handled below overwrite this; any other type reaches continue, which skips recording
    // it.
    ProbeEvent probe{event.type, 0, 0, 0};
    switch (event.type) {
      case ButtonPress:
      case ButtonRelease:
        probe = {event.type, event.xbutton.button, event.xbutton.x, event.xbutton.y, event.xbutton.x_root,
                 event.xbutton.y_root};
        break;
      case KeyPress:
      case KeyRelease:
        probe = {event.type, event.xkey.keycode, event.xkey.x, event.xkey.y, event.xkey.x_root, event.xkey.y_root};
        probe.keysym = XLookupKeysym(&event.xkey, 0);
        break;
      case MotionNotify:
        probe = {event.type, 0, event.xmotion.x, event.xmotion.y, event.xmotion.x_root, event.xmotion.y_root};
        break;
      case EnterNotify:
      case LeaveNotify:
        probe = {event.type, static_cast<unsigned>(event.xcrossing.detail), event.xcrossing.x, event.xcrossing.y,
                 event.xcrossing.x_root, event.xcrossing.y_root};
        break;
      default:
        // Structure and exposure events are how the window keeps itself, not input it received.
        continue;
    }
    events_.push_back(probe);
    any = true;
  }
  return any;
}

bool ProbeWindow::pumpUntil(const std::function<bool()>& done, int milliseconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  for (;;) {
    // Flushes outgoing requests and reads any input already on the socket, without blocking, so
    // drain sees the newest events.
    XEventsQueued(dpy_, QueuedAfterFlush);
    drain();
    // done is checked before the deadline, so a match already recorded returns true even with zero
    // milliseconds.
    if (done()) return true;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    // Short slices: events for other windows may sit in Xlib's queue, where a poll on the socket can't see
    // that nothing new arrived for us.
    pollfd fd{XConnectionNumber(dpy_), POLLIN, 0};
    // Waits min(left, 10) ms: with 35 ms left it waits 10, with 4 left it waits 4.
    poll(&fd, 1, static_cast<int>(left.count() < 10 ? left.count() : 10));
  }
}

void ProbeWindow::pump(int milliseconds) {
  pumpUntil([] { return false; }, milliseconds);
}

bool ProbeWindow::waitFor(int type, unsigned detail, int milliseconds) {
  return pumpUntil(
      [&] {
        for (const ProbeEvent& e : events_) {
          // Motion records carry detail 0, so the detail argument is ignored for them.
          if (e.type == type && (type == MotionNotify || e.detail == detail)) return true;
        }
        return false;
      },
      milliseconds);
}

int ProbeWindow::count(int type) const {
  int n = 0;
  for (const ProbeEvent& e : events_) n += e.type == type ? 1 : 0;
  return n;
}

int ProbeWindow::count(int type, unsigned detail) const {
  int n = 0;
  for (const ProbeEvent& e : events_) n += (e.type == type && e.detail == detail) ? 1 : 0;
  return n;
}

void ProbeWindow::raise() {
  XRaiseWindow(dpy_, window_);
  XSync(dpy_, False);
}

void ProbeWindow::focus() {
  // If the window becomes unviewable, the focus reverts to the pointer root; the sync applies the
  // change before returning.
  XSetInputFocus(dpy_, window_, RevertToPointerRoot, CurrentTime);
  XSync(dpy_, False);
}

}  // namespace testsupport
