#pragma once
// Overlay windows on X11: override-redirect windows with a 32-bit ARGB visual, an empty input shape
// (clicks pass through), kept above whatever maps later; GLX 3.2 core contexts drawing into them; the
// compositor followed through the _NET_WM_CM_Sn selection.

#include <X11/Xlib.h>
#include <epoxy/glx.h>

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/Overlay.h"
#include "platform/linux/LinuxPlatform.h"

namespace platform::lx {

// Catches the X errors of the requests made while it lives instead of letting Xlib's handler end the
// process; restores the previous handler at the end. Errors arrive asynchronously: sync() first.
class XErrorScope {
 public:
  explicit XErrorScope(Display* display);
  ~XErrorScope();
  XErrorScope(const XErrorScope&) = delete;
  XErrorScope& operator=(const XErrorScope&) = delete;
  // Waits for the server to answer everything sent so far; true when none of it failed.
  bool sync();
  int firstError() const { return firstError_; }

 private:
  static int onError(Display* display, XErrorEvent* event);
  Display* display_;
  int (*previous_)(Display*, XErrorEvent*);
  XErrorScope* outer_;
  int firstError_ = 0;
};

// Installed at start-up: an X error outside a scope is logged rather than ending the program.
void installErrorHandler();

class X11WindowSystem;

class X11Overlay final : public OverlaySurface {
 public:
  X11Overlay(X11WindowSystem& system);
  ~X11Overlay() override;

  CGRect frame() const override { return frame_; }
  void setFrame(CGRect frame) override;
  void setVisible(bool visible) override;
  bool isVisible() const override { return visible_; }
  void setOpacity(double opacity) override;
  double opacity() const override { return opacity_; }
  void setIgnoresMouseEvents(bool ignores) override;
  bool ignoresMouseEvents() const override { return ignoresMouse_; }
  void setClearDisc(std::optional<ClearDisc> disc) override;
  void setLostPictureHandler(std::function<void()> handler) override { lostPicture_ = std::move(handler); }
  std::unique_ptr<GLContext> createGLContext() override;
  void close() override;
  bool isClosed() const override { return window_ == 0; }

  ::Window xWindow() const { return window_; }
  // Applies the clear disc to the window's shape, or removes the shape when a compositor blends.
  void updateShape();
  // The server lost part of the window's picture: tells the content to draw whole again.
  void reportLostPicture() const {
    if (!lostPicture_) return;
    const std::function<void()> handler = lostPicture_;  // a copy: the handler may replace itself
    handler();
  }

 private:
  X11WindowSystem& system_;
  ::Window window_ = 0;
  CGRect frame_{};
  bool visible_ = false;
  double opacity_ = 1.0;
  bool ignoresMouse_ = false;
  std::optional<ClearDisc> disc_;
  bool shaped_ = false;
  std::optional<ClearDisc> appliedDisc_;
  std::function<void()> lostPicture_;
};

class X11WindowSystem final : public WindowSystem {
 public:
  using PrimaryRect = std::function<X11Screens::XRect()>;
  X11WindowSystem(Display* display, X11EventSource& events, PrimaryRect primary);
  ~X11WindowSystem() override;

  std::unique_ptr<OverlaySurface> createOverlay() override;
  bool compositorActive() const override { return compositor_; }
  ObserverId addCompositorObserver(std::function<void(bool)> observer) override;
  void removeCompositorObserver(ObserverId id) override;

  Display* display() const { return display_; }
  // The X rectangle of a desktop rectangle.
  XRectangle toX(CGRect frame) const;
  bool hasGL() const { return fbConfig_ != nullptr; }
  GLXFBConfig fbConfig() const { return fbConfig_; }
  Visual* visual() const { return visual_; }
  int depth() const { return depth_; }
  Colormap colormap() const { return colormap_; }

 private:
  friend class X11Overlay;
  void chooseVisual();
  void handleEvent(XEvent& event);
  void readCompositor();
  void raiseOverlays();
  void pictureLost(::Window window);

  Display* display_;
  X11EventSource& events_;
  X11EventSource::HandlerId handler_ = 0;
  PrimaryRect primary_;
  GLXFBConfig fbConfig_ = nullptr;
  Visual* visual_ = nullptr;
  int depth_ = 0;
  Colormap colormap_ = 0;
  Atom cmSelection_ = 0;
  Atom opacityAtom_ = 0;  // asked for once: the fades set it at display rate
  int fixesEventBase_ = 0;
  bool compositor_ = false;
  bool reportedNoCompositor_ = false;
  std::set<X11Overlay*> overlays_;
  std::map<ObserverId, std::function<void(bool)>> observers_;
  ObserverId nextObserver_ = 1;
};

}  // namespace platform::lx
