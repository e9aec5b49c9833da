#pragma once
// The effect coordinator: owns the one effect that is shown, keeps the highlight position and the
// effect sizes, and turns the gesture machine's commands into calls on the effect controller (create
// and fade in, move, resize, fade out, interrupt). It also keeps effects that are still fading out, so
// that a new start can cut them short, and drops the shown effect when the screens change.
//
// A process-wide singleton reached only through instance(); everything runs on the main thread.
// Positions are desktop coordinates; effect sizes are percentages that the effects turn into sizes on
// the screen.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/Overlay.h"
#include "platform/Screen.h"
#include "platform/Screens.h"
#include "platform/Types.h"

class PFFeatureControllerGL;
class PFVignetteControllerGL;
class PFCircleControllerGL;
class PFMagnifierControllerGL;
class PFNoHighlightController;
class PFOverlayWindow;
class PFOverlayPool;

// The settings handed to a start. Nothing reads them yet (updateSettings does nothing).
struct UiSettings {};

class PFPresenterFeatureController {
 public:
  // The cover colour of the vignette, and the colour of the circle and the magnifier.
  static constexpr platform::Color kVignetteColor{0.9, 0.9, 0.9, 0.6};
  static constexpr platform::Color kWhiteColor{1, 1, 1, 1};
  // How long a start waits when the effects it cut short are still animating.
  static constexpr double kInterruptWaitSeconds = 0.4;
  static constexpr const char* kImproperCreationMessage =
      "Improper use of DozezizirAzivurav class. Use [PZDozezizirAzivurav instance] instead";

  // The one coordinator; made on first use. Needs an installed platform.
  static PFPresenterFeatureController& instance();

  // The creation step that instance() runs. Called from anywhere else it throws std::logic_error
  // with kImproperCreationMessage: the coordinator is a singleton.
  static std::unique_ptr<PFPresenterFeatureController> initOnce();

  ~PFPresenterFeatureController();
  PFPresenterFeatureController(const PFPresenterFeatureController&) = delete;
  PFPresenterFeatureController& operator=(const PFPresenterFeatureController&) = delete;

  // Commands of the gesture machine.
  void startVignetteWithCursorVisible(bool cursorVisible, double size, const UiSettings* uiSettings);
  void startCircleWithCursorVisible(bool cursorVisible, double size, const UiSettings* uiSettings);
  void startMagnifierWithCursorVisible(bool cursorVisible, double size, const UiSettings* uiSettings);
  void stopCurrentFeature();
  // Pointer deltas, y downwards.
  void setX(int32_t x, int32_t y) { onRawX(x, y); }
  void onRawX(int32_t x, int32_t y);
  void setDiameter(double diameter);
  // The shown effect's frames follow the display: a move that would come sooner than a display interval
  // after the last draw is put off. Returns true when `read` (the pointer reading of a motion) is kept, to
  // run once when the next frame is due (a later call replaces it); false when a move may come now.
  bool deferMove(std::function<void()> read);
  // Frames of moves keep to the refresh rate of the monitor that holds the highlight, on a fixed grid of
  // deadlines: each frame's deadline is the last one's plus an interval, so the frames come at the
  // refresh rate on average however late each one runs. After a pause of the moves the grid starts again
  // from the next move.
  // The interval where the monitor's refresh rate is unknown (a virtual server's modes carry none).
  static constexpr double kFrameInterval = 1.0 / 60.0;
  // Frames held up by at most this long are made up for; after a longer hold-up, or a pause of the moves
  // as long, the grid starts afresh.
  static constexpr double kMaxCatchUp = 0.1;
  // The interval frames keep to now: the highlight's monitor's, else kFrameInterval.
  double frameInterval() const;

  // Set by the effect controllers while a fade or an interruption runs.
  bool animationInProgress() const { return animationInProgress_.load(); }
  void setAnimationInProgress(bool inProgress) { animationInProgress_.store(inProgress); }
  // What the coordinator hands to every effect it creates, so that the effect's fades and interruptions
  // set the flag above without the effect knowing the coordinator.
  std::function<void(bool inProgress)> animationProgress() {
    return [this](bool inProgress) { setAnimationInProgress(inProgress); };
  }

