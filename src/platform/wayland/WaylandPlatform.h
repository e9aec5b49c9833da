#pragma once
// The platform on a Wayland session: the same GLib main loop, clock and log as on X11; the outputs from
// GDK on its Wayland backend; the effects' windows as layer-shell surfaces on the overlay layer; input
// from those surfaces while an effect is shown; still pictures through the wlroots screen copy.
//
// Wayland gives no client the pointer or the buttons of other clients' windows. The trigger is therefore
// a binding of the compositor that runs `halopoint --toggle`, and while an effect is shown its surfaces
// take the pointer and the keyboard, so motion, the wheel and Escape reach us (and no other client).

#include <gtk/gtk.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/FrontApplication.h"
#include "platform/InputSource.h"
#include "platform/Overlay.h"
#include "platform/Platform.h"
#include "platform/ScreenCapture.h"
#include "platform/linux/LinuxPlatform.h"

namespace platform::wl {

// Compositor space: logical pixels, origin top left of the layout, y down. Desktop coordinates put the
// origin at the primary output's bottom left with y up, as on X11.
struct LayoutRect {
  int x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const LayoutRect&, const LayoutRect&) = default;
};
CGRect desktopRectFromLayout(const LayoutRect& rect, const LayoutRect& primary);
CGPoint desktopPointFromLayout(double x, double y, const LayoutRect& primary);
LayoutRect layoutRectFromDesktop(CGRect frame, const LayoutRect& primary);

// The outputs as GDK's monitors, primary (GDK's, else the first) first.
class GdkScreens final : public Screens {
 public:
  explicit GdkScreens(GdkDisplay* display);
  ~GdkScreens() override;
  GdkScreens(const GdkScreens&) = delete;
  GdkScreens& operator=(const GdkScreens&) = delete;

  ScreenList screens() override { return current_; }
  void refresh() override;
  // Where the pointer was last seen over one of our surfaces: Wayland tells a client the pointer's
  // position only over its own surfaces.
  CGPoint pointerLocation() override;
  ObserverId addChangeObserver(std::function<void()> observer) override;
  void removeChangeObserver(ObserverId id) override;

  void pointerSeenAt(double layoutX, double layoutY);
  bool pointerSeen() const { return pointerSeen_; }
  LayoutRect primaryRect() const { return primary_; }
  // The monitor whose rectangle is `frame` (desktop coordinates), or null.
  GdkMonitor* monitorForFrame(CGRect frame) const;
  GdkDisplay* display() const { return display_; }

 private:
  struct Read {
    ScreenList list;
    LayoutRect primary;
    std::vector<GdkMonitor*> monitors;
  };
  Read read() const;
  void watchMonitors();
  void scheduleRefresh();
  static void onMonitorGone(gpointer self, GObject* gone);

  GdkDisplay* display_;
  ScreenList current_;
  LayoutRect primary_;
  std::vector<GdkMonitor*> monitors_;  // in the order of current_
  std::vector<std::pair<GObject*, gulong>> handlers_;
  std::vector<GObject*> watched_;
  std::map<ObserverId, std::function<void()>> observers_;
  ObserverId nextObserver_ = 1;
  guint pendingRefresh_ = 0;
  bool pointerSeen_ = false;
  double pointerX_ = 0, pointerY_ = 0;
};

// Input from our own surfaces, on the main thread. Starting it is the check "can this session show and
// drive the veil": the compositor must offer layer-shell.
//
// Wayland shows a client the pointer only over its own surfaces, and the keyboard only when it has the
// focus: while the listener wants motion (an effect is shown) the surfaces take both, and give them
// back when it no longer does.
class SurfaceInputSource final : public InputSource {
 public:
  bool start(Handler handler, std::string& whyNot) override;
  void requestStop() override {}
  void stop() override;
  bool started() const override { return started_; }
  void setMotionWanted(bool wanted) override;
  // From the surfaces: hands the event to the handler when started.
  void deliver(const InputEvent& event);
  // Whether the surfaces take the pointer and the keyboard now.
  bool capturing() const { return started_ && motionWanted_; }
  // Called whenever capturing() changes.
  void setCaptureObserver(std::function<void()> observer) { captureObserver_ = std::move(observer); }

 private:
  void changed(bool before);

  Handler handler_;
  bool started_ = false;
  bool motionWanted_ = false;
  std::function<void()> captureObserver_;
};

class LayerWindowSystem;
class OwnGlobals;

class WaylandPlatform {
 public:
  // Needs GTK initialised on a Wayland display. Returns null, with the reason in `error`, otherwise.
  static std::unique_ptr<WaylandPlatform> create(std::string& error);
  ~WaylandPlatform();
  WaylandPlatform(const WaylandPlatform&) = delete;
  WaylandPlatform& operator=(const WaylandPlatform&) = delete;

  lx::GLibMainQueue& queue() { return *queue_; }
  GdkScreens& screens() { return *screens_; }
  SurfaceInputSource& input() { return input_; }

 private:
  WaylandPlatform() = default;

  lx::SystemClock clock_;
  lx::StderrLog log_;
  std::unique_ptr<lx::GLibMainQueue> queue_;
  std::unique_ptr<GdkScreens> screens_;
  SurfaceInputSource input_;
  std::unique_ptr<OwnGlobals> globals_;
  std::unique_ptr<LayerWindowSystem> windows_;
  WindowSystem* previousWindows_ = nullptr;
  std::unique_ptr<ScreenCapture> capture_;
  ScreenCapture* previousCapture_ = nullptr;
  FrontApplication* previousFront_ = nullptr;
  std::unique_ptr<UserDefaults> defaults_;
  Services previous_;
};

// True when GTK runs on a Wayland display (call after gtk_init).
bool gdkOnWayland();

}  // namespace platform::wl
