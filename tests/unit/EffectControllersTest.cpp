// Effect controllers, window controllers, views and overlay windows on the headless platform.
#include <gtest/gtest.h>

#include "highlight/PFAnimator.h"
#include "highlight/PFNoHighlightController.h"
#include "highlight/PFOverlayWindow.h"
#include "highlight/PFPresenterFeatureController.h"
#include "highlight/effects/vignette/PFVignetteControllerGL.h"
#include "platform/headless/HeadlessPlatform.h"

using platform::headless::HeadlessPlatform;

namespace {

// The vignette colour used throughout: its alpha, 0.6, is the opacity the windows fade in to, and
// its 0.9 channels become 0xE5 each because 0.9 × 255 = 229.5 is truncated to 229.
const platform::Color kVeil{0.9, 0.9, 0.9, 0.6};

// Each test gets a new headless platform, and the coordinator singleton is reset before it runs.
class EffectControllers : public ::testing::Test {
 protected:
  // Clearing the animation flag as well as resetting means a fade left running by an earlier test
  // cannot leave the flag set for this one.
  void SetUp() override {
    PFPresenterFeatureController::resetForTesting();
    coordinator().setAnimationInProgress(false);
  }
  // Lays out count screens of 1440 × 900 side by side with display ids from 1: three screens start
  // at x 0, 1440 and 2880; zero gives an empty screen list.
  void useScreens(int count) {
    std::vector<platform::Screen> screens;
    for (int i = 0; i < count; ++i) {
      platform::Screen s;
      s.frame = CGRectMake(1440.0 * i, 0, 1440, 900);
      s.displayId = static_cast<uint32_t>(i + 1);
      screens.push_back(s);
    }
    p.screens.setScreens(screens);
  }
  static PFPresenterFeatureController& coordinator() { return PFPresenterFeatureController::instance(); }
  // The effects' windows: every overlay but the coordinator's own, which is never shown.
  std::vector<platform::headless::HeadlessOverlay*> effectWindows() const {
    std::vector<platform::headless::HeadlessOverlay*> windows;
    for (auto* overlay : p.windows.overlays()) {
      // The coordinator's window is told apart by its native surface.
      if (overlay != coordinator().window()->surface()) windows.push_back(overlay);
    }
    return windows;
  }
  // Only visible effect windows are read, in overlay order, so an empty result means no effect
  // window is shown at all.
  std::vector<double> opacities() const {
    std::vector<double> values;
    for (auto* overlay : effectWindows()) {
      if (overlay->isVisible()) values.push_back(overlay->opacity());
    }
    return values;
  }

