#include "highlight/PFPresenterFeatureController.h"

#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <utility>
#include <vector>

#include "highlight/PFFeatureControllerGL.h"
#include "highlight/PFNoHighlightController.h"
#include "highlight/PFOverlayPool.h"
#include "highlight/PFOverlayWindow.h"
#include "highlight/PFUtils.h"
#include "highlight/effects/circle/CircleRatios.h"
#include "highlight/effects/circle/PFCircleControllerGL.h"
#include "highlight/effects/magnifier/PFMagnifierControllerGL.h"
#include "highlight/effects/vignette/PFVignetteControllerGL.h"
#include "platform/Platform.h"

namespace {

// True only while instance() makes the coordinator, so that nobody else can.
std::atomic<bool> s_allowToCreateInstance{false};
PFPresenterFeatureController* s_instance = nullptr;
std::once_flag s_instanceOnce;

CGRect frameOf(const std::shared_ptr<const platform::Screen>& screen) { return screen ? screen->frame : CGRect{}; }

CGPoint centerOf(CGRect frame) {
  return {frame.origin.x + frame.size.width / 2, frame.origin.y + frame.size.height / 2};
}

// The screen under the pointer, or the first one when none holds it; empty when there are none.
std::shared_ptr<const platform::Screen> screenUnderPointer() {
  const ScreenList list = platform::screens().screens();
  if (list.empty()) return nullptr;
  const int64_t index = screenContainingPoint(platform::screens().pointerLocation(), list);
  return list[static_cast<size_t>(std::max<int64_t>(index, 0))];
}

const ScreenList kNoScreens;

template <typename Controller>
void interruptAndClear(std::unique_ptr<Controller>& controller) {
  if (controller) {
    controller->interrupt();
    controller.reset();
  }
}

}  // namespace

// ----- Creation -----

PFPresenterFeatureController& PFPresenterFeatureController::instance() {
  std::call_once(s_instanceOnce, [] {
    s_allowToCreateInstance = true;
    // The flag must drop again even when the creation throws (no platform installed), or the guard
    // in initOnce would be open for good.
    struct Reset {
      ~Reset() { s_allowToCreateInstance = false; }
    } reset;
    // Kept for the whole process and never destroyed: it may be reached while the program exits,
    // after the platform it was made on has gone.
    s_instance = initOnce().release();
  });
  return *s_instance;
}

std::unique_ptr<PFPresenterFeatureController> PFPresenterFeatureController::initOnce() {
  if (!s_allowToCreateInstance) {
    throw std::logic_error(kImproperCreationMessage);
  }
  return std::unique_ptr<PFPresenterFeatureController>(new PFPresenterFeatureController());
}

PFPresenterFeatureController::PFPresenterFeatureController()
    : featureFreezeEnabled_{{"Highlight", true}, {"Magnifier", true}, {"Circle", true}} {
  // Every effect view makes its own GL context with its own swap interval, so nothing is set up for
  // GL here.
  attachToPlatform();
}

PFPresenterFeatureController::~PFPresenterFeatureController() {
  // Only the screens object installed now can be told; one that has gone took the observer with it.
  if (observedScreens_ != nullptr && platform::services().screens == observedScreens_) {
    observedScreens_->removeChangeObserver(screensObserver_);
  }
}

void PFPresenterFeatureController::attachToPlatform() {
  platform::Screens& screens = platform::screens();
  const uint64_t generation = ++attachGeneration_;
  // An observer left behind by an earlier attachment (tests re-attach) stays inert.
  screensObserver_ = screens.addChangeObserver([this, generation] {
    if (generation == attachGeneration_) screenConfigurationDidChange();
  });
  observedScreens_ = &screens;
  window_ = std::make_unique<PFOverlayWindow>();
  overlayPool_ = std::make_unique<PFOverlayPool>();
  assignFeatureScreen();
}

void PFPresenterFeatureController::assignFeatureScreen() { window_->setFrame(frameOf(featureScreen()), false); }

// ----- Starting -----

