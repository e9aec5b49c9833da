#pragma once
// The real platform: the GLib main loop on the main thread, the system clocks, RandR monitors on an
// X connection of our own, the log on standard error.

#include <X11/Xlib.h>
#include <glib.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/FrontApplication.h"
#include "platform/Overlay.h"
#include "platform/Platform.h"
#include "platform/ScreenCapture.h"

namespace platform::lx {

class GLibMainQueue final : public MainQueue {
 public:
  GLibMainQueue();
  ~GLibMainQueue() override;
  GLibMainQueue(const GLibMainQueue&) = delete;
  GLibMainQueue& operator=(const GLibMainQueue&) = delete;

  void post(std::function<void()> block) override;
  // Timers are made and cancelled on the main thread.
  TimerId addTimer(double seconds, bool repeats, std::function<void()> fire) override;
  void cancelTimer(TimerId id) override;
  void sleep(double seconds) override;
  void run() override;
  void quit() override;
  bool isMainThread() const override;

 private:
  struct TimerRecord;
  static gboolean onWake(gint fd, GIOCondition condition, gpointer self);
  static gboolean onTimer(gpointer record);
  static void onTimerDestroyed(gpointer record);
  void drain();

  int wakeFd_ = -1;
  guint wakeSource_ = 0;
  GMainLoop* loop_ = nullptr;
  std::thread::id mainThread_;
  std::mutex mutex_;
  std::deque<std::function<void()>> blocks_;
  std::map<TimerId, guint> timers_;
  TimerId nextTimerId_ = 1;
};

class SystemClock final : public Clock {
 public:
  int64_t time() const override;
  double monotonic() const override;
};

class StderrLog final : public Log {
 public:
  void write(std::string_view line) override;
};

// The main thread's X connection on the GLib loop. A plain fd watch is not enough: Xlib may already
// hold events in its queue that it read while answering a request, and those never make the fd
// readable again, so the source also asks Xlib for pending events.
class X11EventSource {
 public:
  explicit X11EventSource(Display* display);
  ~X11EventSource();
  X11EventSource(const X11EventSource&) = delete;
  X11EventSource& operator=(const X11EventSource&) = delete;

  using HandlerId = uint64_t;
  // Every event read from the connection goes to every handler, in the order they were added.
  HandlerId addHandler(std::function<void(XEvent&)> handler);
  void removeHandler(HandlerId id);
  // Reads and hands out everything Xlib holds now (the loop does this by itself).
  void dispatchPending();
  Display* display() const { return display_; }

 private:
  struct Source;
  Display* display_;
  GSource* source_ = nullptr;
  std::map<HandlerId, std::function<void(XEvent&)>> handlers_;
  HandlerId nextHandler_ = 1;
};

// Monitors from RandR 1.5 on our own X connection, primary first, in desktop coordinates.
class X11Screens final : public Screens {
 public:
  // Takes ownership of nothing: `display` stays open for the life of this object.
  X11Screens(Display* display, X11EventSource& events);
  ~X11Screens() override;
  X11Screens(const X11Screens&) = delete;
  X11Screens& operator=(const X11Screens&) = delete;

  ScreenList screens() override { return current_; }
  void refresh() override;
  CGPoint pointerLocation() override;
  ObserverId addChangeObserver(std::function<void()> observer) override;
  void removeChangeObserver(ObserverId id) override;

  // The X rectangle of the primary monitor, which anchors desktop coordinates.
  struct XRect {
    int x = 0, y = 0, width = 0, height = 0;
  };
  XRect primaryXRect() const { return primary_; }

 private:
  void handleEvent(XEvent& event);
  ScreenList readMonitors();

  Display* display_;
  X11EventSource& events_;
  X11EventSource::HandlerId handler_ = 0;
  int rrEventBase_ = 0;
  int rrErrorBase_ = 0;
  ScreenList current_;
  XRect primary_;
  std::map<ObserverId, std::function<void()>> observers_;
  ObserverId nextObserver_ = 1;
};

class LinuxPlatform {
 public:
  // Opens the X display named by DISPLAY and installs the platform. Returns null, with the reason in
  // `error`, when there is no usable display.
  static std::unique_ptr<LinuxPlatform> create(std::string& error);
  ~LinuxPlatform();
  LinuxPlatform(const LinuxPlatform&) = delete;
  LinuxPlatform& operator=(const LinuxPlatform&) = delete;

  GLibMainQueue& queue() { return *queue_; }
  X11Screens& screens() { return *screens_; }
  X11EventSource& events() { return *events_; }
  WindowSystem& windows() { return *windows_; }
  UserDefaults& defaults() { return *defaults_; }
  Display* display() const { return display_; }

 private:
  LinuxPlatform() = default;

  Display* display_ = nullptr;
  SystemClock clock_;
  StderrLog log_;
  std::unique_ptr<GLibMainQueue> queue_;
  std::unique_ptr<X11EventSource> events_;
  std::unique_ptr<X11Screens> screens_;
  std::unique_ptr<WindowSystem> windows_;
  WindowSystem* previousWindows_ = nullptr;
  std::unique_ptr<ScreenCapture> capture_;
  ScreenCapture* previousCapture_ = nullptr;
  std::unique_ptr<FrontApplication> front_;
  FrontApplication* previousFront_ = nullptr;
  std::unique_ptr<UserDefaults> defaults_;
  Services previous_;
};

// Desktop coordinates of an X point, relative to the primary monitor's X rectangle.
CGPoint desktopPointFromX(int x, int y, const X11Screens::XRect& primary);
CGRect desktopRectFromX(int x, int y, int width, int height, const X11Screens::XRect& primary);

}  // namespace platform::lx
