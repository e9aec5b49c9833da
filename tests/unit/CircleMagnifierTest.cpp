// The circle and the magnifier on the headless platform, started through the coordinator: one window per
// screen fading in to full opacity, the screens captured before any of the magnifier's windows shows,
// captures that fail, the draw steps reaching each effect, and a switch between them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "highlight/PFPresenterFeatureController.h"
#include "highlight/effects/circle/PFCircleControllerGL.h"
#include "highlight/effects/magnifier/PFMagnifierControllerGL.h"
#include "platform/headless/HeadlessPlatform.h"
#include "platform/headless/ScriptedScreenCapture.h"

using platform::headless::HeadlessOverlay;
using platform::headless::HeadlessPlatform;
using platform::headless::ScriptedScreenCapture;

namespace {

const CGRect kLaptop = CGRectMake(0, 0, 1440, 900);
const CGRect kMonitor = CGRectMake(1440, 0, 1920, 1080);
const CGPoint kOnLaptop{700, 450};
constexpr double kStartSize = 20;
constexpr double kPastFades = 1.0;

class CircleMagnifierTest : public ::testing::Test {
 protected:
  CircleMagnifierTest() {
    platform::Screen laptop;
    laptop.frame = kLaptop;
    laptop.displayId = 11;
    platform::Screen monitor;
    monitor.frame = kMonitor;
    monitor.displayId = 12;
    p.screens.setScreens({laptop, monitor});
    p.screens.setPointer(kOnLaptop);
  }
  void SetUp() override { PFPresenterFeatureController::resetForTesting(); }
  void TearDown() override {
    c().stopCurrentFeature();
    p.queue.advance(kPastFades);
  }

  static PFPresenterFeatureController& c() { return PFPresenterFeatureController::instance(); }

  // The effects' windows: every overlay but the coordinator's own, which is never shown.
  std::vector<HeadlessOverlay*> effectWindows() const {
    std::vector<HeadlessOverlay*> windows;
    for (auto* overlay : p.windows.overlays()) {
      if (overlay != c().window()->surface()) windows.push_back(overlay);
    }
    return windows;
  }
  size_t visibleEffectWindows() const {
    const auto windows = effectWindows();
    return static_cast<size_t>(std::count_if(windows.begin(), windows.end(), [](auto* w) { return w->isVisible(); }));
  }

  template <typename WindowController>
  static std::vector<WindowController*> windowControllersOf(const PFFeatureControllerGL* controller) {
    std::vector<WindowController*> list;
    for (const auto& wc : controller->featureWindowControllers()) list.push_back(static_cast<WindowController*>(wc.get()));
    return list;
  }