void PFPresenterFeatureController::startVignetteWithCursorVisible(bool cursorVisible, double size,
                                                                  const UiSettings* uiSettings) {
  if (vignetteController_) {
    frozenFeature_ = false;
    return;
  }
  updateSettings(uiSettings);
  prepareFeatureStart(cursorVisible);
  lastActivityDate_ = platform::clock().monotonic();
  vignettePercentage_ = size;
  vignetteController_ = std::make_unique<PFVignetteControllerGL>(vignettePercentage_, highlightPosition_,
                                                                 kVignetteColor, animationProgress(),
                                                                 overlayPool_.get());
  vignetteController_->fadeIn();
}

void PFPresenterFeatureController::startCircleWithCursorVisible(bool cursorVisible, double size,
                                                                const UiSettings* uiSettings) {
  if (circleController_) {
    frozenFeature_ = false;
    return;
  }
  updateSettings(uiSettings);
  prepareFeatureStart(cursorVisible);
  lastActivityDate_ = platform::clock().monotonic();
  circlePercentage_ = size;
  // With the cursor shown the pointer itself marks the centre: no dot.
  circleController_ = std::make_unique<PFCircleControllerGL>(
      circlePercentage_, highlightPosition_, cursorVisible ? 0.0 : circleDotDiameter(), circleFill(), kWhiteColor,
      animationProgress(), overlayPool_.get());
  circleController_->fadeIn();
}

void PFPresenterFeatureController::startMagnifierWithCursorVisible(bool cursorVisible, double size,
                                                                   const UiSettings* uiSettings) {
  if (magnifierController_) {
    frozenFeature_ = false;
    return;
  }
  updateSettings(uiSettings);
  // The effect it replaces is interrupted here, before the screens are captured.
  prepareFeatureStart(cursorVisible);
  lastActivityDate_ = platform::clock().monotonic();
  magnifierPercentage_ = size;
  magnifierController_ = std::make_unique<PFMagnifierControllerGL>(magnifierPercentage_, highlightPosition_,
                                                                   kWhiteColor, animationProgress(),
                                                                   overlayPool_.get());
  magnifierController_->fadeIn();
}

void PFPresenterFeatureController::prepareFeatureStart(bool cursorVisible) {
  interruptCurrentAnimation();
  isCursorOn_ = cursorVisible;
  screens_ = platform::screens().screens();
  currentScreenIndex_ = screenContainingPoint(featureStartPosition(cursorVisible), *screens_);
  adjustStartPosition(cursorVisible);
}

CGPoint PFPresenterFeatureController::featureStartPosition(bool cursorVisible) const {
  if (!lastActivityDate_ || (cursorVisible && !recenteredPointer_)) {
    return platform::screens().pointerLocation();
  }
  return highlightPosition_;
}

void PFPresenterFeatureController::adjustStartPosition(bool cursorVisible) {
  const ScreenList& list = screens_ ? *screens_ : kNoScreens;
  // A position left on a screen that has gone is brought to the nearest point of the remaining ones.
  if (screenContainingPoint(highlightPosition_, list) == -1) {
    highlightPosition_ = findPointOnTheEdgeOfScreen(highlightPosition_, list);
  }
  highlightPosition_ = featureStartPosition(cursorVisible);
  obtainCurrentScreenIndex();
  recenteredPointer_ = false;
}

bool PFPresenterFeatureController::obtainCurrentScreenIndex() {
  const int64_t index = screenContainingPoint(highlightPosition_, screens_ ? *screens_ : kNoScreens);
  if (index == -1 || index == currentScreenIndex_) return false;
  currentScreenIndex_ = index;
  return true;
}

void PFPresenterFeatureController::interruptCurrentAnimation() {
  if (vignetteController_) {
    interruptAndClear(vignetteController_);
  } else if (!magnifierController_ && !focusController_ && !circleController_ && !stoppingVignette_.controller &&
             !stoppingMagnifier_.controller && !stoppingFocus_.controller && !stoppingCircle_.controller) {
    return;
  }
  interruptAndClear(stoppingVignette_.controller);
  interruptAndClear(magnifierController_);
  interruptAndClear(stoppingMagnifier_.controller);
  interruptAndClear(focusController_);
  interruptAndClear(stoppingFocus_.controller);
  interruptAndClear(circleController_);
  interruptAndClear(stoppingCircle_.controller);
  // The interruptions end on the main loop, which this very call holds up; the wait gives the
  // windows that were just emptied a moment before the next effect appears.
  if (animationInProgress()) {
    platform::mainQueue().sleep(kInterruptWaitSeconds);
  }
}

