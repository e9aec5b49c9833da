/*
 * Converts between compositor layout and desktop coordinates, keeps the output list from GDK's
 * monitors, routes surface input to a handler, and builds and tears down the Wayland platform.
 * GdkScreens reads the monitors once at construction, listens to the display's and each monitor's
 * signals, folds their notifications into one idle refresh, and calls observers only when the list
 * or the primary rectangle changed. SurfaceInputSource reports each change of capturing() to an
 * observer, which create wires to the layer window system. create installs queue, clock, screens,
 * log, defaults, window system, capture and front application, keeping the previous ones, which
 * the destructor restores before freeing its own.
 */
#include "platform/wayland/WaylandPlatform.h"

#include <gdk/gdkwayland.h>
#include <gtk-layer-shell/gtk-layer-shell.h>

#include <cmath>
#include <cstdlib>
#include <string_view>

#include "platform/Log.h"
#include "platform/wayland/LayerOverlay.h"
#include "platform/wayland/OwnGlobals.h"
#include "platform/wayland/ScreencopyCapture.h"

namespace platform::wl {

CGRect desktopRectFromLayout(const LayoutRect& rect, const LayoutRect& primary) {
  // With primary {0,0,1920,1080} and rect {1920,0,1280,1024}, x is 1920 and y is 1080−1024 = 56:
  // the rect's bottom sits 56 above the primary's bottom.
  return {{static_cast<double>(rect.x - primary.x), static_cast<double>((primary.y + primary.height) - (rect.y + rect.height))},
          {static_cast<double>(rect.width), static_cast<double>(rect.height)}};
}

CGPoint desktopPointFromLayout(double x, double y, const LayoutRect& primary) {
  return {x - primary.x, (primary.y + primary.height) - y};
}

// The inverse of desktopRectFromLayout, rounded, so integer rectangles make the round trip
// unchanged.
LayoutRect layoutRectFromDesktop(CGRect frame, const LayoutRect& primary) {
  LayoutRect rect;
  rect.x = static_cast<int>(std::lround(frame.origin.x + primary.x));
  rect.width = static_cast<int>(std::lround(frame.size.width));
  rect.height = static_cast<int>(std::lround(frame.size.height));
  rect.y = static_cast<int>(std::lround((primary.y + primary.height) - (frame.origin.y + frame.size.height)));
  return rect;
}

bool gdkOnWayland() {
  GdkDisplay* display = gdk_display_get_default();
  return display != nullptr && GDK_IS_WAYLAND_DISPLAY(display);
}

// ---------------------------------------------------------------------------------------------
// Screens

namespace {

LayoutRect geometryOf(GdkMonitor* monitor) {
  GdkRectangle g;
  gdk_monitor_get_geometry(monitor, &g);
  return {g.x, g.y, g.width, g.height};
}

}  // namespace

GdkScreens::GdkScreens(GdkDisplay* display) : display_(display) {
  // The first read notifies no observers; only refresh does.
  Read now = read();
  current_ = std::move(now.list);
  primary_ = now.primary;
  monitors_ = std::move(now.monitors);
  auto changed = +[](GdkDisplay*, GdkMonitor*, gpointer self) { static_cast<GdkScreens*>(self)->scheduleRefresh(); };
  // Each handler is kept with its object so the destructor can disconnect it.
  handlers_.emplace_back(G_OBJECT(display_), g_signal_connect(display_, "monitor-added", G_CALLBACK(changed), this));
  handlers_.emplace_back(G_OBJECT(display_), g_signal_connect(display_, "monitor-removed", G_CALLBACK(changed), this));
  watchMonitors();
}

// Called while the monitor is being finalized: its handlers are only forgotten, not disconnected.
void GdkScreens::onMonitorGone(gpointer self, GObject* gone) {
  auto* screens = static_cast<GdkScreens*>(self);
  std::erase_if(screens->handlers_, [gone](const auto& handler) { return handler.first == gone; });
  std::erase(screens->watched_, gone);
}

GdkScreens::~GdkScreens() {
  for (const auto& [object, id] : handlers_) g_signal_handler_disconnect(object, id);
  for (GObject* monitor : watched_) {
    g_object_weak_unref(monitor, &GdkScreens::onMonitorGone, this);
    // Clearing the mark lets a later GdkScreens watch this monitor again.
    g_object_set_data(monitor, "halopoint-watched", nullptr);
  }
  if (pendingRefresh_ != 0) g_source_remove(pendingRefresh_);
}

void GdkScreens::watchMonitors() {
  // A monitor's geometry and scale arrive after the monitor itself, and change when the user rearranges
  // the outputs.
  auto changed = +[](GObject*, GParamSpec*, gpointer self) { static_cast<GdkScreens*>(self)->scheduleRefresh(); };
  const int count = gdk_display_get_n_monitors(display_);
  for (int i = 0; i < count; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display_, i);
    // The data mark keeps repeated calls from connecting a monitor twice.
    if (g_object_get_data(G_OBJECT(monitor), "halopoint-watched") != nullptr) continue;
    g_object_set_data(G_OBJECT(monitor), "halopoint-watched", this);
    for (const char* signal : {"notify::geometry", "notify::scale-factor"}) {
      handlers_.emplace_back(G_OBJECT(monitor), g_signal_connect(monitor, signal, G_CALLBACK(changed), this));
    }
    // The monitor object goes away with its output: forget its handlers then.
    g_object_weak_ref(G_OBJECT(monitor), &GdkScreens::onMonitorGone, this);
    watched_.push_back(G_OBJECT(monitor));
  }
}

