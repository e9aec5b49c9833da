// Frames that redraw and present only the part of a window the disc left or entered, on a real X server
// with a compositor: after a long random run of moves (across both monitors), resizes and fades, what
// the screen shows must be exactly what a whole redraw of the final state shows, and nothing of an earlier
// disc may be left anywhere. A red window lies under the overlays.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <ostream>
#include <random>
#include <string>

#include "highlight/PFFeatureControllerGL.h"
#include "highlight/PFPresenterFeatureController.h"
#include "highlight/effects/circle/PFCircleControllerGL.h"
#include "highlight/effects/magnifier/PFMagnifierControllerGL.h"
#include "highlight/effects/vignette/PFVignetteControllerGL.h"
#include "platform/Platform.h"
#include "platform/linux/LinuxPlatform.h"
#include "platform/linux/X11ScreenCapture.h"
#include "support/Monitors.h"
#include "support/ProbeWindow.h"
#include "support/Screenshot.h"
#include "support/TestDisplay.h"
#include "support/XTestClient.h"

namespace {

constexpr uint32_t kRed = 0xFF0000;
// The veil, 229 grey written at alpha 1 and faded to 0.6, over red.
constexpr uint32_t kVeilOverRed = (239u << 16) | (137u << 8) | 137u;
constexpr int kScreenWidth = 3840;
constexpr int kScreenHeight = 1080;

enum class Kind { Vignette, Circle, Magnifier };

struct EffectCase {
  const char* name;
  Kind kind;
  uint32_t outsideTheDisc;  // what the screen shows away from the disc
  unsigned seed;
  friend void PrintTo(const EffectCase& c, std::ostream* out) { *out << c.name; }
};

class PartialFramesOnScreen : public ::testing::TestWithParam<EffectCase> {
 protected:
  void SetUp() override {
    HP_REQUIRE_DISPLAY();
    input_ = std::make_unique<testsupport::XTestClient>();
    testsupport::setMonitors(input_->display(),
                             {{"HP-L", 0, 0, 1920, 1080, true}, {"HP-R", 1920, 0, 1920, 1080, false}});
    red_ = std::make_unique<testsupport::ProbeWindow>(input_->display(), 0, 0, kScreenWidth, kScreenHeight, kRed);
    std::string error;
    platform_ = platform::lx::LinuxPlatform::create(error);
    ASSERT_TRUE(platform_) << error;
    capture_ = std::make_unique<platform::lx::X11ScreenCapture>(
        platform_->display(), [this] { return platform_->screens().primaryXRect(); });
    previousCapture_ = platform::setScreenCapture(capture_.get());
    PFPresenterFeatureController::resetForTesting();
    input_->moveTo(960, 540);
  }
  void TearDown() override {
    if (platform_) {
      coordinator().stopCurrentFeature();
      runFor(0.6);
      PFPresenterFeatureController::resetForTesting();
      platform::setScreenCapture(previousCapture_);
    }
    capture_.reset();
    platform_.reset();
    red_.reset();
    if (input_) testsupport::resetMonitors(input_->display());
  }

  static PFPresenterFeatureController& coordinator() { return PFPresenterFeatureController::instance(); }

  void runFor(double seconds) {
    auto& queue = platform_->queue();
    queue.addTimer(seconds, false, [&queue] { queue.quit(); });
    queue.run();
  }

  PFFeatureControllerGL* shown() const {
    auto& c = coordinator();
    if (c.vignetteController() != nullptr) return c.vignetteController();
    if (c.circleController() != nullptr) return c.circleController();
    return c.magnifierController();
  }

  // The whole desktop once the compositor has caught up: two captures in a row alike.
  testsupport::Image settledScreen() {
    testsupport::Image last = testsupport::captureScreen(input_->display(), 0, 0, kScreenWidth, kScreenHeight);
    for (int attempt = 0; attempt < 60; ++attempt) {
      runFor(0.05);
      testsupport::Image next = testsupport::captureScreen(input_->display(), 0, 0, kScreenWidth, kScreenHeight);
      if (next.rgba == last.rgba) return next;
      last = std::move(next);
    }
    ADD_FAILURE() << "the screen did not settle within 3 s";
    return last;
  }

  std::unique_ptr<testsupport::XTestClient> input_;
  std::unique_ptr<testsupport::ProbeWindow> red_;
  std::unique_ptr<platform::lx::LinuxPlatform> platform_;
  std::unique_ptr<platform::lx::X11ScreenCapture> capture_;
  platform::ScreenCapture* previousCapture_ = nullptr;
};

}  // namespace