// ----- Stopping -----

void PFPresenterFeatureController::stopCurrentFeature() {
  dropDeferredRead();
  frozenFeature_ = false;
  isCursorOn_ = false;
  window_->setIgnoresMouseEvents(true);
  fadeOutIntoSlot(focusController_, stoppingFocus_);
  fadeOutIntoSlot(magnifierController_, stoppingMagnifier_);
  fadeOutIntoSlot(vignetteController_, stoppingVignette_);
  fadeOutIntoSlot(circleController_, stoppingCircle_);
  noHighlightController_.reset();
  screens_.reset();
}

void PFPresenterFeatureController::dropDeferredRead() {
  deferredRead_ = nullptr;
  moveWantedAt_.reset();
  if (deferredReadTimer_ != 0) platform::mainQueue().cancelTimer(deferredReadTimer_);
  deferredReadTimer_ = 0;
}

template <typename Controller>
void PFPresenterFeatureController::fadeOutIntoSlot(std::unique_ptr<Controller>& shown,
                                                   StoppingSlot<Controller>& slot) {
  if (!shown) return;
  // Its fade-out's completion releases it from the slot, unless a newer controller has taken the
  // slot since (the serial tells).
  slot.controller = std::move(shown);
  slot.serial = ++lastStoppingSerial_;
  const uint64_t serial = slot.serial;
  slot.controller->fadeOut([&slot, serial] { releaseFadedOut(slot, serial); });
}

template <typename Controller>
void PFPresenterFeatureController::releaseFadedOut(StoppingSlot<Controller>& slot, uint64_t serial) {
  // This runs inside the controller's own fade completion. The animation machinery keeps only the
  // completion itself, never the controller or its windows, so the controller may go right here.
  if (slot.controller && slot.serial == serial) slot.controller.reset();
}

// ----- Moving and resizing -----

void PFPresenterFeatureController::onRawX(int32_t x, int32_t y) {
  if (!screens_) return;
  CGPoint p{highlightPosition_.x + x, highlightPosition_.y - y};
  if (screenContainingPoint(p, *screens_) == -1) {
    p = findPointOnTheEdgeOfScreen(p, *screens_);
  }
  highlightPosition_ = p;
  // A screen change still pending in the queued draw must not be forgotten by a later move that
  // stays on the new screen.
  const bool movedToAnotherScreen = obtainCurrentScreenIndex();
  toRecalcSize_ = toRecalcSize_ || movedToAnotherScreen;
  queueDraw();
}

void PFPresenterFeatureController::setDiameter(double diameter) {
  vignettePercentage_ = diameter;
  circlePercentage_ = diameter;
  magnifierPercentage_ = diameter;
  // A draw already queued for a move must carry the new size too, or it would reach the screen
  // only with some later resize.
  toRecalcSize_ = true;
  queueDraw();
}

bool PFPresenterFeatureController::deferMove(std::function<void()> read) {
  if (!screens_) return false;
  const double now = platform::clock().monotonic();
  // A draw still queued takes the last reading: one more now would be a second reading for one frame.
  const bool drawQueued = !drawingIsPerformed_;
  if (!moveWantedAt_) moveWantedAt_ = now;
  if (!drawQueued && now >= frameDue_ && !deferredRead_) return false;
  deferredRead_ = std::move(read);
  // Otherwise the queued draw arms the reading once it has set when the next frame is due.
  if (!drawQueued) armDeferredRead(now);
  return true;
}

void PFPresenterFeatureController::armDeferredRead(double now) {
  if (deferredReadTimer_ != 0 || !deferredRead_) return;
  deferredReadTimer_ = platform::mainQueue().addTimer(std::max(0.0, frameDue_ - now), false, [this] {
    deferredReadTimer_ = 0;
    // The reading moves the highlight, which queues the draw.
    std::function<void()> due = std::move(deferredRead_);
    deferredRead_ = nullptr;
    if (due) due();
  });
}

void PFPresenterFeatureController::queueDraw() {
  if (!drawingIsPerformed_) return;  // the queued draw will use the newest position and size
  drawingIsPerformed_ = false;
  platform::mainQueue().post([this] {
    doDrawOperation(toRecalcSize_);
    toRecalcSize_ = false;
  });
}

