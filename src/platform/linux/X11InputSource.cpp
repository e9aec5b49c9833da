#include "platform/linux/X11InputSource.h"

#include <X11/XKBlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

#include "platform/Log.h"
#include "platform/linux/X11Overlay.h"

namespace platform::lx {
namespace {

// The grabbed buttons: the middle one and the four wheel directions.
constexpr std::array<unsigned, 5> kGrabbedButtons = {2, 4, 5, 6, 7};
constexpr std::array<unsigned, 4> kWheelButtons = {4, 5, 6, 7};
constexpr unsigned kMiddleButton = 2;
// A move during a middle-button hold further than this (in pixels, either way) is the user doing
// something with the pointer, not the jitter of a click: the grab ends so the applications follow it.
constexpr int kHoldMoveSlop = 8;
constexpr unsigned kFirstExtraButton = 8;  // X's "back" button, the classic button number 3

constexpr const char* kWheelGrabRefusedLine =
    "input: another application holds the wheel; it is not swallowed while the highlight is shown";
constexpr const char* kConnectionLostLine =
    "input: the X connection of the input thread was lost; the middle button and the wheel are no longer watched";

bool isWheelButton(unsigned button) { return button >= 4 && button <= 7; }

// Xlib's IO error handler is process-wide and its default ends the process. Ours returns for the input
// connections, so their thread can end by itself, and hands every other connection to the handler that
// was there before (GDK's, or Xlib's default).
std::mutex gIOMutex;
std::vector<Display*> gInputDisplays;
XIOErrorHandler gPreviousIOHandler = nullptr;
std::once_flag gIOHandlerInstalled;
// Connections whose server went away, never touched again.
std::vector<Display*> gAbandonedDisplays;

bool isInputDisplay(Display* display) {
  std::lock_guard lock(gIOMutex);
  return std::find(gInputDisplays.begin(), gInputDisplays.end(), display) != gInputDisplays.end();
}

void registerInputDisplay(Display* display) {
  std::lock_guard lock(gIOMutex);
  gInputDisplays.push_back(display);
}

void unregisterInputDisplay(Display* display) {
  std::lock_guard lock(gIOMutex);
  std::erase(gInputDisplays, display);
}

struct KeyCodeEntry {
  KeySym keysym;
  uint16_t code;
};

// The classic virtual key codes of the keys that have one; the gesture code names only Escape.
constexpr KeyCodeEntry kVirtualKeyCodes[] = {
    {XK_a, 0},          {XK_s, 1},         {XK_d, 2},           {XK_f, 3},         {XK_h, 4},
    {XK_g, 5},          {XK_z, 6},         {XK_x, 7},           {XK_c, 8},         {XK_v, 9},
    {XK_b, 11},         {XK_q, 12},        {XK_w, 13},          {XK_e, 14},        {XK_r, 15},
    {XK_y, 16},         {XK_t, 17},        {XK_1, 18},          {XK_2, 19},        {XK_3, 20},
    {XK_4, 21},         {XK_6, 22},        {XK_5, 23},          {XK_equal, 24},    {XK_9, 25},
    {XK_7, 26},         {XK_minus, 27},    {XK_8, 28},          {XK_0, 29},        {XK_bracketright, 30},
    {XK_o, 31},         {XK_u, 32},        {XK_bracketleft, 33}, {XK_i, 34},       {XK_p, 35},
    {XK_Return, 36},    {XK_l, 37},        {XK_j, 38},          {XK_apostrophe, 39}, {XK_k, 40},
    {XK_semicolon, 41}, {XK_backslash, 42}, {XK_comma, 43},     {XK_slash, 44},    {XK_n, 45},
    {XK_m, 46},         {XK_period, 47},   {XK_Tab, 48},        {XK_space, 49},    {XK_grave, 50},
    {XK_BackSpace, 51}, {XK_Escape, 53},   {XK_F5, 96},         {XK_F6, 97},       {XK_F7, 98},
    {XK_F3, 99},        {XK_F8, 100},      {XK_F9, 101},        {XK_F11, 103},     {XK_F10, 109},
    {XK_F12, 111},      {XK_Home, 115},    {XK_Prior, 116},     {XK_Delete, 117},  {XK_F4, 118},
    {XK_End, 119},      {XK_F2, 120},      {XK_Next, 121},      {XK_F1, 122},      {XK_Left, 123},
    {XK_Right, 124},    {XK_Down, 125},    {XK_Up, 126},
};

bool waylandSession() {
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  const char* type = std::getenv("XDG_SESSION_TYPE");
  return (wayland != nullptr && *wayland != '\0') || (type != nullptr && std::strcmp(type, "wayland") == 0);
}

}  // namespace

X11InputSource::X11InputSource(std::string displayName) : displayName_(std::move(displayName)) {}

X11InputSource::~X11InputSource() { stop(); }

int X11InputSource::onIOError(Display* display) {
  if (isInputDisplay(display)) return 0;
  XIOErrorHandler previous = nullptr;
  {
    std::lock_guard lock(gIOMutex);
    previous = gPreviousIOHandler;
  }
  return previous != nullptr ? previous(display) : 0;
}

void X11InputSource::onIOErrorExit(Display* /*display*/, void* self) {
  static_cast<X11InputSource*>(self)->broken_.store(true);
}

bool X11InputSource::start(Handler handler, std::string& whyNot) {
  if (started()) return true;
  // X grabs in a Wayland session see only the X applications: the middle button would still reach
  // every native one, which is worse than not starting.
  if (waylandSession()) {
    whyNot = "input: global input needs an X11 session; in a Wayland session X grabs see only X applications";
    return false;
  }
  display_ = XOpenDisplay(displayName_.empty() ? nullptr : displayName_.c_str());
  if (display_ == nullptr) {
    whyNot = "input: no X display reachable for global input";
    return false;
  }
  std::call_once(gIOHandlerInstalled, [] {
    const XIOErrorHandler previous = XSetIOErrorHandler(&X11InputSource::onIOError);
    std::lock_guard lock(gIOMutex);
    gPreviousIOHandler = previous;
  });
  registerInputDisplay(display_);
  XSetIOErrorExitHandler(display_, &X11InputSource::onIOErrorExit, this);
  broken_.store(false);

  int event = 0;
  int error = 0;
  int major = 2;
  int minor = 2;
  // With XInput 2.0 announced, raw events stop while another client holds a grab.
  if (!XQueryExtension(display_, "XInputExtension", &xiOpcode_, &event, &error) ||
      XIQueryVersion(display_, &major, &minor) != Success || major < 2 || (major == 2 && minor < 2)) {
    whyNot = "input: the X server lacks XInput 2.2, needed for global input";
    closeConnection();
    return false;
  }

  const ::Window root = XDefaultRootWindow(display_);
  std::string refused;
  {
    XErrorScope errors(display_);
    // AnyModifier: with modifiers 0 a click with NumLock or CapsLock on would not be grabbed and the
    // middle button would reach the application.
    // The wheel buttons are grabbed here only to find out whether another client holds them; the wheel
    // grab proper comes and goes with setWheelSwallowed.
    for (const unsigned button : kGrabbedButtons) {
      const unsigned mask = ButtonPressMask | ButtonReleaseMask | (button == kMiddleButton ? PointerMotionMask : 0);
      XGrabButton(display_, button, AnyModifier, root, False, mask, GrabModeSync, GrabModeAsync, 0, 0);
    }
    if (!errors.sync()) {
      // Let go of the buttons we did get: a half-grabbed wheel would be worse than none.
      for (const unsigned button : kGrabbedButtons) XUngrabButton(display_, button, AnyModifier, root);
      refused = errors.firstError() == BadAccess
                    ? "input: another application holds the middle button or the wheel (X error BadAccess); "
                      "global input is off"
                    : "input: the X server refused the grab of the middle button and the wheel; global input is off";
    } else {
      selectRawEvents(true);
      if (!errors.sync()) refused = "input: the X server refused the selection of raw input events; global input is off";
    }
  }  // the scope syncs once more as it ends: the connection must still be open here
  if (!refused.empty()) {
    whyNot = refused;
    closeConnection();
    return false;
  }
  for (const unsigned button : kWheelButtons) XUngrabButton(display_, button, AnyModifier, root);
  masterPointer_ = findMasterPointer();
  readKeymap();

  if (pipe2(wakePipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
    whyNot = "input: no wake-up pipe for the input thread";
    closeConnection();
    return false;
  }
  handler_ = std::move(handler);
  stopRequested_.store(false);
  wheelSwallowed_.store(false);
  motionWanted_.store(true);
  hold_ = Hold::Idle;
  XSync(display_, False);
  thread_ = std::thread([this] { run(); });
  return true;
}

int X11InputSource::findMasterPointer() const {
  // The master pointer's own id: "all devices" (0) as a grab device makes replayed events vanish.
  int count = 0;
  XIDeviceInfo* devices = XIQueryDevice(display_, XIAllMasterDevices, &count);
  int id = 0;
  for (int i = 0; i < count && id == 0; ++i) {
    if (devices[i].use == XIMasterPointer) id = devices[i].deviceid;
  }
  if (devices != nullptr) XIFreeDeviceInfo(devices);
  return id;
}

void X11InputSource::setWheelSwallowed(bool swallowed) {
  if (!started() || broken_.load() || wheelSwallowed_.load() == swallowed) return;
  // Xlib serialises the connection between the threads. The round trip may read events into Xlib's
  // queue behind the helper thread's back: wake it to look.
  if (grabWheel(swallowed)) wheelSwallowed_.store(swallowed);
  wake();
}

void X11InputSource::selectRawEvents(bool motion) {
  std::array<unsigned char, XIMaskLen(XI_LASTEVENT)> bits{};
  if (motion) XISetMask(bits.data(), XI_RawMotion);
  XISetMask(bits.data(), XI_RawKeyPress);
  XISetMask(bits.data(), XI_RawKeyRelease);
  XISetMask(bits.data(), XI_RawButtonPress);
  XISetMask(bits.data(), XI_RawButtonRelease);
  // Master devices only: with every device selected each event would arrive twice, from the slave and
  // from its master.
  XIEventMask mask{XIAllMasterDevices, static_cast<int>(bits.size()), bits.data()};
  XISelectEvents(display_, XDefaultRootWindow(display_), &mask, 1);
}

void X11InputSource::setMotionWanted(bool wanted) {
  if (!started() || broken_.load() || motionWanted_.load() == wanted) return;
  selectRawEvents(wanted);
  // Turned on at a start, which reads the pointer next: once the server has the selection, no motion
  // after that reading can go unreported.
  if (wanted) {
    XSync(display_, False);
  } else {
    XFlush(display_);
  }
  motionWanted_.store(wanted);
  // As for the wheel: the request may have read events into Xlib's queue behind the helper thread's back.
  wake();
}

bool X11InputSource::grabWheel(bool grab) {
  const ::Window root = XDefaultRootWindow(display_);
  XIGrabModifiers modifiers{static_cast<int>(XIAnyModifier), 0};
  if (!grab) {
    for (const unsigned button : kWheelButtons) {
      XIUngrabButton(display_, masterPointer_, static_cast<int>(button), root, 1, &modifiers);
    }
    // A round trip, so that the server has let go before the caller goes on: input arriving on other
    // connections after this returns must find the wheel free.
    XSync(display_, False);
    return true;
  }
  // An XInput 2 grab answers in its reply whether it was refused, without an X error on this thread.
  std::array<unsigned char, XIMaskLen(XI_LASTEVENT)> bits{};
  XISetMask(bits.data(), XI_ButtonPress);
  XISetMask(bits.data(), XI_ButtonRelease);
  XIEventMask mask{masterPointer_, static_cast<int>(bits.size()), bits.data()};
  bool all = true;
  for (const unsigned button : kWheelButtons) {
    XIGrabModifiers wanted = modifiers;
    const int failed = XIGrabButton(display_, masterPointer_, static_cast<int>(button), root, None, XIGrabModeAsync,
                                    XIGrabModeAsync, False, &mask, 1, &wanted);
    all = all && failed == 0;
  }
  if (!all) HPLog(kWheelGrabRefusedLine);
  return all;
}

void X11InputSource::wake() {
  if (wakePipe_[1] < 0) return;
  const char byte = 1;
  [[maybe_unused]] const ssize_t written = ::write(wakePipe_[1], &byte, 1);
}

void X11InputSource::requestStop() {
  stopRequested_.store(true);
  wake();
}

void X11InputSource::stop() {
  if (!thread_.joinable()) return;
  requestStop();
  thread_.join();
  for (int& fd : wakePipe_) {
    ::close(fd);
    fd = -1;
  }
  closeConnection();
  handler_ = nullptr;
}

void X11InputSource::closeConnection() {
  if (display_ == nullptr) return;
  unregisterInputDisplay(display_);
  if (broken_.load()) {
    // After an IO error Xlib leaves the connection's lock as the helper thread had it; closing it from
    // here would unlock a mutex this thread does not hold. The server is gone: keep the few kilobytes.
    std::lock_guard lock(gIOMutex);
    gAbandonedDisplays.push_back(display_);
  } else {
    // Closing ends our grabs and the selection with the connection.
    XCloseDisplay(display_);
  }
  display_ = nullptr;
}

void X11InputSource::run() {
  const int xfd = XConnectionNumber(display_);
  while (!broken_.load()) {
    // Xlib may hold events it read while answering: handle those before sleeping on the socket.
    while (!broken_.load() && XEventsQueued(display_, QueuedAlready) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      handle(event);
    }
    if (broken_.load()) break;
    std::array<pollfd, 2> fds{{{xfd, POLLIN, 0}, {wakePipe_[0], POLLIN, 0}}};
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      broken_.store(true);
      break;
    }
    if (fds[1].revents != 0) {
      char bytes[64];
      while (::read(wakePipe_[0], bytes, sizeof bytes) > 0) {
      }
      if (stopRequested_.load()) return;
      continue;  // woken to look at Xlib's queue
    }
    if ((fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
      broken_.store(true);
      break;
    }
    // Reads what arrived; on end of file Xlib calls our IO handlers, which set broken_.
    XEventsQueued(display_, QueuedAfterReading);
  }
  HPLog(kConnectionLostLine);
}

bool X11InputSource::answer(const InputEvent& event) { return handler_ ? handler_(event) : true; }

void X11InputSource::handle(XEvent& event) {
  switch (event.type) {
    case ButtonPress:
    case ButtonRelease:
      handleButton(event);
      return;
    case MotionNotify:
      handleHoldMotion(event.xmotion);
      return;
    case MappingNotify:
      if (event.xmapping.request == MappingKeyboard) readKeymap();
      return;
    case GenericEvent:
      break;
    default:
      return;
  }
  if (event.xcookie.extension != xiOpcode_ || !XGetEventData(display_, &event.xcookie)) return;
  const auto* raw = static_cast<const XIRawEvent*>(event.xcookie.data);
  switch (event.xcookie.evtype) {
    case XI_RawMotion:
      answer({InputEventType::MouseMoved, 0, 0, 0, 0});
      break;
    case XI_RawKeyPress:
    case XI_RawKeyRelease:
      answer({event.xcookie.evtype == XI_RawKeyPress ? InputEventType::KeyDown : InputEventType::KeyUp, 0,
              virtualKeyCode(static_cast<unsigned>(raw->detail)), 0, 0});
      break;
    case XI_RawButtonPress:
    case XI_RawButtonRelease: {
      const bool press = event.xcookie.evtype == XI_RawButtonPress;
      const auto button = static_cast<unsigned>(raw->detail);
      if (isWheelButton(button)) {
        // Every step, grabbed or not, counts once: at its press.
        if (press) {
          InputEvent wheel{InputEventType::ScrollWheel, 0, 0, 0, 0};
          if (button == 4) wheel.deltaY = 1;
          if (button == 5) wheel.deltaY = -1;
          if (button == 6) wheel.deltaX = 1;
          if (button == 7) wheel.deltaX = -1;
          answer(wheel);  // the grab, not the answer, decides whether it passed
        }
      } else if (button == kMiddleButton) {
        // The press and, while the grab lasts, the release come through the grab.
        if (!press && hold_ == Hold::Released) {
          hold_ = Hold::Idle;
          answer({InputEventType::OtherMouseUp, 2, 0, 0, 0});
        }
      } else if (button >= kFirstExtraButton) {
        // Left and right are not watched. The extra buttons take the classic numbers: X's 8 is 3, 9 is 4...
        answer({press ? InputEventType::OtherMouseDown : InputEventType::OtherMouseUp,
                static_cast<int32_t>(button - kFirstExtraButton + 3), 0, 0, 0});
      }
      break;
    }
    default:
      break;
  }
  XFreeEventData(display_, &event.xcookie);
}

void X11InputSource::handleButton(XEvent& event) {
  const unsigned button = event.xbutton.button;
  const bool press = event.type == ButtonPress;
  if (hold_ != Hold::Grabbed) {
    // Only the middle button's passive grab sends us core button events outside a hold (the wheel grab
    // sends XInput 2 ones). What is still in flight from a grab that has just ended is dropped here.
    if (!press || button != kMiddleButton) return;
    // The press activated the grab and the pointer of the whole desktop is frozen until we answer.
    const auto received = answerObserver_ ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point();
    answer({InputEventType::OtherMouseDown, 2, 0, 0, 0});  // never reaches the applications
    hold_ = Hold::Grabbed;
    holdX_ = event.xbutton.x_root;
    holdY_ = event.xbutton.y_root;
    // Keep the grab, so the release is ours too, and let the pointer go on until the next button event.
    XAllowEvents(display_, SyncPointer, CurrentTime);
    XFlush(display_);
    if (answerObserver_) {
      answerObserver_(std::chrono::duration<double>(std::chrono::steady_clock::now() - received).count());
    }
    return;
  }
  // During a hold every button event is reported to us with the pointer frozen again.
  if (!press && button == kMiddleButton) {
    hold_ = Hold::Idle;
    answer({InputEventType::OtherMouseUp, 2, 0, 0, 0});
    XAllowEvents(display_, AsyncPointer, CurrentTime);  // the release of the last button ends the grab
  } else if (isWheelButton(button) && wheelSwallowed_.load()) {
    XAllowEvents(display_, SyncPointer, CurrentTime);  // swallowed as the wheel grab would; counted raw
  } else {
    // Another button: handed on as if we had never grabbed, and the hold goes on without our grab.
    hold_ = Hold::Released;
    XAllowEvents(display_, ReplayPointer, CurrentTime);
  }
  XFlush(display_);
}

void X11InputSource::handleHoldMotion(const XMotionEvent& motion) {
  if (hold_ != Hold::Grabbed) return;
  if (std::abs(motion.x_root - holdX_) <= kHoldMoveSlop && std::abs(motion.y_root - holdY_) <= kHoldMoveSlop) return;
  endHoldGrab();
}

void X11InputSource::endHoldGrab() {
  hold_ = Hold::Released;
  XUngrabPointer(display_, CurrentTime);
  XFlush(display_);
}

void X11InputSource::readKeymap() {
  int maxKeycode = 0;
  XDisplayKeycodes(display_, &minKeycode_, &maxKeycode);
  int perKeycode = 0;
  KeySym* map = XGetKeyboardMapping(display_, static_cast<KeyCode>(minKeycode_), maxKeycode - minKeycode_ + 1,
                                    &perKeycode);
  keysyms_.clear();
  keysymsPerKeycode_ = 0;
  if (map == nullptr) return;
  keysymsPerKeycode_ = perKeycode;
  keysyms_.assign(map, map + static_cast<size_t>(maxKeycode - minKeycode_ + 1) * static_cast<size_t>(perKeycode));
  XFree(map);
}

uint16_t X11InputSource::virtualKeyCode(unsigned keycode) const {
  const auto other = static_cast<uint16_t>(kVirtualKeyOther + keycode);
  if (keysymsPerKeycode_ == 0 || keycode < static_cast<unsigned>(minKeycode_)) return other;
  const size_t index = static_cast<size_t>(keycode - static_cast<unsigned>(minKeycode_)) *
                       static_cast<size_t>(keysymsPerKeycode_);
  if (index >= keysyms_.size()) return other;
  // The unshifted symbol; letters are stored in lower case there.
  const KeySym keysym = keysyms_[index];
  for (const KeyCodeEntry& entry : kVirtualKeyCodes) {
    if (entry.keysym == keysym) return entry.code;
  }
  return other;
}

}  // namespace platform::lx