  HeadlessPlatform p;
  ScriptedScreenCapture capture;
};

TEST_F(CircleMagnifierTest, CircleStartsWithOneWindowPerScreenFadingInToFullOpacity) {
  c().startCircleWithCursorVisible(true, kStartSize, nullptr);
  ASSERT_NE(c().circleController(), nullptr);
  const auto windowControllers = windowControllersOf<PFCircleWindowControllerGL>(c().circleController());
  ASSERT_EQ(windowControllers.size(), 2u);
  ASSERT_EQ(effectWindows().size(), 2u);
  EXPECT_EQ(effectWindows()[0]->frame(), kLaptop);
  EXPECT_EQ(effectWindows()[1]->frame(), kMonitor);
  for (auto* wc : windowControllers) {
    PFCircleViewGL* view = wc->circleView();
    EXPECT_EQ(view->featureCenter(), kOnLaptop);
    EXPECT_EQ(view->featureDiameter(), kStartSize);
    EXPECT_EQ(view->dotDiameter(), 0.0) << "with the cursor shown there is no dot";
    EXPECT_TRUE(view->fill());
    EXPECT_EQ(view->innerColor(), (platform::Color{1, 1, 1, 1}));
    EXPECT_EQ(wc->alpha(), 1.0);
    EXPECT_EQ(wc->window()->surface()->opacity(), 0.0) << "created transparent";
  }
  EXPECT_TRUE(c().animationInProgress());
  p.queue.advance(0.51);
  EXPECT_FALSE(c().animationInProgress());
  for (auto* w : effectWindows()) {
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(w->opacity(), 1.0);
  }
  EXPECT_TRUE(capture.requests().empty()) << "the circle captures nothing";
  // Where no compositor blends, the opaque window would black out the screen: it is cut out whole.
  for (auto* w : effectWindows()) {
    ASSERT_TRUE(w->clearDisc().has_value());
    EXPECT_GE(w->clearDisc()->radius, w->frame().size.width + w->frame().size.height);
  }
}

// Each draw carries the position, the size and the dot and fill of the moment to every screen's view,
// and from there into the record the next frame draws with.
TEST_F(CircleMagnifierTest, CircleDrawsCarryPositionSizeDotAndFill) {
  c().startCircleWithCursorVisible(false, kStartSize, nullptr);
  p.queue.advance(kPastFades);
  const auto windowControllers = windowControllersOf<PFCircleWindowControllerGL>(c().circleController());
  EXPECT_EQ(windowControllers[0]->circleView()->dotDiameter(), 18.0) << "hidden cursor: 2% of the 900 side";
  EXPECT_EQ(windowControllers[0]->circleView()->glData().circle.dotDiameter, 18.0F);

  c().setX(100, -50);  // right and up
  p.queue.runUntilIdle();
  for (auto* wc : windowControllers) {
    EXPECT_EQ(wc->circleView()->featureCenter(), CGPointMake(800, 500));
    EXPECT_EQ(wc->prevMousePos(), CGPointMake(800, 500));
  }
  c().setDiameter(35);
  p.queue.runUntilIdle();
  EXPECT_EQ(windowControllers[1]->circleView()->featureDiameter(), 35);

  c().circleController()->moveCircleAt(CGPointMake(10, 10), 12, 0, false);
  p.queue.runUntilIdle();
  for (auto* wc : windowControllers) {
    EXPECT_EQ(wc->circleView()->glData().circle.dotDiameter, 0.0F) << "the newest dot diameter is drawn";
    EXPECT_EQ(wc->circleView()->glData().circle.fill, 0);
  }
}

TEST_F(CircleMagnifierTest, MagnifierCapturesEveryScreenBeforeAnyOfItsWindowsShows) {
  capture.setImage([](CGRect frame) {
    return ScriptedScreenCapture::solid(static_cast<uint32_t>(frame.size.width),
                                        static_cast<uint32_t>(frame.size.height), 0x00FF00);
  });
  std::vector<size_t> visibleAtCapture;
  capture.setOnCapture([&](CGRect) { visibleAtCapture.push_back(visibleEffectWindows()); });

  c().startMagnifierWithCursorVisible(true, kStartSize, nullptr);
  ASSERT_NE(c().magnifierController(), nullptr);
  EXPECT_EQ(capture.requests(), (std::vector<CGRect>{kLaptop, kMonitor})) << "each screen once, in list order";
  EXPECT_EQ(visibleAtCapture, (std::vector<size_t>{0, 1})) << "only the earlier screen's window shows";
  const auto windowControllers = windowControllersOf<PFMagnifierWindowControllerGL>(c().magnifierController());
  ASSERT_EQ(windowControllers.size(), 2u);
  EXPECT_EQ(windowControllers[0]->bufferWidth(), 1440u);
  EXPECT_EQ(windowControllers[0]->rawData().size(), size_t{1440} * 900 * 4);
  EXPECT_EQ(windowControllers[1]->bufferWidth(), 1920u);
  EXPECT_EQ(windowControllers[1]->rawData().size(), size_t{1920} * 1080 * 4);
  for (auto* wc : windowControllers) {
    EXPECT_EQ(wc->window()->backgroundColor(), PFMagnifierControllerGL::kWindowBackground)
        << "no window colour to show through during the fades";
    EXPECT_EQ(wc->magnifierView()->featureDiameter(), kStartSize);
    EXPECT_EQ(wc->alpha(), 1.0);
  }
  p.queue.advance(kPastFades);
  for (auto* w : effectWindows()) EXPECT_EQ(w->opacity(), 1.0);
  EXPECT_EQ(capture.requests().size(), 2u) << "moves and fades capture nothing more";
}

// Moves use the move-only path (the size stays); resizes and screen changes resize.
TEST_F(CircleMagnifierTest, MagnifierDrawsMoveAndResize) {
  c().startMagnifierWithCursorVisible(true, kStartSize, nullptr);
  p.queue.advance(kPastFades);
  const auto windowControllers = windowControllersOf<PFMagnifierWindowControllerGL>(c().magnifierController());
  c().setX(40, 0);
  p.queue.runUntilIdle();
  for (auto* wc : windowControllers) {
    EXPECT_EQ(wc->magnifierView()->featureCenter(), CGPointMake(740, 450));
    EXPECT_EQ(wc->magnifierView()->featureDiameter(), kStartSize);
  }
  c().setDiameter(30);
  p.queue.runUntilIdle();
  for (auto* wc : windowControllers) EXPECT_EQ(wc->magnifierView()->featureDiameter(), 30);
}

// A failed capture: one log line for that screen, no lens there, the other screen and the fades go on.
TEST_F(CircleMagnifierTest, AFailedCaptureIsLoggedOnceAndLeavesThatScreenWithoutALens) {
  int captures = 0;
  capture.setOnCapture([&](CGRect) {
    capture.setFailure(++captures == 1 ? std::optional<std::string>("Screen capture failed: display gone")
                                       : std::nullopt);
  });
  c().startMagnifierWithCursorVisible(true, kStartSize, nullptr);
  const auto windowControllers = windowControllersOf<PFMagnifierWindowControllerGL>(c().magnifierController());
  ASSERT_EQ(windowControllers.size(), 2u);
  EXPECT_TRUE(windowControllers[0]->rawData().empty());
  EXPECT_EQ(windowControllers[0]->bufferWidth(), 0u);
  EXPECT_FALSE(windowControllers[1]->rawData().empty());
  const auto lines = p.log.lines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.find("Screen capture failed") != std::string::npos; }),
            1);
  p.queue.advance(kPastFades);
  EXPECT_FALSE(c().animationInProgress());

  // Without any capture installed the magnifier still starts, with a line per screen.
  c().stopCurrentFeature();
  p.queue.advance(kPastFades);
  platform::ScreenCapture* installed = platform::setScreenCapture(nullptr);
  p.log.clear();
  c().startMagnifierWithCursorVisible(true, kStartSize, nullptr);
  platform::setScreenCapture(installed);
  EXPECT_EQ(p.log.lines().size(), 2u);
  EXPECT_NE(c().magnifierController(), nullptr);
}