  CGPoint highlightLocation() const { return highlightPosition_; }
  void setHighlightLocation(CGPoint location) { highlightPosition_ = location; }
  double currentVignettePercentage() const { return vignettePercentage_; }
  double currentCirclePercentage() const { return circlePercentage_; }
  double currentMagnifierPercentage() const { return magnifierPercentage_; }

  // Size rules in points, from the smaller side of the screen that holds the highlight.
  double circleDotDiameter() const;
  double currentCircleSize() const;
  bool circleFill() const;
  double currentVignetteSize() const;
  double currentMagnifierSize() const;

  // The primary screen of the moment; empty when there is none.
  std::shared_ptr<const platform::Screen> featureScreen() const;
  std::map<std::string, bool>& featureFreezeEnabled() { return featureFreezeEnabled_; }
  const std::map<std::string, bool>& featureFreezeEnabled() const { return featureFreezeEnabled_; }
  bool frozenFeature() const { return frozenFeature_; }

  PFVignetteControllerGL* vignetteController() const { return vignetteController_.get(); }
  PFCircleControllerGL* circleController() const { return circleController_.get(); }
  PFMagnifierControllerGL* magnifierController() const { return magnifierController_.get(); }
  PFFeatureControllerGL* focusController() const { return focusController_.get(); }
  PFNoHighlightController* noHighlightController() const { return noHighlightController_.get(); }
  PFVignetteControllerGL* stoppingVignetteController() const { return stoppingVignette_.controller.get(); }
  PFCircleControllerGL* stoppingCircleController() const { return stoppingCircle_.controller.get(); }
  PFMagnifierControllerGL* stoppingMagnifierController() const { return stoppingMagnifier_.controller.get(); }
  PFFeatureControllerGL* stoppingFocusController() const { return stoppingFocus_.controller.get(); }

  // Read-only views of the running state.
  const std::optional<ScreenList>& screens() const { return screens_; }
  int64_t currentScreenIndex() const { return currentScreenIndex_; }
  bool isCursorOn() const { return isCursorOn_; }
  bool recenteredPointer() const { return recenteredPointer_; }
  // Monotonic seconds of the last start; empty before the first.
  std::optional<double> lastActivityDate() const { return lastActivityDate_; }
  // Framed to the primary screen, never shown.
  PFOverlayWindow* window() const { return window_.get(); }
  // The hidden windows kept for the next starts.
  const PFOverlayPool& overlayPool() const { return *overlayPool_; }

  // The steps of a start, and the draw, as the commands run them.
  void interruptCurrentAnimation();
  void prepareFeatureStart(bool cursorVisible);
  CGPoint featureStartPosition(bool cursorVisible) const;
  void adjustStartPosition(bool cursorVisible);
  // True when the highlight has moved onto another screen.
  bool obtainCurrentScreenIndex();
  void doDrawOperation(bool resize);
  void screenConfigurationDidChange();
  // Called on the main thread when a screen change took the shown effect away (not a stop asked for).
  // One handler; an empty one removes it.
  void setFeatureDroppedHandler(std::function<void()> handler) { featureDropped_ = std::move(handler); }

  // Kept on the interface; nothing in the program calls them.
  void startNoHighlighting();
  void startFocusScreen() {}
  void updateSettings(const UiSettings* /*uiSettings*/) {}
  void usedDefaultsWereChanged() {}
  // With false it stops the shown effect; the answer is always false.
  bool freezeHighlight(bool freeze);
  void recenterHighlight();
  bool isFocusScreenActive() const { return focusController_ != nullptr; }
  void resetPerformanceMeasurements();
  CGPoint centerOfFeatureScreen() const;
  CGPoint centerOfScreenWhereMouseCursorIs() const;
  std::shared_ptr<const platform::Screen> privateScreen() const { return nullptr; }

