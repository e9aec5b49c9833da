#pragma once
// The gesture state machine. As the input listener's delegate it turns middle-button releases, wheel
// steps, the Escape key and pointer motion into commands for the effect coordinator (start, stop,
// resize, move), keeps the effect that is shown and the effect size in percent of the screen height, and
// reports starts, stops and resizes to analytics. A process-wide singleton; all gesture work runs on the
// main thread, under the object's own recursive lock.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

#include "input/HighlightTypes.h"
#include "input/InputListener.h"

struct UiSettings;

namespace gestures {

// Effect size in percent of the screen height.
inline constexpr float kDefaultDiameter = 20.0f;
inline constexpr float kMinDiameter = 10.0f;
inline constexpr float kMaxDiameter = 50.0f;
inline constexpr float kWheelStep = 2.0f;
// A resize is reported once the size has stayed unchanged for longer than this, at the next motion.
inline constexpr double kResizeReportDelaySeconds = 2.0;
inline constexpr uint16_t kEscapeKeyCode = platform::kVirtualKeyEscape;
inline constexpr std::string_view kPendingResizeLine = "Pending resize event found";
inline constexpr std::string_view kResizeThresholdLine = "Threshold reached, sending analytics event";

}  // namespace gestures

class HighlightManager final : public InputListenerDelegate {
 public:
  // What the manager asks of the effect coordinator. Production wires it to the coordinator's instance.
  class Effects {
   public:
    virtual ~Effects() = default;
    virtual void startVignetteWithCursorVisible(bool cursorVisible, double size, const UiSettings* uiSettings) = 0;
    virtual void startCircleWithCursorVisible(bool cursorVisible, double size, const UiSettings* uiSettings) = 0;
    virtual void startMagnifierWithCursorVisible(bool cursorVisible, double size, const UiSettings* uiSettings) = 0;
    virtual void stopCurrentFeature() = 0;
    virtual void setX(int32_t x, int32_t y) = 0;
    virtual void setDiameter(double diameter) = 0;
    // `dropped` runs when the coordinator takes the shown effect away by itself (the screens changed);
    // empty to stop being told.
    virtual void setFeatureDroppedHandler(std::function<void()> /*dropped*/) {}
    // Asked at each motion while an effect is shown: true when a move now would come before the
    // effect's next frame is due. The effect then keeps `read` (a later call replaces it) and runs it
    // once when the frame is due, so the pointer is read once a frame however fast it moves; false to
    // have the pointer read now.
    virtual bool deferMove(std::function<void()> /*read*/) { return false; }
    // False where the system gives no still pictures of the screen: the magnifier then cannot be shown.
    virtual bool magnifierAvailable() const { return true; }
  };

  // The effect records of the analytics manager. Production wires it to its getInstance.
  class Analytics {
   public:
    virtual ~Analytics() = default;
    virtual void addEffectStartedEvent(int32_t size) = 0;
    virtual void addEffectStoppedEvent(int8_t reason) = 0;
    virtual void addEffectResizedEvent(int32_t size) = 0;
  };

  // The settings window, which a vignette start hides. The application shell owns it.
  class MainWindow {
   public:
    virtual ~MainWindow() = default;
    virtual void orderOut() = 0;
  };

  struct Seams {
    Effects* effects = nullptr;
    Analytics* analytics = nullptr;
    InputListener* listener = nullptr;
  };

  // The program's manager, made on first use on the main thread. The application shell defines it, with
  // the production seams: the coordinator's instance, the analytics manager and the listener's getInstance.
  static HighlightManager& getInstance();

  // Tests and benchmarks make managers of their own.
  explicit HighlightManager(Seams seams);
  ~HighlightManager() override;
  HighlightManager(const HighlightManager&) = delete;
  HighlightManager& operator=(const HighlightManager&) = delete;

  // ---- Called by the application shell, main thread ----

  // Becomes the listener's delegate and starts it, once; registered stays set when the listener could
  // not start, so a second initialize does not try again.
  void initialize();
  void uninitialize();
  // Height of the main screen in points, to flip y; 0 leaves y as it is.
  void setScreenHeight(int32_t screenHeight) { screenHeight_ = screenHeight; }
  void setMainWindow(std::shared_ptr<MainWindow> mainWindow) { mainWindow_ = std::move(mainWindow); }

