// The gesture state machine on the headless platform, with recorders in place of the coordinator and
// analytics: what each gesture does in each state, the wheel's steps and bounds, the delayed resize
// report, and the life cycle with the listener.
#include "input/HighlightManager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "highlight/PFPresenterFeatureController.h"
#include "platform/headless/HeadlessPlatform.h"
#include "platform/headless/ScriptedInputSource.h"
#include "platform/headless/ScriptedScreenCapture.h"
#include "shell/Seams.h"

using platform::headless::HeadlessPlatform;
using platform::headless::ScriptedInputSource;
using platform::headless::ScriptedScreenCapture;

namespace {

using Calls = std::vector<std::string>;

class RecordingEffects final : public HighlightManager::Effects {
 public:
  void startVignetteWithCursorVisible(bool cursorVisible, double size, const UiSettings* settings) override {
    record("vignette", cursorVisible, size, settings);
  }
  void startCircleWithCursorVisible(bool cursorVisible, double size, const UiSettings* settings) override {
    record("circle", cursorVisible, size, settings);
  }
  void startMagnifierWithCursorVisible(bool cursorVisible, double size, const UiSettings* settings) override {
    record("magnifier", cursorVisible, size, settings);
  }
  void stopCurrentFeature() override { calls.push_back("stop"); }
  void setX(int32_t x, int32_t y) override { calls.push_back("move " + std::to_string(x) + " " + std::to_string(y)); }
  void setDiameter(double diameter) override { calls.push_back("diameter " + std::to_string(int(diameter))); }
  // While `defer` is set, motion readings wait for the effect's next frame: the last one is held.
  bool deferMove(std::function<void()> read) override {
    if (!defer) return false;
    held = std::move(read);
    ++deferrals;
    return true;
  }
  bool magnifierAvailable() const override { return magnifier; }
  bool defer = false;
  bool magnifier = true;
  std::function<void()> held;
  int deferrals = 0;

  Calls calls;

 private:
  void record(const char* what, bool cursorVisible, double size, const UiSettings* settings) {
    // Every start shows the cursor and passes no settings; only the size varies.
    EXPECT_TRUE(cursorVisible);
    EXPECT_EQ(settings, nullptr);
    calls.push_back(std::string(what) + " " + std::to_string(int(size)));
  }
};

class RecordingAnalytics final : public HighlightManager::Analytics {
 public:
  void addEffectStartedEvent(int32_t size) override { records.push_back("started " + std::to_string(size)); }
  void addEffectStoppedEvent(int8_t reason) override { records.push_back("stopped " + std::to_string(reason)); }
  void addEffectResizedEvent(int32_t size) override { records.push_back("resized " + std::to_string(size)); }
  Calls records;
};

class RecordingWindow final : public HighlightManager::MainWindow {
 public:
  void orderOut() override { ++hidden; }
  int hidden = 0;
};

// Desktop coordinates, y upwards; with the screen height 1000 the manager sees (x, 1000 - y).
constexpr int32_t kScreenHeight = 1000;
const CGPoint kPointer{100, 200};

class HighlightManagerTest : public ::testing::Test {
 protected:
  HighlightManagerTest() {
    p.screens.setPointer(kPointer);
    manager.setScreenHeight(kScreenHeight);
  }

  // Shows `effect` (through its own command) with the motion baseline at kPointer, and forgets the
  // calls that took.
  void enter(HighlightEffect effect) {
    if (effect == HighlightEffectVignette) manager.startVignette();
    if (effect == HighlightEffectCircle) manager.startCircle();
    if (effect == HighlightEffectMagnifier) manager.startMagnifier();
    manager.onMouseMoved();
    effects.calls.clear();
    analytics.records.clear();
  }

  void moveTo(double x, double y) {
    p.screens.setPointer({x, y});
    manager.onMouseMoved();
  }

