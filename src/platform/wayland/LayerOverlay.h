#pragma once
// The effects' windows on Wayland: one layer-shell surface per output on the overlay layer, anchored to
// every edge, above every window and panel, never moving other surfaces (exclusive zone -1). While they
// ignore the mouse their input region is empty and they never take the keyboard, so every click and key
// reaches the windows below; while an effect is shown they take the pointer and the keyboard.
//
// Their pictures: the effects draw with GL into a framebuffer object of a surfaceless EGL context; each
// frame's changed rectangle is read back into the surface's picture and written into a shared-memory
// buffer of a subsurface of ours, damaging only that rectangle (ShmSubsurface). Where the compositor
// lacks what that needs, GTK paints the picture instead. Wayland has no window opacity: the fade
// multiplies the premultiplied picture when it is put on the surface.

#include <cairo.h>
#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <optional>
#include <set>

#include "platform/InputSource.h"
#include "platform/Overlay.h"
#include "platform/wayland/ShmSubsurface.h"

namespace platform::wl {

class GdkScreens;
class SurfaceInputSource;
class LayerWindowSystem;

// What a surface shows: the pixels its GL context last presented. Shared by the surface and its
// context, since either may go first.
struct SurfacePicture {
  // Told of each stored rectangle (pixels, origin top left); empty once the surface is closed.
  std::function<void(int x, int y, int w, int h)> stored;
  cairo_surface_t* image = nullptr;
  int width = 0, height = 0;
  ~SurfacePicture();
  // Makes the picture `width` x `height`, transparent, when it is not that size already.
  void resize(int newWidth, int newHeight);
  // Takes rows of BGRA pixels (the GL read-back, bottom row first) for the rectangle at (x, y) in GL's
  // window coordinates (origin bottom left), then tells `stored`.
  void store(int x, int y, int w, int h, const unsigned char* bottomUpRows);
};

class LayerOverlay final : public OverlaySurface {
 public:
  explicit LayerOverlay(LayerWindowSystem& system);
  ~LayerOverlay() override;
  LayerOverlay(const LayerOverlay&) = delete;
  LayerOverlay& operator=(const LayerOverlay&) = delete;

  CGRect frame() const override { return frame_; }
  void setFrame(CGRect frame) override;
  void setVisible(bool visible) override;
  bool isVisible() const override { return visible_; }
  void setOpacity(double opacity) override;
  double opacity() const override { return opacity_; }
  // The surfaces pass clicks through as asked, except while the input source captures the pointer
  // for a shown effect (the only way to follow it on Wayland).
  void setIgnoresMouseEvents(bool ignores) override;
  bool ignoresMouseEvents() const override { return ignoresMouse_; }
  // The compositor always blends: nothing to cut out.
  void setClearDisc(std::optional<ClearDisc>) override {}
  std::unique_ptr<GLContext> createGLContext() override;
  void close() override;
  bool isClosed() const override { return window_ == nullptr; }

 private:
  static gboolean onDraw(GtkWidget* widget, cairo_t* cr, gpointer self);
  static gboolean onMotion(GtkWidget* widget, GdkEventMotion* event, gpointer self);
  static gboolean onEnter(GtkWidget* widget, GdkEventCrossing* event, gpointer self);
  static gboolean onButton(GtkWidget* widget, GdkEventButton* event, gpointer self);
  static gboolean onScroll(GtkWidget* widget, GdkEventScroll* event, gpointer self);
  static gboolean onKey(GtkWidget* widget, GdkEventKey* event, gpointer self);
  void pointerAt(double surfaceX, double surfaceY);
  // Puts the stored rectangle on the screen: through our subsurface, or GTK's painting.
  void showStored(int x, int y, int w, int h);
  void hideSurface();
  friend class LayerWindowSystem;
  void applyInput();

  LayerWindowSystem& system_;
  GtkWidget* window_ = nullptr;
  std::shared_ptr<SurfacePicture> picture_;
  std::unique_ptr<ShmSubsurface> subsurface_;  // while shown, where the compositor allows
  CGRect frame_{};
  GdkMonitor* monitor_ = nullptr;
  bool visible_ = false;
  double opacity_ = 1.0;
  bool ignoresMouse_ = true;
  std::optional<bool> takesInput_;  // what the surface was last told
  // A middle release counts only after its press reached this surface: the press of the compositor
  // binding that showed the effect was the compositor's, and its release must not end the effect.
  bool middlePressed_ = false;
  // Smooth wheel distance not yet a whole step, per axis.
  double wheelRestY_ = 0, wheelRestX_ = 0;
  static constexpr double kWheelStep = 1.5;
};

class LayerWindowSystem final : public WindowSystem {
 public:
  // `globals` may be null, or lack what subsurfaces need: GTK then paints the pictures.
  LayerWindowSystem(GdkScreens& screens, SurfaceInputSource& input, OwnGlobals* globals);
  std::unique_ptr<OverlaySurface> createOverlay() override;
  // The input source started or stopped capturing: every surface takes or gives back the input.
  void captureChanged();
  bool compositorActive() const override { return true; }
  ObserverId addCompositorObserver(std::function<void(bool)>) override { return nextObserver_++; }
  void removeCompositorObserver(ObserverId) override {}

  GdkScreens& screens() { return screens_; }
  SurfaceInputSource& input() { return input_; }
  // Null where the pictures go through GTK's painting.
  OwnGlobals* subsurfaceGlobals() const { return subsurfaces_; }

 private:
  GdkScreens& screens_;
  SurfaceInputSource& input_;
  std::set<LayerOverlay*> overlays_;
  OwnGlobals* subsurfaces_ = nullptr;
  ObserverId nextObserver_ = 1;
  friend class LayerOverlay;
};

}  // namespace platform::wl
