/*
 * Tests the shared presenter effect coordinator against a headless platform with two fake screens,
 * a movable pointer, a fake clock and a queue that runs blocks as simulated time is advanced.
 * Tests reach the coordinator only through its single instance, so SetUp resets it, and
 * table-driven tests reset it again before each case. Each test starts, stops, moves (setX) and
 * resizes (setDiameter) an effect, then advances the queue past the fades and reads the
 * coordinator's controllers, the platform's overlay windows and the drawn views. Cases and
 * TearDown end with a stop and a further advance, so no fade-out completion runs into the next
 * case.
 */
#include "highlight/PFPresenterFeatureController.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "highlight/PFFeatureControllerGL.h"
#include "highlight/PFNoHighlightController.h"
#include "highlight/effects/vignette/PFVignetteControllerGL.h"
#include "platform/headless/HeadlessPlatform.h"

using platform::headless::HeadlessPlatform;

namespace {

// The primary screen, a laptop panel, and a taller monitor to its right.
const CGRect kLaptop = CGRectMake(0, 0, 1440, 900);
// Its left edge meets the laptop's right edge at x = 1440, so its columns run from 1440 to 3359,
// and its rows 900 to 1079 exist on no other screen.
const CGRect kMonitor = CGRectMake(1440, 0, 1920, 1080);
const CGPoint kOnLaptop{700, 450};
const CGPoint kOnMonitor{2000, 500};
// Right of the monitor, whose last column is 3359, so it lies on no screen.
const CGPoint kOnNoScreen{5000, 500};
// The size percentage passed to each start; sizes are later checked as this share of the screen's
// smaller side.
constexpr double kStartSize = 20;
// Longer than any fade.
constexpr double kPastFades = 1.0;

// Used in failure messages, since the points are compared as a whole and a bare mismatch would not
// show the coordinates.
std::string describe(CGPoint p) { return "(" + std::to_string(p.x) + ", " + std::to_string(p.y) + ")"; }

class PFPresenterFeatureControllerTest : public ::testing::Test {
 protected:
  // The layout and pointer are set while the fixture is constructed, before SetUp resets the
  // coordinator, so every test starts with both screens and the pointer on the laptop.
  PFPresenterFeatureControllerTest() {
    p.screens.setScreens({screen(kLaptop), screen(kMonitor)});
    p.screens.setPointer(kOnLaptop);
  }

  // The coordinator is one instance shared by every test, so state from an earlier test would
  // otherwise carry over.
  void SetUp() override { PFPresenterFeatureController::resetForTesting(); }

  // Back to idle with every fade ended, so nothing of this test is left running on its platform.
  void TearDown() override {
    c().stopCurrentFeature();
    // Advancing past the fades lets the fade-out's completion run, which releases the stopping
    // controller.
    p.queue.advance(kPastFades);
  }

  static platform::Screen screen(CGRect frame) {
    platform::Screen s;
    s.frame = frame;
    return s;
  }

  // Each call returns the same shared instance, so it can be used freely inside lambdas without
  // capturing anything.
  static PFPresenterFeatureController& c() { return PFPresenterFeatureController::instance(); }

  // A vignette shown with its fade-in ended, the pointer at `pointer`.
  void showVignetteAt(CGPoint pointer) {
    p.screens.setPointer(pointer);
    c().startVignetteWithCursorVisible(true, kStartSize, nullptr);
    // After this advance the fade-in has ended, so the tests that follow see a settled effect with
    // no animation running.
    p.queue.advance(kPastFades);
  }

  // Hidden overlays that are kept for reuse still appear in overlays(), so only the visible ones
  // are counted here.
  size_t visibleOverlays() const {
    const auto overlays = p.windows.overlays();
    return static_cast<size_t>(std::count_if(overlays.begin(), overlays.end(), [](auto* o) { return o->isVisible(); }));
  }

  // One view per window controller; a null controller gives an empty list, so loops over a
  // released controller simply check nothing.
  static std::vector<PFFeatureViewGL*> viewsOf(const PFFeatureControllerGL* controller) {
    std::vector<PFFeatureViewGL*> views;
    if (controller == nullptr) return views;
    for (const auto& windowController : controller->featureWindowControllers()) {
      views.push_back(windowController->featureView());
    }
    return views;
  }

