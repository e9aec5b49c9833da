#include "input/HighlightManager.h"

#include <algorithm>
#include <utility>
#include <ctime>

#include "platform/Log.h"
#include "platform/Platform.h"

// ---- Life ----

HighlightManager::HighlightManager(Seams seams) : seams_(seams) {
  if (seams_.effects != nullptr) seams_.effects->setFeatureDroppedHandler([this] { effectWasDropped(); });
}

HighlightManager::~HighlightManager() {
  *alive_ = nullptr;
  if (seams_.effects != nullptr) seams_.effects->setFeatureDroppedHandler(nullptr);
  // The listener must not call a delegate that is gone.
  if (seams_.listener != nullptr && seams_.listener->delegate() == this) {
    seams_.listener->stop();
    seams_.listener->setDelegate(nullptr);
  }
}

void HighlightManager::initialize() {
  if (registered_) return;
  seams_.listener->setDelegate(this);
  seams_.listener->start();
  registered_ = true;
}

void HighlightManager::uninitialize() {
  if (!registered_) return;
  seams_.listener->stop();
  registered_ = false;
}

// ---- Delegate operations ----

void HighlightManager::onMiddleButtonUp() {
  std::lock_guard lock(lock_);
  switch (effect()) {
    case HighlightEffectNone:
      startVignette();
      break;
    case HighlightEffectVignette:
    case HighlightEffectMagnifier:
      stopFeature(HighlightStopReasonButton, true);
      break;
    case HighlightEffectCircle:
      // Without a magnifier to go on to, the circle is the last effect of the cycle.
      if (seams_.effects->magnifierAvailable()) {
        startMagnifier();
      } else {
        stopFeature(HighlightStopReasonButton, true);
      }
      break;
  }
  // After a start this is the motion baseline; after a stop it does nothing.
  passPointerPosition();
}

void HighlightManager::onMouseMoved() {
  std::lock_guard lock(lock_);
  if (effect() == HighlightEffectNone) return;
  moveOrDefer();
}

void HighlightManager::moveOrDefer() {
  // The first reading after a start is the baseline and is never put off.
  if (!havePosition_) {
    passPointerPosition();
    return;
  }
  if (moveDeferred_) return;  // the frame's reading will see this motion too
  const uint64_t serial = deferredSerial_;
  std::weak_ptr<HighlightManager*> weak = alive_;
  const bool deferred = seams_.effects->deferMove([weak, serial] {
    auto alive = weak.lock();
    if (!alive || *alive == nullptr) return;
    HighlightManager& self = **alive;
    std::lock_guard relock(self.lock_);
    if (!self.moveDeferred_ || self.deferredSerial_ != serial) return;
    self.moveDeferred_ = false;
    if (self.effect() != HighlightEffectNone) self.passPointerPosition();
  });
  if (deferred) {
    moveDeferred_ = true;
  } else {
    passPointerPosition();
  }
}

void HighlightManager::onScrollWheel(double deltaY) {
  std::lock_guard lock(lock_);
  if (effect() == HighlightEffectNone) return;
  // Truncated: a fraction of a step (smooth scrolling) changes nothing.
  setWheelDelta(static_cast<int32_t>(std::clamp(deltaY, -2147483648.0, 2147483647.0)));
}

void HighlightManager::onKeyUp(uint16_t keyCode) {
  std::lock_guard lock(lock_);
  if (keyCode == gestures::kEscapeKeyCode) stopFeature(HighlightStopReasonEscape, true);
}

// ---- Commands ----

template <typename Start>
void HighlightManager::startEffect(HighlightEffect kind, Start start) {
  if (effect() == kind) return;
  lastResize_ = 0;
  lastResizeTime_ = 0;
  dropDeferredMove();
  start(*seams_.effects, static_cast<double>(diameter_));
  // A switch from one effect to another is not a start.
  if (effect() == HighlightEffectNone) seams_.analytics->addEffectStartedEvent(static_cast<int32_t>(diameter_));
  setEffect(kind);
}

void HighlightManager::startVignette() {
  if (effect() == HighlightEffectVignette) return;
  if (mainWindow_) mainWindow_->orderOut();
  startEffect(HighlightEffectVignette, [](Effects& effects, double size) {
    effects.startVignetteWithCursorVisible(true, size, nullptr);
  });
}

void HighlightManager::startCircle() {
  startEffect(HighlightEffectCircle, [](Effects& effects, double size) {
    effects.startCircleWithCursorVisible(true, size, nullptr);
  });
}

void HighlightManager::startMagnifier() {
  if (!seams_.effects->magnifierAvailable()) {
    if (!reportedNoMagnifier_) {
      reportedNoMagnifier_ = true;
      HPLog("The magnifier needs pictures of the screen, which this desktop does not give: the circle is shown instead");
    }
    startCircle();
    return;
  }
  startEffect(HighlightEffectMagnifier, [](Effects& effects, double size) {
    effects.startMagnifierWithCursorVisible(true, size, nullptr);
  });
}