TEST_P(PartialFramesOnScreen, ARandomRunOfMovesResizesAndFadesEndsWithTheWholeRedrawsPicture) {
  const EffectCase& c = GetParam();
  auto& coordinator = PartialFramesOnScreen::coordinator();
  switch (c.kind) {
    case Kind::Vignette: coordinator.startVignetteWithCursorVisible(true, 20, nullptr); break;
    case Kind::Circle: coordinator.startCircleWithCursorVisible(true, 20, nullptr); break;
    case Kind::Magnifier: coordinator.startMagnifierWithCursorVisible(true, 20, nullptr); break;
  }
  runFor(0.6);
  PFFeatureControllerGL* effect = shown();
  ASSERT_NE(effect, nullptr);
  ASSERT_EQ(effect->featureWindowControllers().size(), 2u);

  std::mt19937 random(c.seed);
  auto uniform = [&random](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
  bool fadedOut = false;
  double size = 20;
  for (int step = 0; step < 150; ++step) {
    const int what = uniform(0, 99);
    if (what < 80) {
      // Mostly short moves; now and then a jump that may cross to the other monitor, or run into an edge.
      const bool jump = uniform(0, 9) == 0;
      coordinator.setX(jump ? uniform(-2500, 2500) : uniform(-80, 80), jump ? uniform(-700, 700) : uniform(-80, 80));
    } else if (what < 90) {
      size = uniform(10, 50);
      coordinator.setDiameter(size);
    } else {
      for (const auto& window : effect->featureWindowControllers()) {
        if (fadedOut) {
          window->fadeIn(nullptr);
        } else {
          window->fadeOut(nullptr);
        }
      }
      fadedOut = !fadedOut;
    }
    runFor(uniform(1, 25) / 1000.0);
  }
  if (fadedOut) {
    for (const auto& window : effect->featureWindowControllers()) window->fadeIn(nullptr);
  }
  runFor(0.7);

  const testsupport::Image drawnInParts = settledScreen();
  for (const auto& window : effect->featureWindowControllers()) window->featureView()->setNeedsWholeDisplay();
  runFor(0.1);
  const testsupport::Image drawnWhole = settledScreen();

  // Monitor by monitor: the same picture, pixel for pixel.
  for (int monitor = 0; monitor < 2; ++monitor) {
    size_t differing = 0;
    for (int y = 0; y < kScreenHeight; ++y) {
      for (int x = monitor * 1920; x < (monitor + 1) * 1920; ++x) {
        if (drawnInParts.pixel(x, y) == drawnWhole.pixel(x, y)) continue;
        if (differing++ == 0) {
          ADD_FAILURE() << c.name << ": first difference at (" << x << ", " << y << "): "
                        << testsupport::describePixel(drawnInParts.pixel(x, y)) << " drawn in parts, "
                        << testsupport::describePixel(drawnWhole.pixel(x, y)) << " drawn whole";
        }
      }
    }
    EXPECT_EQ(differing, 0u) << c.name << ": pixels of monitor " << monitor << " unlike the whole redraw";
  }

  // No trail: away from the final disc the screen shows only what the effect shows outside any disc.
  const CGPoint centre = coordinator.highlightLocation();
  const double cx = centre.x;
  const double cy = kScreenHeight - centre.y;  // X rows grow downwards
  const double radius = kScreenHeight * size / 200.0;
  size_t trail = 0;
  for (int y = 0; y < kScreenHeight; y += 2) {
    for (int x = 0; x < kScreenWidth; x += 2) {
      if (std::hypot(x + 0.5 - cx, y + 0.5 - cy) <= radius + 3) continue;
      const auto pixel = drawnInParts.pixel(x, y);
      if (testsupport::colourNear(pixel, c.outsideTheDisc, 4)) continue;
      if (trail++ == 0) {
        ADD_FAILURE() << c.name << ": (" << x << ", " << y << ") away from the disc at (" << cx << ", " << cy
                      << ") shows " << testsupport::describePixel(pixel);
      }
    }
  }
  EXPECT_EQ(trail, 0u) << c.name << ": pixels of an earlier disc left behind";
}

INSTANTIATE_TEST_SUITE_P(Effects, PartialFramesOnScreen,
                         ::testing::Values(EffectCase{"vignette", Kind::Vignette, kVeilOverRed, 16},
                                           EffectCase{"circle", Kind::Circle, kRed, 1616},
                                           EffectCase{"magnifier", Kind::Magnifier, kRed, 161616}),
                         [](const ::testing::TestParamInfo<EffectCase>& param) { return std::string(param.param.name); });