void PFPresenterFeatureController::doDrawOperation(bool resize) {
  const CGPoint position = highlightPosition_;
  if (vignetteController_) {
    if (resize) {
      vignetteController_->moveVignetteAt(position, currentVignettePercentage());
    } else {
      vignetteController_->moveFeatureAt(position);
    }
  }
  if (magnifierController_) {
    if (resize) {
      magnifierController_->moveMagnifierAt(position, currentMagnifierPercentage());
    } else {
      magnifierController_->moveFeatureAt(position);
    }
  }
  if (noHighlightController_) {
    noHighlightController_->setNewPosition(position);
  }
  // The circle has no move-only path: every draw is a move and a resize.
  if (circleController_) {
    circleController_->moveCircleAt(position, currentCirclePercentage(), isCursorOn_ ? 0.0 : circleDotDiameter(),
                                    circleFill());
  }
  drawingIsPerformed_ = true;
  // The next deadline is this one's plus an interval while moves keep coming. A frame that ran late (the
  // main thread, or the moves on their way to it, held up) keeps its place on the grid, so the frames
  // after it come sooner, at most twice as fast, until they are back on time: the average rate stays
  // the refresh rate. After a pause (no move for kMaxCatchUp) the grid starts again from now. A draw
  // without a move (a resize) takes the next place on the grid.
  const double now = platform::clock().monotonic();
  const double interval = frameInterval();
  const double wanted = moveWantedAt_.value_or(now);
  moveWantedAt_.reset();
  const bool onGrid = gridDue_ > 0 && wanted - gridDue_ < kMaxCatchUp && now - gridDue_ < kMaxCatchUp;
  gridDue_ = (onGrid ? gridDue_ : now) + interval;
  frameDue_ = std::max(gridDue_, now + interval / 2);
  armDeferredRead(now);
}

double PFPresenterFeatureController::frameInterval() const {
  if (screens_ && currentScreenIndex_ >= 0 && static_cast<size_t>(currentScreenIndex_) < screens_->size()) {
    const auto& screen = (*screens_)[static_cast<size_t>(currentScreenIndex_)];
    // Rates below 20 Hz are no display's: a mode with odd timings, better ignored.
    if (screen && screen->refreshRate >= 20) return 1.0 / screen->refreshRate;
  }
  return kFrameInterval;
}

// ----- Screen changes -----

void PFPresenterFeatureController::screenConfigurationDidChange() {
  // The effect's windows cover the screens of its start; it vanishes without a fade. Only the first
  // effect found goes. When that was the shown effect, whoever started it is told: otherwise the gesture
  // machine would go on believing it shown, swallowing the wheel, and take the next middle click for a stop.
  const bool shown = vignetteController_ || magnifierController_ || focusController_ || circleController_;
  if (vignetteController_) {
    interruptAndClear(vignetteController_);
  } else if (magnifierController_) {
    interruptAndClear(magnifierController_);
  } else if (focusController_) {
    interruptAndClear(focusController_);
  } else if (circleController_) {
    interruptAndClear(circleController_);
  } else if (stoppingVignette_.controller) {
    interruptAndClear(stoppingVignette_.controller);
  } else if (stoppingMagnifier_.controller) {
    interruptAndClear(stoppingMagnifier_.controller);
  } else if (stoppingFocus_.controller) {
    interruptAndClear(stoppingFocus_.controller);
  } else if (stoppingCircle_.controller) {
    interruptAndClear(stoppingCircle_.controller);
  }
  // Kept windows are framed to the screens that were, with GL set up for them.
  overlayPool_->clear();
  if (shown && featureDropped_) {
    // A copy: the handler may replace itself.
    const std::function<void()> handler = featureDropped_;
    handler();
  }
}

// ----- Sizes -----

double PFPresenterFeatureController::smallerSideOfCurrentScreen() const {
  if (!screens_ || screens_->empty()) return 0;
  // A start position on no screen leaves the index at -1; the main screen stands in until a move
  // brings the highlight onto a screen.
  const int64_t index = currentScreenIndex_;
  const size_t at = index >= 0 && static_cast<size_t>(index) < screens_->size() ? static_cast<size_t>(index) : 0;
  const CGRect frame = frameOf((*screens_)[at]);
  return std::min(frame.size.width, frame.size.height);
}