// Switching from the circle to the magnifier removes the circle at once, before the screens are
// captured, so no capture holds the ring; and back again. The windows of the effect that went are kept
// hidden for its next start, which makes no new ones.
TEST_F(CircleMagnifierTest, SwitchingInterruptsTheShownEffectAtOnce) {
  c().startCircleWithCursorVisible(true, kStartSize, nullptr);
  p.queue.advance(kPastFades);
  ASSERT_EQ(visibleEffectWindows(), 2u);
  std::vector<size_t> shownAtCapture;
  capture.setOnCapture([&](CGRect) { shownAtCapture.push_back(visibleEffectWindows()); });

  c().startMagnifierWithCursorVisible(true, kStartSize, nullptr);
  EXPECT_EQ(c().circleController(), nullptr) << "interrupted, not fading";
  EXPECT_EQ(c().stoppingCircleController(), nullptr);
  EXPECT_EQ(shownAtCapture, (std::vector<size_t>{0, 1}))
      << "the circle's windows were hidden before the captures, the magnifier's shown after its screen's";
  EXPECT_EQ(visibleEffectWindows(), 2u) << "only the magnifier's windows are shown";
  EXPECT_EQ(effectWindows().size(), 4u) << "the circle's are kept hidden";
  p.queue.advance(kPastFades);
  for (auto* w : effectWindows()) {
    if (w->isVisible()) {
      EXPECT_EQ(w->opacity(), 1.0);
    }
  }

  const size_t created = p.windows.created();
  c().startCircleWithCursorVisible(true, kStartSize, nullptr);
  EXPECT_EQ(c().magnifierController(), nullptr);
  EXPECT_NE(c().circleController(), nullptr);
  EXPECT_EQ(visibleEffectWindows(), 2u);
  EXPECT_EQ(effectWindows().size(), 4u);
  EXPECT_EQ(p.windows.created(), created) << "the circle came back in its kept windows";

  // Starting the shown effect again changes nothing.
  PFCircleControllerGL* shown = c().circleController();
  c().startCircleWithCursorVisible(true, 50, nullptr);
  EXPECT_EQ(c().circleController(), shown);
  EXPECT_EQ(c().currentCirclePercentage(), kStartSize);
}

}  // namespace
