/*
 * Drives an effect's overlay windows, one per screen. The effect controller builds each window,
 * reusing one from the pool where it can, and hands it to an effect-supplied factory that returns
 * the window controller. When the effect controller is destroyed, it returns the windows to the
 * pool under the generation it recorded at construction. Fades and interruptions fan out to every
 * window controller, and each animates its view through the shared animator. The start is reported
 * once, before the loop, and only the last screen's completion carries the caller's handler and
 * the end report.
 */
#include "highlight/PFFeatureControllerGL.h"

#include <algorithm>
#include <utility>

#include "highlight/PFAnimator.h"
#include "platform/Platform.h"

// ---------------------------------------------------------------------------------------------
// Window controller

PFFeatureWindowControllerGL::PFFeatureWindowControllerGL(std::unique_ptr<PFOverlayWindow> window)
    : window_(std::move(window)) {}

PFFeatureWindowControllerGL::~PFFeatureWindowControllerGL() = default;

// The view starts fully transparent, so the following fade-in rises from zero. It becomes the
// content view before the window is made visible.
void PFFeatureWindowControllerGL::installView(PFFeatureViewGL* view) {
  view->setAlphaValue(0.0);
  window_->setContentView(view);
  window_->setIsVisible(true);
  window_->setAcceptsMouseMovedEvents(false);
  window_->setInitialFirstResponder(view);
}

void PFFeatureWindowControllerGL::animate(double duration, double target, std::function<void()> handler) {
  // The group's completion holds only the handler: the window controller may be gone when it runs.
  PFAnimator::shared().runAnimationGroup(featureView(), duration, target, [handler = std::move(handler)] {
    if (handler) handler();
  });
}

// Fades to alpha_, which stays 1.0 unless setAlpha changed it.
void PFFeatureWindowControllerGL::fadeIn(std::function<void()> handler) { animate(kFadeInDuration, alpha_, std::move(handler)); }

void PFFeatureWindowControllerGL::fadeOut(std::function<void()> handler) { animate(kFadeOutDuration, 0.0, std::move(handler)); }

// A near-instant fade to zero, so that its completion still arrives through the animator like any
// fade's.
void PFFeatureWindowControllerGL::interrupt(std::function<void()> handler) {
  animate(kInterruptDuration, 0.0, std::move(handler));
}

// The update rectangle is worked out while prevMousePos_ still holds the old position, so it
// covers both where the disc was and where it is now. Overwriting it first would mark only the new
// disc.
void PFFeatureWindowControllerGL::moveFeatureAt(CGPoint position) {
  PFFeatureViewGL* view = featureView();
  view->setFeatureCenter(position);
  const CGRect update = calculateFeatureUpdateRect(position);
  prevMousePos_ = position;
  const CGPoint origin = convertPointFromDesktop(window_.get(), update.origin);
  view->setNeedsDisplayInRect({origin, update.size});
}

// Returns null and keeps the window when there is no window or view, or when the view declines to
// keep its GL. Otherwise the window leaves hidden and without a content view, and window_ is empty
// afterwards.
std::unique_ptr<PFOverlayWindow> PFFeatureWindowControllerGL::releaseWindowForReuse() {
  PFFeatureViewGL* view = featureView();
  if (!window_ || view == nullptr || !view->keepGLWithWindow()) return nullptr;
  window_->setIsVisible(false);
  window_->setContentView(nullptr);
  return std::move(window_);
}

// With diameter 20, previous position (100,100) and new position (110,105), the boxes are
// (90,90,20,20) and (100,95,20,20), and their union is (90,90,30,25). A zero diameter makes both
// boxes empty, and the empty b comes back.
CGRect PFFeatureWindowControllerGL::calculateFeatureUpdateRect(CGPoint position) const {
  const double d = featureView()->featureDiameter();
  const CGRect a{{prevMousePos_.x - d * 0.5, prevMousePos_.y - d * 0.5}, {d, d}};
  const CGRect b{{position.x - d * 0.5, position.y - d * 0.5}, {d, d}};
  // The union of two rectangles; an empty one does not count.
  auto empty = [](const CGRect& r) { return r.size.width <= 0 || r.size.height <= 0; };
  if (empty(a)) return b;
  if (empty(b)) return a;
  const double left = std::min(a.origin.x, b.origin.x);
  const double bottom = std::min(a.origin.y, b.origin.y);
  const double right = std::max(a.origin.x + a.size.width, b.origin.x + b.size.width);
  const double top = std::max(a.origin.y + a.size.height, b.origin.y + b.size.height);
  return {{left, bottom}, {right - left, top - bottom}};
}

