#pragma once
// The window every effect draws in: borderless, clear, shadowless, above all ordinary windows, and
// click-through. Its state is kept here in the terms the effect classes use; the native window behind
// it (platform::OverlaySurface) carries what the window system must know.

#include <cstdint>
#include <memory>

#include "platform/Overlay.h"

class PFFeatureViewGL;
struct PFKeptViewGL;

class PFOverlayWindow final : public platform::Window {
 public:
  // The highest level granted to applications: above every ordinary window, the panels included.
  static constexpr int64_t kMaximumWindowLevel = 2147483631;
  static constexpr int kBorderlessStyleMask = 0;
  static constexpr int kBufferedBacking = 2;

  // A borderless window of zero size, configured as an overlay.
  PFOverlayWindow();
  PFOverlayWindow(CGRect contentRect, int styleMask, int backing, bool defer);
  ~PFOverlayWindow() override;
  PFOverlayWindow(const PFOverlayWindow&) = delete;
  PFOverlayWindow& operator=(const PFOverlayWindow&) = delete;

  bool isTransparentForInput() const { return isTransparentForInput_; }
  void setIsTransparentForInput(bool transparent) { isTransparentForInput_ = transparent; }
  bool canBecomeKeyWindow() const { return !isTransparentForInput_; }
  bool canBecomeMainWindow() const { return !isTransparentForInput_; }
  bool acceptsFirstResponder() const { return false; }

  CGRect frame() const override { return frame_; }
  void setFrame(CGRect frame, bool display);
  int64_t level() const { return level_; }
  void setLevel(int64_t level) { level_ = level; }
  platform::Color backgroundColor() const { return backgroundColor_; }
  void setBackgroundColor(platform::Color color) { backgroundColor_ = color; }
  bool isMovableByWindowBackground() const { return movable_; }
  void setMovableByWindowBackground(bool movable) { movable_ = movable; }
  bool isExcludedFromWindowsMenu() const { return excludedFromWindowsMenu_; }
  void setExcludedFromWindowsMenu(bool excluded) { excludedFromWindowsMenu_ = excluded; }
  bool isOpaque() const { return opaque_; }
  void setOpaque(bool opaque) { opaque_ = opaque; }
  bool hasShadow() const { return hasShadow_; }
  void setHasShadow(bool shadow) { hasShadow_ = shadow; }
  bool ignoresMouseEvents() const { return ignoresMouseEvents_; }
  void setIgnoresMouseEvents(bool ignores);
  int styleMask() const { return styleMask_; }
  void setStyleMask(int mask) { styleMask_ = mask; }
  bool acceptsMouseMovedEvents() const { return acceptsMouseMoved_; }
  void setAcceptsMouseMovedEvents(bool accepts) { acceptsMouseMoved_ = accepts; }

  // The view fills the window; the window does not own it.
  void setContentView(PFFeatureViewGL* view);
  PFFeatureViewGL* contentView() const { return contentView_; }
  void setInitialFirstResponder(PFFeatureViewGL* view) { firstResponder_ = view; }

  void setIsVisible(bool visible);
  bool isVisible() const;
  void close();

  // The GL a former content view left here for the next view of the same effect (see PFKeptViewGL).
  void keepGL(std::unique_ptr<PFKeptViewGL> kept);
  std::unique_ptr<PFKeptViewGL> takeKeptGL();

  // The native window; absent when no window system is installed.
  platform::OverlaySurface* surface() const { return surface_.get(); }

 private:
  std::unique_ptr<platform::OverlaySurface> surface_;
  // Declared after the surface, so that it goes first: its GL objects are released on the live window.
  std::unique_ptr<PFKeptViewGL> keptGL_;
  CGRect frame_{};
  bool isTransparentForInput_ = false;
  int64_t level_ = 0;
  platform::Color backgroundColor_{1, 1, 1, 1};
  bool movable_ = true;
  bool excludedFromWindowsMenu_ = false;
  bool opaque_ = true;
  bool hasShadow_ = true;
  bool ignoresMouseEvents_ = false;
  int styleMask_ = 0;
  bool acceptsMouseMoved_ = false;
  bool visible_ = false;
  PFFeatureViewGL* contentView_ = nullptr;
  PFFeatureViewGL* firstResponder_ = nullptr;
};