  // ---- InputListenerDelegate ----

  void onMiddleButtonDown() override {}
  void onMiddleButtonUp() override;
  void onMouseMoved() override;
  void onScrollWheel(double deltaY) override;
  void onKeyDown(uint16_t /*keyCode*/) override {}
  void onKeyUp(uint16_t keyCode) override;
  // Any thread: true while no effect is shown.
  bool shouldForwardScrollWheel() override { return effect_.load(std::memory_order_relaxed) == HighlightEffectNone; }
  // Any thread: motion matters only while an effect is shown (a start reads the pointer itself).
  bool wantsMouseMoved() override { return effect_.load(std::memory_order_relaxed) != HighlightEffectNone; }

  // ---- Commands, each callable on its own ----

  void startVignette();
  void startCircle();
  void startMagnifier();
  // byUser records the stop; an internal restart to apply a new size does not.
  void stopFeature(HighlightStopReason reason, bool byUser);
  // Pointer position in flipped coordinates (y downwards from the top of the main screen).
  void setCursorX(int32_t x, int32_t y);
  void setWheelDelta(int32_t delta);
  // The coordinator took the shown effect away by itself: no effect is shown any more, so the wheel
  // reaches the applications again and the next middle click starts the veil. Recorded once as a stop
  // with HighlightStopReasonScreenChange.
  void effectWasDropped();

  // ---- Commands from outside the program (main thread), each as the mouse would give it ----

  // What a middle-button release does now.
  void toggle();
  // Starts `kind` unless it is shown; the pointer is read as for a middle click.
  void show(HighlightEffect kind);
  // Ends whatever is shown, recorded as the user's stop.
  void hide();
  // One wheel step (direction > 0 grows). Also while nothing is shown: the next start uses the size.
  void step(int direction);
  // A size from kMinDiameter to kMaxDiameter, applied as a wheel step would apply it.
  void resize(float diameter);

  // ---- State ----

  HighlightEffect effect() const { return static_cast<HighlightEffect>(effect_.load()); }
  float diameter() const { return diameter_; }
  int32_t screenHeight() const { return screenHeight_; }
  bool registered() const { return registered_; }
  int32_t lastX() const { return lastX_; }
  int32_t lastY() const { return lastY_; }
  bool hasPosition() const { return havePosition_; }
  int32_t lastResize() const { return lastResize_; }
  int64_t lastResizeTime() const { return lastResizeTime_; }

 private:
  template <typename Start>
  void startEffect(HighlightEffect kind, Start start);
  void passPointerPosition();
  void forgetPosition();
  void setEffect(HighlightEffect kind);
  void applyDiameter(float next);
  // Reads the pointer for a motion, or leaves the reading to the effect's next frame.
  void moveOrDefer();
  void dropDeferredMove();

  Seams seams_;
  std::recursive_mutex lock_;
  int32_t screenHeight_ = 0;
  std::shared_ptr<MainWindow> mainWindow_;
  bool registered_ = false;
  // The one value the helper thread reads (shouldForwardScrollWheel).
  std::atomic<int32_t> effect_{HighlightEffectNone};
  // The last position passed on, valid while havePosition_ is set (-1 otherwise, as before a start).
  bool havePosition_ = false;
  int32_t lastX_ = -1;
  int32_t lastY_ = -1;
  float diameter_ = gestures::kDefaultDiameter;
  int32_t lastResize_ = 0;
  int64_t lastResizeTime_ = 0;
  // A pointer reading left to the effect's next frame; its number tells a reading of an effect shown
  // since then (a stop or start in between drops it). The token tells it whether this manager still lives.
  bool moveDeferred_ = false;
  uint64_t deferredSerial_ = 0;
  // The log says once that the magnifier falls back to the circle.
  bool reportedNoMagnifier_ = false;
  std::shared_ptr<HighlightManager*> alive_ = std::make_shared<HighlightManager*>(this);
};