// ---------------------------------------------------------------------------------------------
// Effect controller

PFFeatureControllerGL::PFFeatureControllerGL(double diameter, AnimationProgress animationProgress,
                                             PFOverlayPool* pool, const char* effect)
    : diameter_(diameter),
      animationProgress_(std::move(animationProgress)),
      pool_(pool),
      effect_(effect),
      poolGeneration_(pool != nullptr ? pool->generation() : 0) {}

PFFeatureControllerGL::~PFFeatureControllerGL() {
  if (pool_ == nullptr) return;
  // A window controller whose window could not be kept still calls put, handing it null.
  for (const auto& controller : featureWindowControllers_) {
    pool_->put(effect_, poolGeneration_, controller->releaseWindowForReuse());
  }
}

void PFFeatureControllerGL::createWindowControllers(
    const std::function<std::unique_ptr<PFFeatureWindowControllerGL>(std::unique_ptr<PFOverlayWindow>)>& makeWindowController,
    const std::function<void(PFOverlayWindow&)>& extraWindowSetting) {
  // A null screen entry still gets a window, framed to an empty rectangle. Windows from the pool
  // are framed, levelled and made transparent to input just like new ones, and the effect's extra
  // setting runs last.
  for (const auto& screen : platform::screens().screens()) {
    const CGRect frame = screen ? screen->frame : CGRect{};
    std::unique_ptr<PFOverlayWindow> window = pool_ != nullptr ? pool_->take(effect_, frame) : nullptr;
    if (!window) window = std::make_unique<PFOverlayWindow>();
    window->setFrame(frame, false);
    window->setLevel(PFOverlayWindow::kMaximumWindowLevel);
    window->setIsTransparentForInput(true);
    if (extraWindowSetting) extraWindowSetting(*window);
    featureWindowControllers_.push_back(makeWindowController(std::move(window)));
  }
}

void PFFeatureControllerGL::reportAnimation(bool inProgress) const {
  if (animationProgress_) animationProgress_(inProgress);
}

std::function<void()> PFFeatureControllerGL::animationEnded() const {
  return [report = animationProgress_] {
    if (report) report(false);
  };
}

// The report follows the last screen's animation; the others run alongside, unwatched. Without screens
// there is nothing to animate: nothing is reported (a start reported then would never see its end, and
// the coordinator would make every later start wait on it), and a fade-out's handler still runs, on the
// next pass.
void PFFeatureControllerGL::fadeIn() {
  if (featureWindowControllers_.empty()) return;
  reportAnimation(true);
  for (size_t i = 0; i < featureWindowControllers_.size(); ++i) {
    const bool last = i + 1 == featureWindowControllers_.size();
    featureWindowControllers_[i]->fadeIn(last ? animationEnded() : nullptr);
  }
}

void PFFeatureControllerGL::fadeOut(std::function<void()> handler) {
  if (featureWindowControllers_.empty()) {
    if (handler) platform::mainQueue().post(std::move(handler));
    return;
  }
  reportAnimation(true);
  for (size_t i = 0; i < featureWindowControllers_.size(); ++i) {
    const bool last = i + 1 == featureWindowControllers_.size();
    std::function<void()> done;
    if (last) {
      // Only the last screen's completion runs the caller's handler and then reports the end. The
      // other screens get an empty completion.
      done = [handler, ended = animationEnded()] {
        if (handler) handler();
        ended();
      };
    }
    featureWindowControllers_[i]->fadeOut(std::move(done));
  }
}

void PFFeatureControllerGL::interrupt() {
  if (featureWindowControllers_.empty()) return;
  reportAnimation(true);
  for (size_t i = 0; i < featureWindowControllers_.size(); ++i) {
    const bool last = i + 1 == featureWindowControllers_.size();
    featureWindowControllers_[i]->interrupt(last ? animationEnded() : nullptr);
  }
}

// Every screen gets the same desktop position. Each window controller converts it into its own
// window's coordinates.
void PFFeatureControllerGL::moveFeatureAt(CGPoint position) {
  for (const auto& controller : featureWindowControllers_) controller->moveFeatureAt(position);
}
