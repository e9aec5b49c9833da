/*
 * Mirrors each overlay setting in fields and passes frame, visibility and mouse handling on to a
 * native surface when a window system exists; the content view is linked both ways, and kept GL is
 * released before the surface closes.
 */
#include "highlight/PFOverlayWindow.h"

#include "highlight/PFFeatureViewGL.h"

#include <utility>

PFOverlayWindow::PFOverlayWindow() : PFOverlayWindow(CGRect{}, kBorderlessStyleMask, kBufferedBacking, false) {}

// Backing and defer are unused; without a window system the window lives on its fields alone.
PFOverlayWindow::PFOverlayWindow(CGRect contentRect, int styleMask, int, bool) : frame_(contentRect), styleMask_(styleMask) {
  if (platform::WindowSystem* system = platform::windowSystemOrNull()) {
    surface_ = system->createOverlay();
    surface_->setFrame(frame_);
  }
  // The overlay configuration, in this order.
  setLevel(kMaximumWindowLevel);
  setBackgroundColor(platform::Color{0, 0, 0, 0});
  setMovableByWindowBackground(false);
  setExcludedFromWindowsMenu(true);
  setOpaque(false);
  setHasShadow(false);
  setIgnoresMouseEvents(true);
  setStyleMask(kBorderlessStyleMask);
}

PFOverlayWindow::~PFOverlayWindow() {
  // The view is unlinked first, so it holds no pointer to this window once it is destroyed.
  if (contentView_ != nullptr) contentView_->setWindow(nullptr);
  close();
}

void PFOverlayWindow::keepGL(std::unique_ptr<PFKeptViewGL> kept) { keptGL_ = std::move(kept); }

std::unique_ptr<PFKeptViewGL> PFOverlayWindow::takeKeptGL() { return std::move(keptGL_); }

void PFOverlayWindow::setFrame(CGRect frame, bool) {
  frame_ = frame;
  if (surface_) surface_->setFrame(frame);
  if (contentView_ != nullptr) contentView_->setFrameSize(frame.size);
}

void PFOverlayWindow::setIgnoresMouseEvents(bool ignores) {
  ignoresMouseEvents_ = ignores;
  if (surface_) surface_->setIgnoresMouseEvents(ignores);
}

void PFOverlayWindow::setContentView(PFFeatureViewGL* view) {
  // A replaced view is unlinked; setting the same view again keeps its link.
  if (contentView_ != nullptr && contentView_ != view) contentView_->setWindow(nullptr);
  contentView_ = view;
  if (view != nullptr) view->setWindow(this);
}

void PFOverlayWindow::setIsVisible(bool visible) {
  // A view that cannot draw would show whatever the surface holds: such a window stays hidden.
  if (surface_) surface_->setVisible(visible && (contentView_ == nullptr || contentView_->canShow()));
  visible_ = visible;
}

// The surface's state wins, so a window held hidden because its view cannot show reads as not
// visible.
bool PFOverlayWindow::isVisible() const { return surface_ ? surface_->isVisible() : visible_; }

void PFOverlayWindow::close() {
  keptGL_.reset();  // its GL objects go while the window exists
  visible_ = false;
  if (surface_ && !surface_->isClosed()) surface_->close();
}