  HeadlessPlatform p;
  RecordingEffects effects;
  RecordingAnalytics analytics;
  ScriptedInputSource source;
  InputListener listener{&source};
  HighlightManager manager{{&effects, &analytics, &listener}};
};

enum class Gesture { MiddleRelease, WheelUp, Escape, OtherKey, Motion };

struct Row {
  HighlightEffect from;
  Gesture gesture;
  HighlightEffect to;
  Calls effects;
  Calls records;
};

std::string name(HighlightEffect e) {
  const char* names[] = {"none", "vignette", "circle", "magnifier"};
  return names[e];
}

std::string name(Gesture g) {
  const char* names[] = {"middle release", "wheel up", "Escape", "another key", "motion"};
  return names[static_cast<int>(g)];
}

TEST_F(HighlightManagerTest, EveryGestureInEveryState) {
  const Row rows[] = {
      {HighlightEffectNone, Gesture::MiddleRelease, HighlightEffectVignette, {"vignette 20"}, {"started 20"}},
      {HighlightEffectNone, Gesture::WheelUp, HighlightEffectNone, {}, {}},
      {HighlightEffectNone, Gesture::Escape, HighlightEffectNone, {}, {}},
      {HighlightEffectNone, Gesture::OtherKey, HighlightEffectNone, {}, {}},
      {HighlightEffectNone, Gesture::Motion, HighlightEffectNone, {}, {}},
      {HighlightEffectVignette, Gesture::MiddleRelease, HighlightEffectNone, {"stop"}, {"stopped 0"}},
      {HighlightEffectVignette, Gesture::WheelUp, HighlightEffectVignette, {"diameter 22"}, {}},
      {HighlightEffectVignette, Gesture::Escape, HighlightEffectNone, {"stop"}, {"stopped 1"}},
      {HighlightEffectVignette, Gesture::OtherKey, HighlightEffectVignette, {}, {}},
      {HighlightEffectVignette, Gesture::Motion, HighlightEffectVignette, {"move 10 -30"}, {}},
      // A switch to another effect is not a start; the motion baseline carries over.
      {HighlightEffectCircle, Gesture::MiddleRelease, HighlightEffectMagnifier, {"magnifier 20"}, {}},
      // Restarted at the new size: the internal stop is not recorded, the restart is a start.
      {HighlightEffectCircle, Gesture::WheelUp, HighlightEffectCircle, {"stop", "circle 22"}, {"started 22"}},
      {HighlightEffectCircle, Gesture::Escape, HighlightEffectNone, {"stop"}, {"stopped 1"}},
      {HighlightEffectCircle, Gesture::OtherKey, HighlightEffectCircle, {}, {}},
      {HighlightEffectCircle, Gesture::Motion, HighlightEffectCircle, {"move 10 -30"}, {}},
      {HighlightEffectMagnifier, Gesture::MiddleRelease, HighlightEffectNone, {"stop"}, {"stopped 0"}},
      {HighlightEffectMagnifier, Gesture::WheelUp, HighlightEffectMagnifier, {"stop", "magnifier 22"}, {"started 22"}},
      {HighlightEffectMagnifier, Gesture::Escape, HighlightEffectNone, {"stop"}, {"stopped 1"}},
      {HighlightEffectMagnifier, Gesture::OtherKey, HighlightEffectMagnifier, {}, {}},
      {HighlightEffectMagnifier, Gesture::Motion, HighlightEffectMagnifier, {"move 10 -30"}, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(name(row.from) + ", " + name(row.gesture));
    RecordingEffects rowEffects;
    RecordingAnalytics rowAnalytics;
    HighlightManager m({&rowEffects, &rowAnalytics, &listener});
    m.setScreenHeight(kScreenHeight);
    p.screens.setPointer(kPointer);
    if (row.from == HighlightEffectVignette) m.startVignette();
    if (row.from == HighlightEffectCircle) m.startCircle();
    if (row.from == HighlightEffectMagnifier) m.startMagnifier();
    m.onMouseMoved();
    rowEffects.calls.clear();
    rowAnalytics.records.clear();

    switch (row.gesture) {
      case Gesture::MiddleRelease:
        m.onMiddleButtonDown();  // the press does nothing by itself
        m.onMiddleButtonUp();
        break;
      case Gesture::WheelUp:
        m.onScrollWheel(1.0);
        break;
      case Gesture::Escape:
        m.onKeyDown(gestures::kEscapeKeyCode);
        m.onKeyUp(gestures::kEscapeKeyCode);
        break;
      case Gesture::OtherKey:
        m.onKeyUp(0);  // "a"
        m.onKeyUp(platform::kVirtualKeyOther + 9);
        break;
      case Gesture::Motion:
        // 10 right and 30 up in desktop terms: y downwards that is -30.
        p.screens.setPointer({kPointer.x + 10, kPointer.y + 30});
        m.onMouseMoved();
        break;
    }
    EXPECT_EQ(m.effect(), row.to);
    EXPECT_EQ(rowEffects.calls, row.effects);
    EXPECT_EQ(rowAnalytics.records, row.records);
    EXPECT_EQ(m.shouldForwardScrollWheel(), row.to == HighlightEffectNone) << "the wheel passes only when idle";
    if (row.to == HighlightEffectNone) {
      EXPECT_EQ(m.lastX(), -1) << "a stop forgets the motion baseline";
      EXPECT_EQ(m.lastY(), -1);
    }
    EXPECT_EQ(m.diameter(), row.gesture == Gesture::WheelUp && row.from != HighlightEffectNone ? 22.0f : 20.0f);
  }
}

// The commands from outside: the same starts, stops and records as the mouse's gestures.
TEST_F(HighlightManagerTest, CommandsActAsTheGesturesDo) {
  enum class Command { Toggle, ShowVeil, ShowCircle, Hide, Grow, Size40 };
  struct CommandRow {
    HighlightEffect from;
    Command command;
    HighlightEffect to;
    Calls effects;
    Calls records;
    float diameter;
  };
  const CommandRow rows[] = {
      {HighlightEffectNone, Command::Toggle, HighlightEffectVignette, {"vignette 20"}, {"started 20"}, 20},
      {HighlightEffectNone, Command::ShowVeil, HighlightEffectVignette, {"vignette 20"}, {"started 20"}, 20},
      {HighlightEffectVignette, Command::ShowVeil, HighlightEffectVignette, {}, {}, 20},
      {HighlightEffectVignette, Command::ShowCircle, HighlightEffectCircle, {"circle 20"}, {}, 20},
      {HighlightEffectCircle, Command::Hide, HighlightEffectNone, {"stop"}, {"stopped 0"}, 20},
      {HighlightEffectNone, Command::Hide, HighlightEffectNone, {}, {}, 20},
      // Nothing shown: only the size changes, for the next start.
      {HighlightEffectNone, Command::Grow, HighlightEffectNone, {}, {}, 22},
      {HighlightEffectVignette, Command::Size40, HighlightEffectVignette, {"diameter 40"}, {}, 40},
      {HighlightEffectCircle, Command::Size40, HighlightEffectCircle, {"stop", "circle 40"}, {"started 40"}, 40},
  };
  for (const CommandRow& row : rows) {
    SCOPED_TRACE(name(row.from) + ", command " + std::to_string(static_cast<int>(row.command)));
    RecordingEffects rowEffects;
    RecordingAnalytics rowAnalytics;
    HighlightManager m({&rowEffects, &rowAnalytics, &listener});
    m.setScreenHeight(kScreenHeight);
    p.screens.setPointer(kPointer);
    if (row.from != HighlightEffectNone) m.show(row.from);
    rowEffects.calls.clear();
    rowAnalytics.records.clear();
    switch (row.command) {
      case Command::Toggle: m.toggle(); break;
      case Command::ShowVeil: m.show(HighlightEffectVignette); break;
      case Command::ShowCircle: m.show(HighlightEffectCircle); break;
      case Command::Hide: m.hide(); break;
      case Command::Grow: m.step(1); break;
      case Command::Size40: m.resize(40); break;
    }
    EXPECT_EQ(m.effect(), row.to);
    EXPECT_EQ(rowEffects.calls, row.effects);
    EXPECT_EQ(rowAnalytics.records, row.records);
    EXPECT_EQ(m.diameter(), row.diameter);
    // A shown effect has the pointer as its baseline, as after a middle click: the next motion moves it.
    // (A resize restarts the circle as the wheel does: its baseline is the next motion.)
    if (row.to != HighlightEffectNone && row.command != Command::Size40) {
      EXPECT_TRUE(m.hasPosition());
      EXPECT_EQ(m.lastX(), 100);
      EXPECT_EQ(m.lastY(), 800);
    }
  }
}

// Where there is no capture of the screen, the magnifier cannot be shown: asking for it shows the circle,
// and the middle click that would go from the circle to the magnifier ends the circle instead.
TEST_F(HighlightManagerTest, WithoutAMagnifierTheCircleStandsInAndEndsTheCycle) {
  effects.magnifier = false;
  manager.setScreenHeight(kScreenHeight);
  p.screens.setPointer(kPointer);
  manager.show(HighlightEffectMagnifier);
  EXPECT_EQ(manager.effect(), HighlightEffectCircle);
  EXPECT_EQ(effects.calls, (Calls{"circle 20"}));
  effects.calls.clear();
  manager.onMiddleButtonUp();
  EXPECT_EQ(manager.effect(), HighlightEffectNone);
  EXPECT_EQ(effects.calls, (Calls{"stop"}));
}

TEST_F(HighlightManagerTest, AWheelEventIsOneStepOfTwoWhateverItsSizeAndFractionsDoNothing) {
  struct Case {
    double delta;
    float diameter;
  };
  const Case cases[] = {{0.5, 20}, {-0.7, 20}, {3.0, 22}, {-3.0, 18}, {1.0, 22}, {-1.0, 18}};
  for (const Case& c : cases) {
    SCOPED_TRACE("delta " + std::to_string(c.delta));
    RecordingEffects rowEffects;
    RecordingAnalytics rowAnalytics;
    HighlightManager m({&rowEffects, &rowAnalytics, &listener});
    m.startVignette();
    rowEffects.calls.clear();
    m.onScrollWheel(c.delta);
    EXPECT_EQ(m.diameter(), c.diameter);
    const Calls expected = c.diameter == 20 ? Calls{} : Calls{"diameter " + std::to_string(int(c.diameter))};
    EXPECT_EQ(rowEffects.calls, expected);
    EXPECT_EQ(m.lastResize(), c.diameter == 20 ? 0 : int32_t(c.diameter)) << "a pending resize only after a change";
  }
}

TEST_F(HighlightManagerTest, TheSizeStaysBetweenTenAndFiftyAndHoldsForLaterEffects) {
  enter(HighlightEffectVignette);
  for (int i = 0; i < 5; ++i) manager.onScrollWheel(1);
  EXPECT_EQ(manager.diameter(), 30.0f) << "five steps up from 20";

  for (int i = 0; i < 20; ++i) manager.onScrollWheel(1);
  EXPECT_EQ(manager.diameter(), 50.0f);
  effects.calls.clear();
  manager.onScrollWheel(1);
  EXPECT_EQ(manager.diameter(), 50.0f);
  EXPECT_TRUE(effects.calls.empty()) << "a step past the upper bound does nothing";

  for (int i = 0; i < 30; ++i) manager.onScrollWheel(-1);
  EXPECT_EQ(manager.diameter(), 10.0f);
  effects.calls.clear();
  manager.setWheelDelta(-1);
  EXPECT_EQ(manager.diameter(), 10.0f);
  EXPECT_TRUE(effects.calls.empty()) << "a step past the lower bound does nothing";

  // The size chosen holds for the next effect.
  manager.onMiddleButtonUp();
  manager.onMiddleButtonUp();
  EXPECT_EQ(effects.calls.back(), "vignette 10");
  EXPECT_EQ(analytics.records.back(), "started 10");
}

TEST_F(HighlightManagerTest, AResizeIsReportedAtTheFirstMotionMoreThanTwoSecondsAfterTheLastStep) {
  enter(HighlightEffectVignette);
  p.clock.setNow(100.0);
  manager.onScrollWheel(1);
  p.clock.setNow(101.5);
  manager.onScrollWheel(1);  // a later step restarts the wait
  EXPECT_EQ(manager.lastResize(), 24);
  EXPECT_EQ(manager.lastResizeTime(), p.clock.time());

  p.clock.setNow(103.9);  // two whole seconds after the last step: not more than two
  p.log.clear();
  moveTo(110, 200);
  moveTo(120, 200);
  EXPECT_EQ(p.log.lines(), (Calls{"Pending resize event found", "Pending resize event found"}));
  EXPECT_TRUE(analytics.records.empty());

  p.clock.setNow(104.0);
  p.log.clear();
  moveTo(130, 200);
  EXPECT_EQ(p.log.lines(), (Calls{"Pending resize event found", "Threshold reached, sending analytics event"}));
  EXPECT_EQ(analytics.records, Calls{"resized 24"}) << "one record with the final size";

  p.log.clear();
  moveTo(140, 200);
  EXPECT_TRUE(p.log.lines().empty()) << "nothing pending any more";
  EXPECT_EQ(analytics.records.size(), 1u);

  // A resize followed by a stop before the wait is over is never reported.
  manager.onScrollWheel(1);
  manager.onKeyUp(gestures::kEscapeKeyCode);
  p.clock.setNow(200.0);
  enter(HighlightEffectVignette);
  moveTo(150, 200);
  EXPECT_TRUE(analytics.records.empty());
}

TEST_F(HighlightManagerTest, WithScreenHeightZeroTheYCoordinateIsPassedUnflipped) {
  manager.setScreenHeight(0);
  enter(HighlightEffectVignette);
  EXPECT_EQ(manager.lastX(), 100);
  EXPECT_EQ(manager.lastY(), 200);
  moveTo(110.9, 230.7);  // truncated towards zero
  EXPECT_EQ(effects.calls, Calls{"move 10 30"});
  moveTo(110.2, 230.1);
  EXPECT_EQ(effects.calls.size(), 1u) << "the same whole position is not a move";
}

// Left of the primary screen x = -1 is a real column, above it y = -1 a real row: a move there is a
// position like any other, and the next move is measured from it.
TEST_F(HighlightManagerTest, MinusOneIsARealPositionLeftOfAndAboveThePrimaryScreen) {
  enter(HighlightEffectVignette);
  moveTo(-1, 200);
  moveTo(-5, 200);
  moveTo(-5, 1001);  // flipped: y = -1
  moveTo(-5, 1003);
  EXPECT_EQ(effects.calls, (Calls{"move -101 0", "move -4 0", "move 0 -801", "move 0 -2"}));
  EXPECT_TRUE(manager.hasPosition());
  manager.onKeyUp(gestures::kEscapeKeyCode);
  EXPECT_FALSE(manager.hasPosition()) << "a stop forgets the baseline; the next start only remembers";
}

TEST_F(HighlightManagerTest, AVignetteStartHidesTheSettingsWindow) {
  auto window = std::make_shared<RecordingWindow>();
  manager.setMainWindow(window);
  manager.startCircle();
  EXPECT_EQ(window->hidden, 0) << "only the vignette hides it";
  manager.stopFeature(HighlightStopReasonButton, true);
  manager.onMiddleButtonUp();
  EXPECT_EQ(window->hidden, 1);
  manager.startVignette();
  EXPECT_EQ(window->hidden, 1) << "a start of the effect already shown does nothing";
}

TEST_F(HighlightManagerTest, InitializeStartsTheListenerOnceAndUninitializeStopsIt) {
  manager.uninitialize();  // without initialize: nothing
  EXPECT_FALSE(manager.registered());

  manager.initialize();
  manager.initialize();
  EXPECT_TRUE(manager.registered());
  EXPECT_EQ(listener.delegate(), &manager);
  EXPECT_EQ(source.threadsMade(), 1);
  EXPECT_TRUE(source.started());

  manager.uninitialize();
  EXPECT_FALSE(manager.registered());
  EXPECT_FALSE(source.started());
  manager.uninitialize();

  // Without global input: registered all the same, and a second initialize does not try again.
  source.setTrusted(false);
  HighlightManager untrusted({&effects, &analytics, &listener});
  untrusted.initialize();
  EXPECT_TRUE(untrusted.registered());
  source.setTrusted(true);
  untrusted.initialize();
  EXPECT_EQ(source.threadsMade(), 1);
  EXPECT_FALSE(source.started());
}

// A manager wired as the program wires it, on the real coordinator, over one 1440x900 screen.
class HighlightManagerOnTheCoordinator : public ::testing::Test {
 protected:
  HighlightManagerOnTheCoordinator() {
    screen.frame = CGRectMake(0, 0, 1440, 900);
    p.screens.setScreens({screen});
    p.screens.setPointer({700, 450});
    PFPresenterFeatureController::resetForTesting();
    manager.setScreenHeight(900);
  }

  HeadlessPlatform p;
  // The program's platforms install a capture where the system has one; the magnifier needs it.
  ScriptedScreenCapture capture;
  platform::Screen screen;
  PFPresenterFeatureController& coordinator = PFPresenterFeatureController::instance();
  shell::CoordinatorEffects effects;
  RecordingAnalytics analytics;
  ScriptedInputSource source;
  InputListener listener{&source};
  HighlightManager manager{{&effects, &analytics, &listener}};
};

// The production seam drives the real coordinator: a middle release shows its vignette at the size in
// force, the wheel resizes it, Escape fades it out.
TEST_F(HighlightManagerOnTheCoordinator, GesturesReachTheCoordinator) {
  manager.onMiddleButtonUp();
  EXPECT_NE(coordinator.vignetteController(), nullptr);
  EXPECT_EQ(coordinator.currentVignettePercentage(), 20.0);
  manager.onScrollWheel(1);
  EXPECT_EQ(coordinator.currentVignettePercentage(), 22.0);
  manager.onKeyUp(gestures::kEscapeKeyCode);
  EXPECT_EQ(coordinator.vignetteController(), nullptr);
  EXPECT_EQ(analytics.records, (Calls{"started 20", "stopped 1"}));

  coordinator.stopCurrentFeature();
  p.queue.advance(1.0);
}

// A screen change takes the shown effect away in the coordinator; the gesture machine hears of it, so
// the wheel reaches the applications again and the next middle release starts the veil anew.
TEST_F(HighlightManagerOnTheCoordinator, AScreenChangeThatDropsTheEffectEndsTheGestureState) {
  for (const HighlightEffect shown : {HighlightEffectVignette, HighlightEffectMagnifier}) {
    SCOPED_TRACE(shown);
    analytics.records.clear();
    if (shown == HighlightEffectVignette) manager.onMiddleButtonUp();
    if (shown == HighlightEffectMagnifier) manager.startMagnifier();
    ASSERT_EQ(manager.effect(), shown);
    EXPECT_FALSE(manager.shouldForwardScrollWheel());

    platform::Screen projector;
    projector.frame = CGRectMake(1440, 0, 1920, 1080);
    p.screens.setScreens({screen, projector});
    p.screens.screensChanged();
    EXPECT_EQ(coordinator.vignetteController(), nullptr);
    EXPECT_EQ(coordinator.magnifierController(), nullptr);
    EXPECT_EQ(manager.effect(), HighlightEffectNone);
    EXPECT_TRUE(manager.shouldForwardScrollWheel()) << "the wheel reaches the applications again";
    EXPECT_EQ(analytics.records, (Calls{"started 20", "stopped 2"})) << "the stop is recorded once, as a screen change";

    manager.onMiddleButtonUp();
    EXPECT_EQ(manager.effect(), HighlightEffectVignette) << "the next middle release starts the veil";
    EXPECT_NE(coordinator.vignetteController(), nullptr);
    manager.onMiddleButtonUp();
    p.screens.setScreens({screen});
    p.queue.advance(1.0);
  }

  // A change with nothing shown (or only a fade-out left) tells nobody.
  analytics.records.clear();
  p.screens.screensChanged();
  EXPECT_TRUE(analytics.records.empty());
}

}  // namespace

// Motion faster than the effect's frames: the readings wait for the frame, any number of motions in
// between make one reading, and the moves still add up to the pointer's whole way. A reading held over a
// stop or a new start reads nothing.
TEST_F(HighlightManagerTest, MotionWaitingForTheFrameIsReadOnceAndAddsUp) {
  enter(HighlightEffectVignette);
  effects.defer = true;
  moveTo(110, 190);
  moveTo(125, 170);
  moveTo(131, 160);
  EXPECT_TRUE(effects.calls.empty()) << "nothing read before the frame";
  EXPECT_EQ(effects.deferrals, 1) << "one reading waits; later motion joins it";
  effects.held();
  EXPECT_EQ(effects.calls, (Calls{"move 31 40"})) << "from (100, 800) to (131, 840), y downwards";
  effects.calls.clear();

  moveTo(140, 160);
  EXPECT_EQ(effects.deferrals, 2);
  auto stale = effects.held;
  manager.stopFeature(HighlightStopReasonButton, true);
  enter(HighlightEffectVignette);
  stale();
  EXPECT_TRUE(effects.calls.empty()) << "a reading from before the stop moves nothing";
  EXPECT_EQ(effects.deferrals, 2) << "the start's baseline is read at once";
  moveTo(150, 160);
  ASSERT_EQ(effects.deferrals, 3) << "the stale reading does not block the next one";
  effects.held();
  EXPECT_EQ(effects.calls, (Calls{"move 10 0"}));
}