void GdkScreens::scheduleRefresh() {
  if (pendingRefresh_ != 0) return;
  // Several announcements come together (an output and its geometry): read once after them.
  pendingRefresh_ = g_idle_add(
      +[](gpointer self) -> gboolean {
        auto* screens = static_cast<GdkScreens*>(self);
        // Cleared before refreshing so that notifications during the refresh can schedule another.
        screens->pendingRefresh_ = 0;
        screens->refresh();
        return G_SOURCE_REMOVE;
      },
      this);
}

GdkScreens::Read GdkScreens::read() const {
  Read result;
  const int count = gdk_display_get_n_monitors(display_);
  // May be null; then, after the filter, the first monitor in GDK's order takes the primary's
  // place.
  GdkMonitor* primary = gdk_display_get_primary_monitor(display_);
  std::vector<GdkMonitor*> order;
  if (primary != nullptr) order.push_back(primary);
  for (int i = 0; i < count; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display_, i);
    if (monitor != primary) order.push_back(monitor);
  }
  // An output announced but not yet measured has no size: leave it out until it has one.
  std::erase_if(order, [](GdkMonitor* m) { const LayoutRect g = geometryOf(m); return g.width <= 0 || g.height <= 0; });
  if (order.empty()) return result;
  // Every frame is relative to the first output, so the primary's frame always starts at (0,0).
  result.primary = geometryOf(order.front());
  for (GdkMonitor* monitor : order) {
    auto screen = std::make_shared<Screen>();
    screen->frame = desktopRectFromLayout(geometryOf(monitor), result.primary);
    screen->scale = gdk_monitor_get_scale_factor(monitor);
    if (const char* model = gdk_monitor_get_model(monitor)) screen->name = model;
    // GDK gives millihertz, 0 when the compositor does not say.
    screen->refreshRate = gdk_monitor_get_refresh_rate(monitor) / 1000.0;
    screen->builtin = isBuiltinOutputName(screen->name);
    if (GDK_IS_WAYLAND_MONITOR(monitor)) {
      if (wl_output* output = gdk_wayland_monitor_get_wl_output(monitor)) {
        // The displayId is the wl_output proxy's protocol id.
        screen->displayId = wl_proxy_get_id(reinterpret_cast<wl_proxy*>(output));
      }
    }
    result.list.push_back(std::move(screen));
  }
  result.monitors = std::move(order);
  return result;
}

void GdkScreens::refresh() {
  watchMonitors();
  Read now = read();
  // Updated even when nothing else changed, so monitorForFrame compares against live monitor
  // pointers.
  monitors_ = std::move(now.monitors);
  if (sameScreens(now.list, current_) && now.primary == primary_) return;
  current_ = std::move(now.list);
  primary_ = now.primary;
  // Observers may add or remove observers while called: the copy is iterated, and removed ones are
  // skipped.
  const auto observers = observers_;
  for (const auto& [id, observer] : observers) {
    if (observers_.count(id) != 0) observer();
  }
}

CGPoint GdkScreens::pointerLocation() {
  if (!pointerSeen_) {
    // Not seen yet: the middle of the primary output.
    return desktopPointFromLayout(primary_.x + primary_.width / 2.0, primary_.y + primary_.height / 2.0, primary_);
  }
  return desktopPointFromLayout(pointerX_, pointerY_, primary_);
}

void GdkScreens::pointerSeenAt(double layoutX, double layoutY) {
  pointerSeen_ = true;
  pointerX_ = layoutX;
  pointerY_ = layoutY;
}

