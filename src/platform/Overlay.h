#pragma once
// Overlay windows and their GL contexts: what the effect library needs of the window system.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "platform/Types.h"
#include "platform/Window.h"

namespace platform {

struct Color {
  double red = 0, green = 0, blue = 0, alpha = 1;
  friend bool operator==(const Color&, const Color&) = default;
};

// A GL 3.2 core context drawing into one overlay window (or, headless, into an offscreen buffer).
class GLContext {
 public:
  virtual ~GLContext() = default;
  // False when no suitable context could be made; the view then draws nothing.
  virtual bool valid() const = 0;
  // False for the recording contexts of unit tests, which accept frames but run no GL.
  virtual bool drawsPixels() const { return true; }
  virtual bool makeCurrent() = 0;
  // Ends the frame: swaps the buffers.
  virtual void flush() = 0;
  // True when the context can present a part of its window alone and keeps the whole picture in its
  // back buffer across presents, so that a frame may redraw and present only what changed.
  virtual bool presentsRegions() const { return false; }
  // Ends a frame by presenting the rectangle (window pixels, origin bottom left) of the back buffer;
  // the rest of the window keeps what it showed. Only where presentsRegions(); otherwise a whole flush.
  virtual void flushRegion(int /*x*/, int /*y*/, int /*width*/, int /*height*/) { flush(); }
  // Waits for the display refresh at each swap when 1.
  virtual void setSwapInterval(int interval) = 0;
};

// A clear disc cut out of a window's shape, in window coordinates (points, origin bottom left).
struct ClearDisc {
  CGPoint center;
  double radius = 0;
  friend bool operator==(const ClearDisc&, const ClearDisc&) = default;
};

// A borderless top-level window above every other, with a per-pixel alpha surface. Its content is
// drawn with GL; its opacity is the whole window's (the compositor applies it).
class OverlaySurface : public Window {
 public:
  virtual void setFrame(CGRect frame) = 0;
  virtual void setVisible(bool visible) = 0;
  virtual bool isVisible() const = 0;
  // 0 = invisible, 1 = as drawn.
  virtual void setOpacity(double opacity) = 0;
  virtual double opacity() const = 0;
  // Clicks, motion and the wheel pass through to the windows below.
  virtual void setIgnoresMouseEvents(bool ignores) = 0;
  virtual bool ignoresMouseEvents() const = 0;
  // Where no compositor blends the window, the disc is cut out of the window's shape so the desktop
  // shows through it; with a compositor this does nothing visible.
  virtual void setClearDisc(std::optional<ClearDisc> disc) = 0;
  // Called on the main thread when the window system lost part of the window's picture (where no
  // compositor keeps it, a window that covered it went away): the content must be drawn whole again.
  // One handler; an empty one removes it. Systems that never lose the picture never call it.
  virtual void setLostPictureHandler(std::function<void()> /*handler*/) {}
  // A context for this window's content; every call makes a new one.
  virtual std::unique_ptr<GLContext> createGLContext() = 0;
  // Hides the window for good and frees it on the system's side.
  virtual void close() = 0;
  virtual bool isClosed() const = 0;
};

class WindowSystem {
 public:
  virtual ~WindowSystem() = default;
  virtual std::unique_ptr<OverlaySurface> createOverlay() = 0;
  // A compositing manager runs: translucent windows are blended with what lies below.
  virtual bool compositorActive() const = 0;
  using ObserverId = uint64_t;
  virtual ObserverId addCompositorObserver(std::function<void(bool active)> observer) = 0;
  virtual void removeCompositorObserver(ObserverId id) = 0;
};

// The installed window system (set by the linux or the headless platform).
WindowSystem& windowSystem();
WindowSystem* windowSystemOrNull();
void setWindowSystem(WindowSystem* system);

}  // namespace platform