double PFPresenterFeatureController::circleDotDiameter() const {
  return circle::kDotPercentOfSmallerSide * smallerSideOfCurrentScreen() / 100;
}

double PFPresenterFeatureController::currentCircleSize() const {
  return smallerSideOfCurrentScreen() * circle::kSizePercentOfSmallerSide / 100;
}

bool PFPresenterFeatureController::circleFill() const {
  return smallerSideOfCurrentScreen() * circle::kFillFractionOfSmallerSide > currentCircleSize();
}

double PFPresenterFeatureController::currentVignetteSize() const {
  return smallerSideOfCurrentScreen() * vignettePercentage_ / 100;
}

double PFPresenterFeatureController::currentMagnifierSize() const {
  return smallerSideOfCurrentScreen() * magnifierPercentage_ / 100;
}

std::shared_ptr<const platform::Screen> PFPresenterFeatureController::featureScreen() const {
  const ScreenList list = platform::screens().screens();
  return list.empty() ? nullptr : list.front();
}

// ----- Kept on the interface -----

void PFPresenterFeatureController::startNoHighlighting() {
  prepareFeatureStart(true);
  noHighlightController_ = std::make_unique<PFNoHighlightController>();
}

bool PFPresenterFeatureController::freezeHighlight(bool freeze) {
  if (!freeze) stopCurrentFeature();
  return false;
}

void PFPresenterFeatureController::recenterHighlight() {
  highlightPosition_ = centerOfScreenWhereMouseCursorIs();
  obtainCurrentScreenIndex();
  recenteredPointer_ = true;
}

void PFPresenterFeatureController::resetPerformanceMeasurements() {
  performanceFrameCount_ = 0;
  performanceFrameDuration_ = 0;
  useFastAlgorithm_ = false;
}

CGPoint PFPresenterFeatureController::centerOfFeatureScreen() const { return centerOf(frameOf(featureScreen())); }

CGPoint PFPresenterFeatureController::centerOfScreenWhereMouseCursorIs() const {
  return centerOf(frameOf(screenUnderPointer()));
}

// ----- Tests -----

void PFPresenterFeatureController::resetForTesting() {
  if (s_instance == nullptr) {
    instance();  // made just now, on the platform installed now
    return;
  }
  PFPresenterFeatureController& c = *s_instance;
  // What the coordinator holds may come from a platform that has already gone, whose windows must not
  // be touched again: it is parked for the rest of the process instead of destroyed.
  static auto* parked = new std::vector<std::shared_ptr<void>>();
  auto park = [](auto& owner) {
    if (owner) parked->push_back(std::shared_ptr<void>(std::move(owner)));
  };
  park(c.focusController_);
  park(c.vignetteController_);
  park(c.circleController_);
  park(c.magnifierController_);
  park(c.noHighlightController_);
  park(c.stoppingFocus_.controller);
  park(c.stoppingVignette_.controller);
  park(c.stoppingCircle_.controller);
  park(c.stoppingMagnifier_.controller);
  park(c.window_);
  park(c.overlayPool_);
  // The serial counter goes on, so completions of earlier fades never match a new slot.

  // A timer of the earlier platform's queue has gone with it.
  c.deferredReadTimer_ = 0;
  c.deferredRead_ = nullptr;
  c.frameDue_ = 0;
  c.gridDue_ = 0;
  c.moveWantedAt_.reset();
  c.highlightPosition_ = {};
  c.lastActivityDate_.reset();
  c.screens_.reset();
  c.drawingIsPerformed_ = true;
  c.currentScreenIndex_ = -1;
  c.toRecalcSize_ = false;
  c.isCursorOn_ = false;
  c.vignettePercentage_ = 0;
  c.circlePercentage_ = 0;
  c.magnifierPercentage_ = 0;
  c.recenteredPointer_ = false;
  c.animationInProgress_ = false;
  c.frozenFeature_ = false;
  c.featureFreezeEnabled_ = {{"Highlight", true}, {"Magnifier", true}, {"Circle", true}};
  c.resetPerformanceMeasurements();
  c.attachToPlatform();
}