GdkMonitor* GdkScreens::monitorForFrame(CGRect frame) const {
  // A match needs exact integer equality of the rounded rectangle.
  const LayoutRect wanted = layoutRectFromDesktop(frame, primary_);
  for (GdkMonitor* monitor : monitors_) {
    if (geometryOf(monitor) == wanted) return monitor;
  }
  return nullptr;
}

Screens::ObserverId GdkScreens::addChangeObserver(std::function<void()> observer) {
  // Ids start at 1 and only grow, so none is reused.
  const ObserverId id = nextObserver_++;
  observers_.emplace(id, std::move(observer));
  return id;
}

void GdkScreens::removeChangeObserver(ObserverId id) { observers_.erase(id); }

// ---------------------------------------------------------------------------------------------
// Input

bool SurfaceInputSource::start(Handler handler, std::string& whyNot) {
  // A second start keeps the first handler.
  if (started_) return true;
  if (!gtk_layer_is_supported()) {
    whyNot = "input: this Wayland compositor offers no layer-shell, so Halopoint can neither show the veil nor "
             "follow the pointer on this desktop";
    return false;
  }
  const bool before = capturing();
  handler_ = std::move(handler);
  started_ = true;
  changed(before);
  return true;
}

void SurfaceInputSource::stop() {
  const bool before = capturing();
  started_ = false;
  handler_ = nullptr;
  changed(before);
}

void SurfaceInputSource::setMotionWanted(bool wanted) {
  const bool before = capturing();
  motionWanted_ = wanted;
  changed(before);
}

void SurfaceInputSource::changed(bool before) {
  if (capturing() != before && captureObserver_) captureObserver_();
}

void SurfaceInputSource::deliver(const InputEvent& event) {
  // Events arrive after stop or before start too; they are dropped.
  if (!started_ || !handler_) return;
  // A copy: the handler may stop the source.
  const Handler handler = handler_;
  handler(event);
}

// ---------------------------------------------------------------------------------------------
// The platform

std::unique_ptr<WaylandPlatform> WaylandPlatform::create(std::string& error) {
  if (!gdkOnWayland()) {
    error = "GTK is not on a Wayland display";
    return nullptr;
  }
  // The constructor is private, so make_unique cannot reach it.
  std::unique_ptr<WaylandPlatform> platform(new WaylandPlatform());
  platform->previous_ = services();
  platform->queue_ = std::make_unique<lx::GLibMainQueue>();
  platform->screens_ = std::make_unique<GdkScreens>(gdk_display_get_default());
  platform->globals_ = std::make_unique<OwnGlobals>(gdk_wayland_display_get_wl_display(gdk_display_get_default()));
  // The window system is given the screens, the input source and the globals, so those are made
  // first.
  platform->windows_ = std::make_unique<LayerWindowSystem>(*platform->screens_, platform->input_, platform->globals_.get());
  // The observer holds a raw pointer to windows_.
  platform->input_.setCaptureObserver([windows = platform->windows_.get()] { windows->captureChanged(); });
  platform->previousWindows_ = windowSystemOrNull();
  setWindowSystem(platform->windows_.get());

  Services mine;
  mine.queue = platform->queue_.get();
  mine.clock = &platform->clock_;
  mine.screens = platform->screens_.get();
  mine.log = &platform->log_;
  // UserDefaults may log while it loads, so the log is installed before it exists; the second
  // install adds the defaults.
  install(mine);  // the defaults and the capture may log
  platform->defaults_ = std::make_unique<UserDefaults>(defaultUserDefaultsPath());
  mine.defaults = platform->defaults_.get();
  install(mine);

  std::string whyNot;
  platform->capture_ = ScreencopyCapture::create(*platform->screens_, *platform->globals_, whyNot);
  if (!platform->capture_) HPLogf("The magnifier is not available: %s; the circle is shown instead", whyNot.c_str());
  // The capture may be null; setScreenCapture returns the one it replaces, restored on
  // destruction.
  platform->previousCapture_ = setScreenCapture(platform->capture_.get());
  HPLog("The application in front cannot be followed: Wayland tells no client which window has the focus");
  platform->previousFront_ = setFrontApplication(nullptr);
  return platform;
}

WaylandPlatform::~WaylandPlatform() {
  // Cleared first because the observer points into windows_, which is reset below.
  input_.setCaptureObserver(nullptr);
  // The previous services and hooks are restored before anything of ours is freed.
  install(previous_);
  setWindowSystem(previousWindows_);
  setFrontApplication(previousFront_);
  setScreenCapture(previousCapture_);
  // The capture and the window system hold references to the screens and the globals, so they go
  // first.
  capture_.reset();
  windows_.reset();
  globals_.reset();
  screens_.reset();
  queue_.reset();
}

}  // namespace platform::wl