  // Supplies the fake screens and pointer, the clock, the block queue and the overlay windows that
  // the coordinator uses.
  HeadlessPlatform p;
};

TEST_F(PFPresenterFeatureControllerTest, IsASingletonThatCannotBeMadeAnyOtherWay) {
  EXPECT_EQ(&PFPresenterFeatureController::instance(), &PFPresenterFeatureController::instance());
  try {
    PFPresenterFeatureController::initOnce();
    FAIL() << "initOnce outside instance() must throw";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "Improper use of DozezizirAzivurav class. Use [PZDozezizirAzivurav instance] instead");
  }
  // All three features start with freezing enabled, while no feature is frozen yet.
  const std::map<std::string, bool> allFrozen{{"Circle", true}, {"Highlight", true}, {"Magnifier", true}};
  EXPECT_EQ(c().featureFreezeEnabled(), allFrozen);
  EXPECT_FALSE(c().frozenFeature());
  ASSERT_NE(c().window(), nullptr);
  // Its frame is the laptop's because the laptop is the first screen in the list.
  EXPECT_EQ(c().window()->frame(), kLaptop) << "the coordinator's window is framed to the primary screen";
  EXPECT_FALSE(c().window()->isVisible()) << "and never shown";
}

TEST_F(PFPresenterFeatureControllerTest, StartShowsTheVignetteAtThePointerOnEveryScreen) {
  struct Case {
    const char* name;
    CGPoint pointer;
    int64_t screenIndex;
  };
  const Case cases[] = {
      {"on the primary screen", kOnLaptop, 0},
      {"on the second screen", kOnMonitor, 1},
      {"on the shared edge, which belongs to the right screen", {1440, 500}, 1},
      // The pointer position is not brought onto a screen at start; the first move does that.
      {"on no screen", kOnNoScreen, -1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // Each case resets the shared instance, because the fixture's SetUp runs only once for the
    // whole loop.
    PFPresenterFeatureController::resetForTesting();
    p.screens.setPointer(k.pointer);
    c().startVignetteWithCursorVisible(true, kStartSize, nullptr);

    EXPECT_EQ(c().highlightLocation(), k.pointer);
    EXPECT_EQ(c().currentScreenIndex(), k.screenIndex);
    EXPECT_DOUBLE_EQ(c().currentVignettePercentage(), kStartSize);
    EXPECT_TRUE(c().isCursorOn());
    // A start stamps the activity time with the fake clock's current time.
    EXPECT_EQ(c().lastActivityDate(), p.clock.now());
    ASSERT_TRUE(c().screens().has_value());
    EXPECT_EQ(c().screens()->size(), 2u);
    ASSERT_NE(c().vignetteController(), nullptr);
    EXPECT_EQ(c().vignetteController()->featureWindowControllers().size(), 2u) << "one window per screen";
    // The start itself does not draw the final state; the fade-in runs on the queue until it is
    // advanced.
    EXPECT_TRUE(c().animationInProgress()) << "fading in";

    p.queue.advance(kPastFades);
    EXPECT_FALSE(c().animationInProgress());
    EXPECT_EQ(visibleOverlays(), 2u);
    for (const auto& windowController : c().vignetteController()->featureWindowControllers()) {
      EXPECT_DOUBLE_EQ(windowController->window()->surface()->opacity(), 0.6) << "the vignette colour's alpha";
    }
    // Stopping and draining here leaves no stopping controller, so the next case's start does not
    // wait for an interrupted fade.
    c().stopCurrentFeature();
    p.queue.advance(kPastFades);
  }
}

TEST_F(PFPresenterFeatureControllerTest, StartingTheShownVignetteAgainChangesNothing) {
  showVignetteAt(kOnLaptop);
  const PFVignetteControllerGL* first = c().vignetteController();
  const size_t windowsMade = p.windows.created();
  const double clockBefore = p.clock.now();

  p.screens.setPointer(kOnMonitor);
  // The pointer has moved and a new size is given, yet the already shown vignette keeps its own
  // controller, size and location, and no new windows are made.
  c().startVignetteWithCursorVisible(true, 40, nullptr);

  EXPECT_EQ(c().vignetteController(), first);
  EXPECT_EQ(p.windows.created(), windowsMade);
  EXPECT_FALSE(c().frozenFeature());
  EXPECT_DOUBLE_EQ(c().currentVignettePercentage(), kStartSize);
  EXPECT_EQ(c().highlightLocation(), kOnLaptop);
  EXPECT_EQ(p.clock.now(), clockBefore) << "no interruption, no wait";
}

TEST_F(PFPresenterFeatureControllerTest, StopFadesOutAndTheFadedControllerIsReleasedFromItsOwnCompletion) {
  showVignetteAt(kOnLaptop);
  const PFVignetteControllerGL* shown = c().vignetteController();

  c().stopCurrentFeature();
  EXPECT_EQ(c().vignetteController(), nullptr);
  // The stop does not destroy the controller at once: it moves into the stopping slot, while the
  // screen snapshot and the cursor flag are cleared at once.
  EXPECT_EQ(c().stoppingVignetteController(), shown);
  EXPECT_FALSE(c().screens().has_value());
  EXPECT_FALSE(c().isCursorOn());
  EXPECT_TRUE(c().animationInProgress());

  // 0.45 s into the fade-out, which per the later test lasts 0.5 s, so the windows are still
  // visible.
  p.queue.advance(0.45);
  EXPECT_EQ(c().stoppingVignetteController(), shown) << "kept while it fades";
  EXPECT_EQ(visibleOverlays(), 2u);

  // The completion that releases it runs inside the controller's animation: the address sanitizer
  // build checks that nothing touches the controller afterwards.
  p.queue.advance(0.1);
  EXPECT_EQ(c().stoppingVignetteController(), nullptr);
  EXPECT_FALSE(c().animationInProgress());
  EXPECT_EQ(visibleOverlays(), 0u);
  // One coordinator window plus the vignette's two, one per screen.
  EXPECT_EQ(p.windows.overlays().size(), 3u) << "the coordinator's own window and the veil's, kept hidden";
}

// An effect's windows, with their GL, are kept hidden after it ends and serve its next start on the same
// screens, also many starts later; a screen change drops them, and the next start makes new ones for
// the new screens.
TEST_F(PFPresenterFeatureControllerTest, WindowsAreKeptForTheNextStartUntilTheScreensChange) {
  showVignetteAt(kOnLaptop);
  const std::vector<platform::OverlaySurface*> first = [&] {
    std::vector<platform::OverlaySurface*> surfaces;
    for (const auto& w : c().vignetteController()->featureWindowControllers()) surfaces.push_back(w->window()->surface());
    return surfaces;
  }();
  const size_t created = p.windows.created();
  // The pointer alternates between screens, so the reuse does not depend on which screen the
  // effect starts on.
  for (int i = 0; i < 20; ++i) {
    c().stopCurrentFeature();
    p.queue.advance(kPastFades);
    ASSERT_EQ(visibleOverlays(), 0u);
    showVignetteAt(i % 2 == 0 ? kOnMonitor : kOnLaptop);
    ASSERT_EQ(visibleOverlays(), 2u);
  }
  EXPECT_EQ(p.windows.created(), created) << "no start after the first made a window";
  EXPECT_EQ(p.windows.overlays().size(), 3u);
  std::vector<platform::OverlaySurface*> now;
  for (const auto& w : c().vignetteController()->featureWindowControllers()) now.push_back(w->window()->surface());
  // The same surfaces come back in the same order, not merely the same number of them.
  EXPECT_EQ(now, first);
  for (PFFeatureViewGL* view : viewsOf(c().vignetteController())) {
    EXPECT_GT(view->framesDrawn(), 0u) << "a kept window is drawn like a new one";
  }

  // Cut short by another effect's start, the veil's windows are kept too; each effect keeps its own.
  c().startCircleWithCursorVisible(true, kStartSize, nullptr);
  p.queue.advance(kPastFades);
  c().startVignetteWithCursorVisible(true, kStartSize, nullptr);
  p.queue.advance(kPastFades);
  // 1 coordinator window + 2 vignette windows + 2 circle windows = 5.
  EXPECT_EQ(p.windows.overlays().size(), 5u) << "the coordinator's window, the veil's and the circle's";
  EXPECT_EQ(visibleOverlays(), 2u);

  // New screens: what was kept for the old ones goes, and the next start makes windows anew.
  p.screens.setScreens({screen(kLaptop)});
  // A screen change drops the current vignette controller and every kept window except the
  // coordinator's.
  p.screens.screensChanged();
  EXPECT_EQ(c().vignetteController(), nullptr);
  EXPECT_EQ(p.windows.overlays().size(), 1u) << "nothing kept for screens that are no more";
  const size_t before = p.windows.created();
  showVignetteAt(kOnLaptop);
  // Exactly one new window, since only the laptop is left.
  EXPECT_EQ(p.windows.created(), before + 1);
  ASSERT_EQ(c().vignetteController()->featureWindowControllers().size(), 1u);
  EXPECT_EQ(c().vignetteController()->featureWindowControllers()[0]->window()->frame(), kLaptop);
}

TEST_F(PFPresenterFeatureControllerTest, AStartWaitsOnlyWhenWhatItCutShortIsStillAnimating) {
  struct Case {
    const char* name;
    std::function<void(HeadlessPlatform&)> before;
    double expectedWait;
  };
  // The wait is the simulated time that the start itself consumes, measured on the fake clock.
  const Case cases[] = {
      {"first start", [](HeadlessPlatform&) {}, 0},
      {"at once after a stop: the fade-out is interrupted",
       [](HeadlessPlatform& hp) {
         hp.screens.setPointer(kOnLaptop);
         c().startVignetteWithCursorVisible(true, kStartSize, nullptr);
         hp.queue.advance(kPastFades);
         c().stopCurrentFeature();
       },
       PFPresenterFeatureController::kInterruptWaitSeconds},
      {"after the fade-out has ended",
       [](HeadlessPlatform& hp) {
         hp.screens.setPointer(kOnLaptop);
         c().startVignetteWithCursorVisible(true, kStartSize, nullptr);
         hp.queue.advance(kPastFades);
         c().stopCurrentFeature();
         // The fade-out has ended and the controller was released, so there is nothing to wait
         // for.
         hp.queue.advance(kPastFades);
       },
       0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    PFPresenterFeatureController::resetForTesting();
    k.before(p);
    const double before = p.clock.now();

    p.screens.setPointer(kOnMonitor);
    c().startVignetteWithCursorVisible(true, 30, nullptr);

    EXPECT_DOUBLE_EQ(p.clock.now() - before, k.expectedWait);
    // Whether it waited or not, the start leaves no stopping controller behind.
    EXPECT_EQ(c().stoppingVignetteController(), nullptr);
    ASSERT_NE(c().vignetteController(), nullptr);
    EXPECT_EQ(c().highlightLocation(), kOnMonitor);
    p.queue.advance(kPastFades);
    EXPECT_EQ(visibleOverlays(), 2u) << "only the new vignette's windows remain";
    c().stopCurrentFeature();
    p.queue.advance(kPastFades);
  }
}

TEST_F(PFPresenterFeatureControllerTest, AnInterruptedFadeOutsLateCompletionLeavesTheNextFadeOutAlone) {
  showVignetteAt(kOnLaptop);
  c().stopCurrentFeature();  // its fade-out would end 0.5 s from now
  c().startVignetteWithCursorVisible(true, kStartSize, nullptr);  // cuts it short, waits 0.4 s
  c().stopCurrentFeature();
  const PFVignetteControllerGL* second = c().stoppingVignetteController();
  ASSERT_NE(second, nullptr);

  // Trace from the first stop at t: its fade-out would end at t + 0.5; the start waits until t +
  // 0.4 and the second stop's fade-out ends at t + 0.9. At t + 0.6 the first fade-out's late
  // completion has run, but it must not release the second controller.
  p.queue.advance(0.2);  // past the end of the first fade-out, not of the second
  EXPECT_EQ(c().stoppingVignetteController(), second);
  EXPECT_EQ(visibleOverlays(), 2u) << "the second vignette is still fading out";

  // Now t + 1.0, past the second fade-out's end at t + 0.9.
  p.queue.advance(0.4);
  EXPECT_EQ(c().stoppingVignetteController(), nullptr);
  EXPECT_EQ(visibleOverlays(), 0u);
}

TEST_F(PFPresenterFeatureControllerTest, MovesFollowTheDeltasAndNeverLeaveTheScreens) {
  struct Case {
    const char* name;
    CGPoint pointer;
    int32_t dx;
    int32_t dy;
    CGPoint expected;
    int64_t screenIndex;
  };
  const Case cases[] = {
      {"y deltas point down", kOnLaptop, 10, 20, {710, 430}, 0},
      {"onto the second screen", kOnLaptop, 1000, 0, {1700, 450}, 1},
      {"beyond the right edge stops at the last column", kOnMonitor, 5000, 0, {3359, 500}, 1},
      {"onto the right edge itself, which lies outside", kOnMonitor, 1360, 0, {3359, 500}, 1},
      {"beyond the left edge", kOnLaptop, -5000, 0, {0, 450}, 0},
      {"above the lower screen stops at its top row", kOnLaptop, 0, -1000, {700, 899}, 0},
      {"a start on no screen is brought onto the nearest one by the first move", kOnNoScreen, 0, 0,
       {3359, 500}, 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    PFPresenterFeatureController::resetForTesting();
    showVignetteAt(k.pointer);

    c().setX(k.dx, k.dy);
    EXPECT_EQ(c().highlightLocation(), k.expected) << describe(c().highlightLocation());
    EXPECT_EQ(c().currentScreenIndex(), k.screenIndex);
    // The move only queues a draw; the views get the new center once the queue has run.
    p.queue.runUntilIdle();
    for (PFFeatureViewGL* view : viewsOf(c().vignetteController())) {
      EXPECT_EQ(view->featureCenter(), k.expected) << describe(view->featureCenter());
    }
    c().stopCurrentFeature();
    p.queue.advance(kPastFades);
  }
}

TEST_F(PFPresenterFeatureControllerTest, MovesBetweenDrawsCoalesceIntoOneDrawAtTheNewestPosition) {
  showVignetteAt(kOnLaptop);
  ASSERT_EQ(p.queue.pendingBlocks(), 0u);

  // Fifty moves of (2, -1) give +100 in x and, with y flipped, +50 in y.
  for (int i = 0; i < 50; ++i) c().setX(2, -1);
  // Only one block is queued while a draw is pending, so fifty moves cost one draw.
  EXPECT_EQ(p.queue.pendingBlocks(), 1u) << "one draw queued for all the moves";
  const CGPoint newest{kOnLaptop.x + 100, kOnLaptop.y + 50};
  EXPECT_EQ(c().highlightLocation(), newest);

  p.queue.runUntilIdle();
  for (PFFeatureViewGL* view : viewsOf(c().vignetteController())) {
    EXPECT_EQ(view->featureCenter(), newest) << describe(view->featureCenter());
  }
  c().setX(1, 0);
  // Once the queued draw has run, the next move queues a fresh one.
  EXPECT_EQ(p.queue.pendingBlocks(), 1u) << "after the draw, the next move queues a new one";
}

// A draw either only moves the effect or also gives it the current size. The views' size is set to a
// mark before the commands, so what the draw did can be read back.
TEST_F(PFPresenterFeatureControllerTest, ADrawResizesWhenTheScreenOrTheSizeChangedSinceTheLastDraw) {
  // A negative diameter is never a real size, so a view that still holds it was only moved by the
  // draw.
  constexpr double kMark = -1;
  struct Case {
    const char* name;
    std::function<void()> commands;
    double expectedDiameter;
  };
  const Case cases[] = {
      {"a move on the start screen only moves", [] { c().setX(10, 0); }, kMark},
      {"a move onto another screen resizes", [] { c().setX(-1000, 0); }, kStartSize},
      {"a move onto another screen, then on it, before the draw still resizes",
       [] {
         // The screen change is remembered until the draw, so a later move on the new screen
         // before it does not cancel the resize.
         c().setX(-1000, 0);
         c().setX(-5, 0);
       },
       kStartSize},
      {"a resize", [] { c().setDiameter(30); }, 30},
      {"a resize while a move's draw is queued",
       [] {
         // A resize requested while a move's draw is queued is still applied by that draw,
         // whichever came first.
         c().setX(10, 0);
         c().setDiameter(30);
       },
       30},
      {"a move while a resize's draw is queued",
       [] {
         c().setDiameter(30);
         c().setX(10, 0);
       },
       30},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    PFPresenterFeatureController::resetForTesting();
    showVignetteAt(kOnMonitor);
    ASSERT_EQ(c().currentScreenIndex(), 1);
    // The mark is set after the fade-in has ended, so the draws under test are the only ones that
    // can change it.
    for (PFFeatureViewGL* view : viewsOf(c().vignetteController())) view->setFeatureDiameter(kMark);

    k.commands();
    p.queue.runUntilIdle();
    for (PFFeatureViewGL* view : viewsOf(c().vignetteController())) {
      EXPECT_DOUBLE_EQ(view->featureDiameter(), k.expectedDiameter);
    }
    c().stopCurrentFeature();
    p.queue.advance(kPastFades);
  }
}

TEST_F(PFPresenterFeatureControllerTest, AfterAStopMovesAreIgnoredAndAResizeOnlyStoresTheSize) {
  showVignetteAt(kOnLaptop);
  c().stopCurrentFeature();
  const std::vector<PFFeatureViewGL*> fading = viewsOf(c().stoppingVignetteController());
  ASSERT_FALSE(fading.empty());

  // With no shown effect, the move changes neither the location nor the queue.
  c().setX(100, 100);
  EXPECT_EQ(c().highlightLocation(), kOnLaptop);
  EXPECT_EQ(p.queue.pendingBlocks(), 0u) << "no draw for a move without an effect";

  // The size is stored as the percentage of all three effects, ready for the next start.
  c().setDiameter(36);
  EXPECT_DOUBLE_EQ(c().currentVignettePercentage(), 36);
  EXPECT_DOUBLE_EQ(c().currentCirclePercentage(), 36);
  EXPECT_DOUBLE_EQ(c().currentMagnifierPercentage(), 36);
  p.queue.runUntilIdle();
  for (PFFeatureViewGL* view : fading) {
    // The fading views keep the size and center they had when the stop came.
    EXPECT_DOUBLE_EQ(view->featureDiameter(), kStartSize) << "the fading effect keeps its size";
    EXPECT_EQ(view->featureCenter(), kOnLaptop);
  }
}

TEST_F(PFPresenterFeatureControllerTest, AScreenChangeRemovesTheEffectAtOnceAndTellsOnlyOfAShownOne) {
  struct Case {
    const char* name;
    bool stoppedFirst;
  };
  const Case cases[] = {{"while shown", false}, {"while fading out", true}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    PFPresenterFeatureController::resetForTesting();
    showVignetteAt(kOnMonitor);
    // Stopping first puts the vignette into its fade-out, so the screen change catches it while
    // fading.
    if (k.stoppedFirst) c().stopCurrentFeature();
    const double before = p.clock.now();
    int told = 0;
    c().setFeatureDroppedHandler([&] { ++told; });

    p.screens.setScreens({screen(kLaptop)});
    p.screens.screensChanged();
    c().setFeatureDroppedHandler(nullptr);
    // The handler is cleared before the checks so it cannot be called later with the captured
    // counter out of scope.
    EXPECT_EQ(told, k.stoppedFirst ? 0 : 1) << "only an effect that was shown is news to its starter";

    EXPECT_EQ(c().vignetteController(), nullptr);
    EXPECT_EQ(c().stoppingVignetteController(), nullptr);
    EXPECT_EQ(visibleOverlays(), 0u);
    // Unlike a start that interrupts a fade, a screen change removes the effect without waiting.
    EXPECT_EQ(p.clock.now(), before) << "no wait";
    if (!k.stoppedFirst) {
      // The snapshot of the start stays until the stop that the starter sends when told; that stop
      // finds nothing to fade.
      ASSERT_TRUE(c().screens().has_value());
      EXPECT_EQ(c().screens()->size(), 2u);
      c().stopCurrentFeature();
      EXPECT_EQ(c().stoppingVignetteController(), nullptr);
    }
    p.queue.advance(kPastFades);
    // Both screens are restored so the next case starts from the fixture's layout.
    p.screens.setScreens({screen(kLaptop), screen(kMonitor)});
    p.screens.screensChanged();
  }
}

TEST_F(PFPresenterFeatureControllerTest, SizeRulesFollowTheSmallerSideOfTheHighlightsScreen) {
  struct Case {
    const char* name;
    CGPoint pointer;
    bool stopped;
    double smallerSide;
  };
  const Case cases[] = {
      {"primary screen", kOnLaptop, false, 900},
      {"second screen", kOnMonitor, false, 1080},
      {"on no screen the primary one stands in", kOnNoScreen, false, 900},
      {"no effect", kOnLaptop, true, 0},
  };
  constexpr double kSize = 25;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    PFPresenterFeatureController::resetForTesting();
    showVignetteAt(k.pointer);
    c().setDiameter(kSize);
    if (k.stopped) c().stopCurrentFeature();
    p.queue.advance(kPastFades);

    // Example for the monitor: a vignette at 25 percent of 1080 is 270, the circle is 42.12 and
    // its dot is 21.6.
    const double m = k.smallerSide;
    EXPECT_DOUBLE_EQ(c().circleDotDiameter(), 2 * m / 100);
    EXPECT_DOUBLE_EQ(c().currentCircleSize(), m * 3.9 / 100);
    EXPECT_EQ(c().circleFill(), m > 0);
    EXPECT_DOUBLE_EQ(c().currentVignetteSize(), m * kSize / 100);
    EXPECT_DOUBLE_EQ(c().currentMagnifierSize(), m * kSize / 100);
    c().stopCurrentFeature();
    p.queue.advance(kPastFades);
  }
}

TEST_F(PFPresenterFeatureControllerTest, ARecenteredHighlightIsWhereTheNextStartBeginsOnceAnEffectHasRun) {
  struct Case {
    const char* name;
    bool effectRanBefore;
    CGPoint expectedStart;
  };
  // The center of the monitor: 1440 + 1920 / 2 = 2400 and 1080 / 2 = 540.
  const CGPoint monitorCenter{1440 + 960, 540};
  const Case cases[] = {
      {"after an effect has run", true, monitorCenter},
      {"before any effect, the pointer still decides", false, kOnLaptop},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    PFPresenterFeatureController::resetForTesting();
    if (k.effectRanBefore) {
      showVignetteAt(kOnLaptop);
      c().stopCurrentFeature();
      p.queue.advance(kPastFades);
    }
    p.screens.setPointer(kOnMonitor);
    // Recentering places the highlight at the center of the pointer's screen and sets the
    // recentered flag.
    c().recenterHighlight();
    EXPECT_EQ(c().highlightLocation(), monitorCenter);
    EXPECT_TRUE(c().recenteredPointer());

    p.screens.setPointer(kOnLaptop);
    // The pointer is back on the laptop, so the result shows whether the start used the recentered
    // point or the pointer.
    c().startVignetteWithCursorVisible(true, kStartSize, nullptr);
    EXPECT_EQ(c().highlightLocation(), k.expectedStart) << describe(c().highlightLocation());
    // The start clears the recentered flag in both cases.
    EXPECT_FALSE(c().recenteredPointer());
    c().stopCurrentFeature();
    p.queue.advance(kPastFades);
  }
}

TEST_F(PFPresenterFeatureControllerTest, NoHighlightModeFollowsThePointerAndShowsNothing) {
  p.screens.setPointer(kOnMonitor);
  // This mode builds a controller that tracks the screens and the highlight but shows no window.
  c().startNoHighlighting();
  ASSERT_NE(c().noHighlightController(), nullptr);
  EXPECT_EQ(c().noHighlightController()->screens().size(), 2u);
  EXPECT_EQ(c().highlightLocation(), kOnMonitor);
  EXPECT_EQ(c().currentScreenIndex(), 1);

  c().setX(-1000, 0);
  p.queue.runUntilIdle();
  // From (2000, 500) on the monitor, -1000 in x lands at (1000, 500) on the laptop, screen 0.
  EXPECT_EQ(c().highlightLocation(), (CGPoint{1000, 500}));
  EXPECT_EQ(c().currentScreenIndex(), 0);
  EXPECT_EQ(visibleOverlays(), 0u);

  c().stopCurrentFeature();
  EXPECT_EQ(c().noHighlightController(), nullptr);
  EXPECT_FALSE(c().screens().has_value());
}

}  // namespace

// Moves keep to the display's frames: a motion's reading that comes within a frame interval of the last
// draw waits for the next frame (the latest reading only, once), and one after a pause is read at once.
// With nothing shown nothing waits.
TEST_F(PFPresenterFeatureControllerTest, MoveReadingsWaitForTheNextFrame) {
  // One frame at the screens' refresh rate; the advances below are measured in these frames.
  constexpr double kInterval = PFPresenterFeatureController::kFrameInterval;
  showVignetteAt(kOnLaptop);
  std::vector<std::string> reads;
  // A false return means the caller must read now; the callback is not kept.
  EXPECT_FALSE(c().deferMove([&] { reads.push_back("early"); })) << "no draw yet: read at once";
  c().setX(5, 0);
  // True means the reading is held and will be called later in place of the caller.
  EXPECT_TRUE(c().deferMove([&] { reads.push_back("first"); })) << "the draw is still queued";
  p.queue.runUntilIdle();
  EXPECT_TRUE(reads.empty()) << "the queued draw took the last reading; this one waits for the next frame";
  // This newer reading replaces "first", so only the latest one held is ever called.
  EXPECT_TRUE(c().deferMove([&] { reads.push_back("second"); }));
  p.queue.advance(kInterval * 0.5);
  EXPECT_TRUE(reads.empty());
  // 0.5 + 0.6 = 1.1 intervals after the draw, the next frame is due and the held reading runs
  // once.
  p.queue.advance(kInterval * 0.6);
  EXPECT_EQ(reads, std::vector<std::string>{"second"}) << "one reading, the latest, when the frame is due";

  c().setX(5, 0);
  p.queue.runUntilIdle();
  // Three idle intervals are a pause, so the next reading is not held.
  p.queue.advance(kInterval * 3);
  EXPECT_FALSE(c().deferMove([&] { reads.push_back("after a pause"); }));

  c().setX(5, 0);
  p.queue.runUntilIdle();
  EXPECT_TRUE(c().deferMove([&] { reads.push_back("dropped"); }));
  c().stopCurrentFeature();
  // The held reading is dropped by the stop, so it never runs even after two intervals.
  p.queue.advance(kInterval * 2);
  EXPECT_EQ(reads, std::vector<std::string>{"second"}) << "a stop drops the waiting reading";
  EXPECT_FALSE(c().deferMove([&] { reads.push_back("idle"); })) << "nothing shown: nothing to wait for";
}

// Frames of a moving pointer come at the refresh rate of the highlight's monitor, 60 a second where it is
// unknown, on a fixed grid: frames held up (the main thread busy with the moves waiting) are made up for
// soon after, so a second still holds as many frames as the monitor shows; a pause starts the grid
// afresh. The pointer moves every millisecond; every move goes through deferMove as the input path does.
TEST_F(PFPresenterFeatureControllerTest, MovingFramesKeepToTheMonitorsRefreshRateOnAFixedGrid) {
  struct Case {
    const char* what;
    double refreshRate;  // of both monitors; 0 when unknown
    double holdUp;       // one hold-up of the main thread in the middle of the second, in seconds
    int frames;          // expected in the second
  };
  const Case cases[] = {
      {"75 Hz", 75, 0, 75},
      {"refresh rate unknown", 0, 0, 60},
      {"75 Hz with a 40 ms hold-up", 75, 0.040, 75},
      {"60 Hz with a 90 ms hold-up", 0, 0.090, 60},
  };
  for (const Case& c0 : cases) {
    SCOPED_TRACE(c0.what);
    platform::Screen laptop = screen(kLaptop);
    platform::Screen monitor = screen(kMonitor);
    // Both screens share the rate, so the result does not depend on which one the highlight is on.
    laptop.refreshRate = monitor.refreshRate = c0.refreshRate;
    p.screens.setScreens({laptop, monitor});
    // The screen change is needed for the new rates to be taken up; it also drops the kept
    // windows, so the next start makes new ones.
    p.screens.screensChanged();
    showVignetteAt(kOnLaptop);
    // The laptop's view, since the highlight starts and moves there.
    PFFeatureViewGL* view = viewsOf(c().vignetteController())[0];
    int reads = 0;
    // One move: read at once, or when its frame is due (the reading moves the highlight a pixel).
    auto move = [&] {
      auto read = [&] {
        ++reads;
        c().setX(1, 0);
      };
      // Every move goes through deferMove and is read at once only if it is not held, as the input
      // path does.
      if (!c().deferMove(read)) read();
    };
    // A while of moves first, so the second below starts on a running grid.
    for (int ms = 0; ms < 200; ++ms) {
      move();
      p.queue.advance(0.001);
    }
    const uint64_t frames0 = view->framesDrawn();
    const int reads0 = reads;
    for (int ms = 0; ms < 1000; ++ms) {
      move();
      if (ms == 500 && c0.holdUp > 0) {
        // Held up: nothing of the main loop runs, the moves meanwhile wait merged in its inbox.
        p.queue.sleep(c0.holdUp);
        // The held-up time is skipped in the loop too, so the second below still spans 1000 ms of
        // simulated time.
        ms += static_cast<int>(c0.holdUp * 1000);
        move();
      }
      p.queue.advance(0.001);
    }
    const auto frames = static_cast<int>(view->framesDrawn() - frames0);
    // 75 Hz gives 75 frames in the second, and an unknown rate gives 60, even with a 40 ms or 90
    // ms hold-up; the tolerance of one allows for where the second starts on the grid.
    EXPECT_NEAR(frames, c0.frames, 1);
    // Every drawn frame used exactly one pointer reading, so no held reading was lost or called
    // twice.
    EXPECT_EQ(reads - reads0, frames) << "one pointer reading per drawn frame";

    // After a pause of the pointer the first move is drawn at once.
    p.queue.advance(0.5);
    const uint64_t beforeResume = view->framesDrawn();
    move();
    p.queue.runUntilIdle();
    EXPECT_EQ(view->framesDrawn(), beforeResume + 1);

    c().stopCurrentFeature();
    p.queue.advance(kPastFades);
  }
}