  // Tests only. The coordinator outlives every test platform of a test process, so a test brings it
  // back to the state right after creation: the effects, the no-highlight controller and the
  // never-shown window it holds are set aside without being touched (their platform may have gone),
  // the state returns to its first values, and the screen-change observer and a new window are made
  // on the platform installed now. Call it after installing a platform, before any other use.
  static void resetForTesting();

 private:
  PFPresenterFeatureController();

  // An effect fading out. The serial tells a fade-out's completion whether the slot still holds the
  // controller it was started for: an interrupted fade-out's completion may run after a newer
  // controller has taken the slot, and must leave that one alone.
  template <typename Controller>
  struct StoppingSlot {
    std::unique_ptr<Controller> controller;
    uint64_t serial = 0;
  };

  // The screen-change observer and the never-shown window, on the platform installed now.
  void attachToPlatform();
  void assignFeatureScreen();
  void queueDraw();
  void dropDeferredRead();
  void armDeferredRead(double now);
  template <typename Controller>
  void fadeOutIntoSlot(std::unique_ptr<Controller>& shown, StoppingSlot<Controller>& slot);
  template <typename Controller>
  static void releaseFadedOut(StoppingSlot<Controller>& slot, uint64_t serial);
  // The smaller side of the screen that holds the highlight; 0 when there is none.
  double smallerSideOfCurrentScreen() const;

  CGPoint highlightPosition_{};
  std::optional<double> lastActivityDate_;
  std::optional<ScreenList> screens_;
  bool drawingIsPerformed_ = true;
  int64_t currentScreenIndex_ = -1;
  bool toRecalcSize_ = false;
  bool isCursorOn_ = false;
  double vignettePercentage_ = 0;
  double circlePercentage_ = 0;
  double magnifierPercentage_ = 0;
  bool recenteredPointer_ = false;
  std::atomic<bool> animationInProgress_{false};
  bool frozenFeature_ = false;
  std::map<std::string, bool> featureFreezeEnabled_;
  std::unique_ptr<PFOverlayWindow> window_;
  // The effects' windows, hidden between their starts with their GL ready; emptied when the screens change.
  std::unique_ptr<PFOverlayPool> overlayPool_;
  // The focus screen is not part of this program: its two slots stay empty.
  std::unique_ptr<PFFeatureControllerGL> focusController_;
  std::unique_ptr<PFVignetteControllerGL> vignetteController_;
  std::unique_ptr<PFCircleControllerGL> circleController_;
  std::unique_ptr<PFMagnifierControllerGL> magnifierController_;
  std::unique_ptr<PFNoHighlightController> noHighlightController_;
  StoppingSlot<PFFeatureControllerGL> stoppingFocus_;
  StoppingSlot<PFVignetteControllerGL> stoppingVignette_;
  StoppingSlot<PFCircleControllerGL> stoppingCircle_;
  StoppingSlot<PFMagnifierControllerGL> stoppingMagnifier_;
  uint64_t lastStoppingSerial_ = 0;
  // When the next draw of a move is due (monotonic seconds), and the pointer reading waiting for it.
  double frameDue_ = 0;
  // The deadline on the grid of frames (see kMaxCatchUp); frameDue_ lags it while frames make up for a
  // hold-up.
  double gridDue_ = 0;
  // When the first move the next draw shows came (monotonic seconds); empty when none is waiting.
  std::optional<double> moveWantedAt_;
  std::function<void()> deferredRead_;
  uint64_t deferredReadTimer_ = 0;

  // Counters of the drawing speed; nothing reads them.
  uint64_t performanceFrameCount_ = 0;
  double performanceFrameDuration_ = 0;
  bool useFastAlgorithm_ = false;

  std::function<void()> featureDropped_;
  platform::Screens* observedScreens_ = nullptr;
  platform::Screens::ObserverId screensObserver_ = 0;
  uint64_t attachGeneration_ = 0;
};