  HeadlessPlatform p;
};

// A bare PFOverlayWindow's defaults, then how input transparency decides whether it can become key
// or main.
TEST_F(EffectControllers, NewOverlayWindowIsAClickThroughTopLevelOverlay) {
  PFOverlayWindow window;
  EXPECT_EQ(window.level(), 2147483631);
  EXPECT_EQ(window.backgroundColor(), (platform::Color{0, 0, 0, 0}));
  EXPECT_FALSE(window.hasShadow());
  EXPECT_FALSE(window.isOpaque());
  EXPECT_EQ(window.styleMask(), 0) << "borderless: no title bar";
  EXPECT_TRUE(window.ignoresMouseEvents());
  ASSERT_NE(window.surface(), nullptr);
  EXPECT_TRUE(window.surface()->ignoresMouseEvents()) << "the native window lets clicks through";
  // A new window starts with the zero rect as its frame.
  EXPECT_EQ(window.frame(), CGRect{});

  // Not transparent for input, the window may become key and main; transparent, it may become
  // neither. It never accepts first responder either way.
  struct Case { bool transparent; bool canBecomeKey; } cases[] = {{false, true}, {true, false}};
  for (const Case& c : cases) {
    window.setIsTransparentForInput(c.transparent);
    EXPECT_EQ(window.canBecomeKeyWindow(), c.canBecomeKey);
    EXPECT_EQ(window.canBecomeMainWindow(), c.canBecomeKey);
    EXPECT_FALSE(window.acceptsFirstResponder());
  }
}

// Two screens give two window controllers and two overlays, each at its screen's frame and each
// view starting from the controller's centre and size.
TEST_F(EffectControllers, VignetteOpensOneTransparentWindowPerScreenAndFadesToItsColoursAlpha) {
  useScreens(2);
  // Arguments: size 20, centre (100, 100), the colour, and the coordinator's animation progress,
  // which is what the flag checked below reads.
  PFVignetteControllerGL controller(20, CGPointMake(100, 100), kVeil, coordinator().animationProgress());
  ASSERT_EQ(controller.featureWindowControllers().size(), 2u);
  ASSERT_EQ(effectWindows().size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    auto* overlay = effectWindows()[i];
    EXPECT_EQ(overlay->frame(), CGRectMake(1440.0 * static_cast<double>(i), 0, 1440, 900));
    EXPECT_TRUE(overlay->isVisible());
    EXPECT_EQ(overlay->opacity(), 0.0) << "created transparent";
    auto* view = static_cast<PFVignetteViewGL*>(controller.featureWindowControllers()[i]->featureView());
    EXPECT_EQ(view->bgColor(), 0xE5E5E5u) << "0.9 of 255 truncates to 229 in each channel";
    EXPECT_EQ(view->featureCenter(), CGPointMake(100, 100));
    EXPECT_EQ(view->featureDiameter(), 20);
  }
  // The fade lasts 0.5 s: at 0.25 s the flag is still set and opacities have risen above zero;
  // 0.01 s past the end it is clear and both screens sit at 0.6.
  controller.fadeIn();
  EXPECT_TRUE(coordinator().animationInProgress());
  p.queue.advance(0.25);
  EXPECT_TRUE(coordinator().animationInProgress());
  for (double o : opacities()) EXPECT_GT(o, 0.0);
  p.queue.advance(0.26);
  EXPECT_FALSE(coordinator().animationInProgress()) << "cleared 0.5 s after the fade began";
  EXPECT_EQ(opacities(), (std::vector<double>{0.6, 0.6}));
  EXPECT_EQ(PFAnimator::shared().activeAnimations(), 0u) << "an idle effect runs no animation steps";
}

// Run with one and with three screens to show that the handler count does not follow the number of
// screens.
TEST_F(EffectControllers, OnlyTheLastScreensFadeCarriesTheHandler) {
  for (int screens : {1, 3}) {
    SCOPED_TRACE(screens);
    useScreens(screens);
    auto controller =
        std::make_unique<PFVignetteControllerGL>(20, CGPointMake(10, 10), kVeil, coordinator().animationProgress());
    controller->fadeIn();
    // 0.6 s lets the 0.5 s fade-in finish before the fade-out starts.
    p.queue.advance(0.6);
    int handled = 0;
    controller->fadeOut([&] {
      ++handled;
      EXPECT_TRUE(coordinator().animationInProgress()) << "the handler runs before the flag clears";
      controller.reset();  // the coordinator releases the faded controller from here
    });
    // 0.49 s is just short of the 0.5 s fade-out and 0.51 s is just past it, so the handler lands
    // between the two checks.
    p.queue.advance(0.49);
    EXPECT_EQ(handled, 0);
    EXPECT_TRUE(coordinator().animationInProgress());
    p.queue.advance(0.02);
    EXPECT_EQ(handled, 1) << "one handler however many screens";
    EXPECT_FALSE(coordinator().animationInProgress());
    EXPECT_TRUE(effectWindows().empty()) << "releasing the controller closes and frees its windows";
    // Lets any remaining queued work run out before the next screen count builds a new controller.
    p.queue.advance(1);
  }
}

TEST_F(EffectControllers, NullHandlerStillClearsTheFlagAndInterruptEndsAFadeAtOnce) {
  useScreens(2);
  PFVignetteControllerGL controller(20, CGPointMake(10, 10), kVeil, coordinator().animationProgress());
  controller.fadeIn();
  p.queue.advance(0.6);
  // A null handler still clears the flag when the fade-out ends.
  controller.fadeOut(nullptr);
  p.queue.advance(0.51);
  EXPECT_FALSE(coordinator().animationInProgress());
  EXPECT_EQ(opacities(), (std::vector<double>{0.0, 0.0}));

  controller.fadeIn();
  p.queue.advance(0.6);
  int handled = 0;
  controller.fadeOut([&] { ++handled; });
  // After 0.2 s of the 0.5 s fade-out the opacity lies strictly between 0 and 0.6, so the
  // interrupt below starts from a fade part-way done.
  p.queue.advance(0.2);  // part-way out
  const double partWay = opacities()[0];
  EXPECT_GT(partWay, 0.0);
  EXPECT_LT(partWay, 0.6);
  controller.interrupt();
  p.queue.advance(0.002);
  EXPECT_EQ(opacities(), (std::vector<double>{0.0, 0.0})) << "an interrupt goes to transparent almost at once";
  EXPECT_FALSE(coordinator().animationInProgress());
  EXPECT_EQ(handled, 0);
  // 0.2 + 0.002 + 0.3 = 0.502 s after fadeOut, just past its 0.5 s, so the handler runs at the
  // time the uninterrupted fade would have ended.
  p.queue.advance(0.3);
  EXPECT_EQ(handled, 1) << "the interrupted fade-out's handler still runs when its time is up";
  EXPECT_EQ(opacities(), (std::vector<double>{0.0, 0.0}));
}

// With no screens there are no windows to fade, yet fadeOut must still run its handler.
TEST_F(EffectControllers, WithoutScreensNothingAnimatesAndTheFadeOutStillCompletes) {
  useScreens(0);
  PFVignetteControllerGL controller(20, CGPointMake(0, 0), kVeil, coordinator().animationProgress());
  controller.fadeIn();
  EXPECT_FALSE(coordinator().animationInProgress()) << "nothing fades in, so no later start may wait on it";
  controller.interrupt();
  EXPECT_FALSE(coordinator().animationInProgress());
  bool handled = false;
  controller.fadeOut([&] { handled = true; });
  EXPECT_FALSE(handled) << "the handler runs on the main queue, never inside the call";
  p.queue.advance(0.01);
  EXPECT_FALSE(coordinator().animationInProgress());
  EXPECT_TRUE(handled) << "a stop must be able to release the controller";
  // Moving a controller with no window controllers has nothing to update.
  controller.moveVignetteAt(CGPointMake(5, 5), 30);  // nothing to move: no crash
}

// Each move records the union of the old and new squares around the centre; all moves between two
// queue passes share one redraw.
TEST_F(EffectControllers, MovesMarkTheUnionAndRedrawOnceInTheNextPass) {
  useScreens(2);
  PFVignetteControllerGL controller(20, CGPointMake(100, 100), kVeil, coordinator().animationProgress());
  auto& first = *controller.featureWindowControllers()[0];
  auto& second = *controller.featureWindowControllers()[1];
  p.queue.runUntilIdle();
  EXPECT_EQ(first.featureView()->framesDrawn(), 1u) << "creation draws once";

  // Squares of side 20 around (100, 100) and (200, 150) span x 90 to 210 and y 90 to 160, which
  // gives width 120 and height 70.
  EXPECT_EQ(first.calculateFeatureUpdateRect(CGPointMake(200, 150)), CGRectMake(90, 90, 120, 70))
      << "the squares of side 20 around the creation position and the new one";
  // The x runs from 200 to 249, so the last move decides prevMousePos.
  for (int i = 0; i < 50; ++i) controller.moveFeatureAt(CGPointMake(200 + i, 150));
  EXPECT_EQ(first.prevMousePos(), CGPointMake(249, 150));
  p.queue.runUntilIdle();
  EXPECT_EQ(first.featureView()->framesDrawn(), 2u) << "fifty moves between passes make one frame";
  EXPECT_EQ(second.featureView()->framesDrawn(), 1u) << "the screen the disc neither left nor entered is not drawn";

  // Moving to (1500, 100), which lies on the second screen, with size 30 updates that screen's
  // view at once, and the first screen redraws in the next pass.
  controller.moveVignetteAt(CGPointMake(1500, 100), 30);
  EXPECT_EQ(second.featureView()->featureDiameter(), 30);
  EXPECT_EQ(second.featureView()->featureCenter(), CGPointMake(1500, 100));
  p.queue.runUntilIdle();
  EXPECT_EQ(first.featureView()->framesDrawn(), 3u);
  p.queue.runUntilIdle();
  EXPECT_EQ(first.featureView()->framesDrawn(), 3u) << "nothing changed: nothing drawn";
}

// The centre is the middle of the second screen; only that overlay gets a clear disc, at
// window-local (2160 − 1440, 450) = (720, 450).
TEST_F(EffectControllers, ClearDiscFollowsThePointerOnItsScreenOnly) {
  useScreens(2);
  PFVignetteControllerGL controller(20, CGPointMake(1440 + 720, 450), kVeil, coordinator().animationProgress());
  p.queue.runUntilIdle();
  auto overlays = effectWindows();
  EXPECT_FALSE(overlays[0]->clearDisc().has_value());
  ASSERT_TRUE(overlays[1]->clearDisc().has_value());
  EXPECT_EQ(overlays[1]->clearDisc()->center, CGPointMake(720, 450));
  EXPECT_DOUBLE_EQ(overlays[1]->clearDisc()->radius, 90) << "size 20 on a 900 high screen: 180 across";
}

// Each row gives screens as frame and scale, and the PFRect that currentScreen must report for a
// view in a 1440 × 900 window at the origin; the last row, with one 1920 × 1080 screen, expects
// all zeros.
TEST_F(EffectControllers, CurrentScreenAndFrameArithmetic) {
  struct Case {
    std::vector<std::pair<CGRect, double>> screens;
    PFRect expected;
  } cases[] = {
      {{{CGRectMake(0, 0, 1440, 900), 1}}, {0, 0, 1440, 900}},
      {{{CGRectMake(0, 0, 1440, 900), 1}, {CGRectMake(1440, 0, 1440, 900), 1}}, {1440, 0, 1440, 900}},
      {{{CGRectMake(0, 0, 1440, 900), 1}, {CGRectMake(1440, 0, 1280, 800), 2}}, {0, 0, 2880, 1800}},
      {{{CGRectMake(0, 0, 1920, 1080), 1}}, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    std::vector<platform::Screen> screens;
    for (const auto& [frame, scale] : c.screens) {
      platform::Screen s;
      s.frame = frame;
      s.scale = scale;
      screens.push_back(s);
    }
    p.screens.setScreens(screens);
    PFOverlayWindow window;
    window.setFrame(CGRectMake(0, 0, 1440, 900), false);
    PFVignetteViewGL view(window.frame(), kVeil);
    window.setContentView(&view);
    EXPECT_EQ(view.currentScreen(), c.expected);
    // The view is declared after the window and so is destroyed first; detaching it here keeps the
    // window from holding a pointer to a destroyed view.
    window.setContentView(nullptr);
  }
}

// A GL context that is never valid and can never be made current, so no effect window gets a
// working context.
class MissingContext final : public platform::GLContext {
 public:
  bool valid() const override { return false; }
  bool makeCurrent() override { return false; }
  void flush() override {}
  void setSwapInterval(int) override {}
};

// The factory counts every context request: two screens make two per start, so two starts must
// reach four.
TEST_F(EffectControllers, WithoutAGLContextNothingIsShownAndTheNextStartTriesAgain) {
  useScreens(2);
  int asked = 0;
  p.windows.setGLContextFactory([&](platform::headless::HeadlessOverlay&) {
    ++asked;
    return std::make_unique<MissingContext>();
  });
  for (int round = 1; round <= 2; ++round) {
    coordinator().startVignetteWithCursorVisible(true, 20, nullptr);
    p.queue.advance(0.6);
    EXPECT_EQ(asked, 2 * round) << "every start asks for a context per screen again";
    for (auto* overlay : effectWindows()) EXPECT_FALSE(overlay->isVisible()) << "no overlay without a context";
    EXPECT_FALSE(coordinator().animationInProgress());
    coordinator().stopCurrentFeature();
    p.queue.advance(0.6);
    EXPECT_TRUE(effectWindows().empty());
  }
  size_t lines = 0;
  for (const auto& line : p.log.lines()) lines += line == "No OpenGL pixel format" ? 1 : 0;
  // The missing pixel format may be logged at most once over both starts and all four windows.
  EXPECT_LE(lines, 1u) << "said once, not per window or per start";
}

// Exposes the protected frameInput of the base view; drawView does nothing, so no drawing runs
// during the checks.
class FrameProbeView final : public PFFeatureViewGL {
 public:
  using PFFeatureViewGL::FrameInput;
  using PFFeatureViewGL::frameInput;
  using PFFeatureViewGL::PFFeatureViewGL;
  void drawView() override {}
};

// The window covers the second screen, x 1440 to 2880. Offsets from its middle (2160, 450) scale
// by 320/720 across and 200/450 down, with the sign reversed: (1440, 0) is −720 and −450 away and
// gives 320 and 200.
TEST_F(EffectControllers, FrameInputPutsTheCentreInQuadUnits) {
  useScreens(2);
  PFOverlayWindow window;
  window.setFrame(CGRectMake(1440, 0, 1440, 900), false);
  FrameProbeView view(window.frame());
  window.setContentView(&view);
  view.setFeatureDiameter(20);
  struct Case {
    CGPoint desktop;
    float px, py, size;
  } cases[] = {
      {{1440 + 720, 450}, 0, 0, 20},
      {{1440, 0}, 320, 200, 20},
      {{1440 + 1440, 900}, -320, -200, 0},  // right and top edges lie outside the view
      {{100, 450}, static_cast<float>(1.6 * (720.0 + 1340.0) / 720.0 * 200.0), 0, 0},  // other screen: no disc
  };
  for (const Case& c : cases) {
    view.setFeatureCenter(c.desktop);
    const FrameProbeView::FrameInput in = view.frameInput();
    EXPECT_FLOAT_EQ(in.px, c.px) << c.desktop.x << "," << c.desktop.y;
    EXPECT_FLOAT_EQ(in.py, c.py);
    EXPECT_EQ(in.size, c.size);
  }
  // Detached before the view goes out of scope ahead of the window, as in the arithmetic test
  // above.
  window.setContentView(nullptr);
}

// The no-highlight controller keeps one entry per screen and opens no effect window, even for a
// position off every screen.
TEST_F(EffectControllers, NoHighlightControllerKeepsTheScreensAndShowsNothing) {
  useScreens(2);
  PFNoHighlightController controller;
  EXPECT_EQ(controller.screens().size(), 2u);
  controller.setNewPosition(CGPointMake(5000, -300));
  EXPECT_TRUE(effectWindows().empty());
}

}  // namespace