void HighlightManager::stopFeature(HighlightStopReason reason, bool byUser) {
  if (effect() == HighlightEffectNone) return;
  if (byUser) seams_.analytics->addEffectStoppedEvent(reason);
  seams_.effects->stopCurrentFeature();
  dropDeferredMove();
  setEffect(HighlightEffectNone);
  forgetPosition();
  lastResize_ = 0;
  lastResizeTime_ = 0;
}

void HighlightManager::effectWasDropped() {
  std::lock_guard lock(lock_);
  // The coordinator is idle already; the stop also brings its remaining state back to idle.
  stopFeature(HighlightStopReasonScreenChange, true);
}

void HighlightManager::setCursorX(int32_t x, int32_t y) {
  if (effect() == HighlightEffectNone) return;
  // The first position after a start is only remembered. A flag, not a value of the coordinates: left of
  // or above the primary screen, -1 is a real column or row.
  if (!havePosition_) {
    lastX_ = x;
    lastY_ = y;
    havePosition_ = true;
    return;
  }
  if (x == lastX_ && y == lastY_) return;
  seams_.effects->setX(x - lastX_, y - lastY_);
  lastX_ = x;
  lastY_ = y;

  if (lastResize_ == 0) return;
  HPLog(gestures::kPendingResizeLine);
  const double waited = std::difftime(static_cast<std::time_t>(platform::clock().time()),
                                      static_cast<std::time_t>(lastResizeTime_));
  if (waited > gestures::kResizeReportDelaySeconds) {
    HPLog(gestures::kResizeThresholdLine);
    seams_.analytics->addEffectResizedEvent(lastResize_);
    lastResize_ = 0;
    lastResizeTime_ = 0;
  }
}

void HighlightManager::setWheelDelta(int32_t delta) {
  const float step = delta > 0 ? gestures::kWheelStep : (delta < 0 ? -gestures::kWheelStep : 0.0f);
  applyDiameter(std::clamp(diameter_ + step, gestures::kMinDiameter, gestures::kMaxDiameter));
}

void HighlightManager::applyDiameter(float next) {
  if (next == diameter_) return;
  diameter_ = next;
  lastResize_ = static_cast<int32_t>(next);
  lastResizeTime_ = platform::clock().time();
  switch (effect()) {
    case HighlightEffectNone:
      break;
    case HighlightEffectVignette:
      seams_.effects->setDiameter(static_cast<double>(diameter_));
      break;
    case HighlightEffectCircle:
      stopFeature(HighlightStopReasonButton, false);
      startCircle();
      break;
    case HighlightEffectMagnifier:
      stopFeature(HighlightStopReasonButton, false);
      startMagnifier();
      break;
  }
}

// ---- Commands from outside ----

void HighlightManager::toggle() { onMiddleButtonUp(); }

void HighlightManager::show(HighlightEffect kind) {
  std::lock_guard lock(lock_);
  switch (kind) {
    case HighlightEffectNone:
      return;
    case HighlightEffectVignette:
      startVignette();
      break;
    case HighlightEffectCircle:
      startCircle();
      break;
    case HighlightEffectMagnifier:
      startMagnifier();
      break;
  }
  // As after a middle click: a start takes the pointer's position as its baseline.
  passPointerPosition();
}

void HighlightManager::hide() {
  std::lock_guard lock(lock_);
  stopFeature(HighlightStopReasonButton, true);
}

void HighlightManager::step(int direction) {
  std::lock_guard lock(lock_);
  setWheelDelta(direction);
}

void HighlightManager::resize(float diameter) {
  std::lock_guard lock(lock_);
  applyDiameter(std::clamp(diameter, gestures::kMinDiameter, gestures::kMaxDiameter));
}

// ---- Helpers ----

void HighlightManager::setEffect(HighlightEffect kind) {
  effect_.store(kind);
  // Whether the wheel reaches the applications follows the shown effect.
  if (seams_.listener != nullptr && seams_.listener->delegate() == this) seams_.listener->wheelPolicyChanged();
}

void HighlightManager::dropDeferredMove() {
  moveDeferred_ = false;
  ++deferredSerial_;
}

void HighlightManager::forgetPosition() {
  havePosition_ = false;
  lastX_ = -1;
  lastY_ = -1;
}

void HighlightManager::passPointerPosition() {
  const CGPoint location = platform::screens().pointerLocation();
  const double y = screenHeight_ != 0 ? static_cast<double>(screenHeight_) - location.y : location.y;
  setCursorX(static_cast<int32_t>(location.x), static_cast<int32_t>(y));
}
