// The user's gestures from end to end on the test X server with a compositor: XTest plays the user, the
// input listener sees the input through its grabs and raw events, the highlight manager turns it into
// commands for the effect coordinator, and what is on screen is read back. A red window lies under the
// overlays, so the screenshots show what the veil lets through.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "analytics/AnalyticsManager.h"
#include "highlight/PFPresenterFeatureController.h"
#include "highlight/effects/magnifier/PFMagnifierControllerGL.h"
#include "input/HighlightManager.h"
#include "input/InputListener.h"
#include "platform/linux/LinuxPlatform.h"
#include "platform/linux/X11InputSource.h"
#include "shell/Seams.h"
#include "support/Monitors.h"
#include "support/ProbeWindow.h"
#include "support/Screenshot.h"
#include "support/TempDir.h"
#include "support/TestDisplay.h"
#include "support/XTestClient.h"
#include "support/AnalyticsStandIns.h"

namespace {

constexpr uint32_t kRed = 0xFF0000;
// The veil, 229 grey at alpha 0.6, over red.
constexpr uint32_t kVeilOverRed = (239u << 16) | (137u << 8) | 137u;

using testsupport::FixedHost;
using testsupport::NoForeground;

class GestureE2ETest : public ::testing::Test {
 protected:
  void SetUp() override {
    HP_REQUIRE_DISPLAY();
    // The preferences the analytics consent is written to stay in the test's folder.
    setenv("XDG_CONFIG_HOME", home_.path().c_str(), 1);
    input_ = std::make_unique<testsupport::XTestClient>();
    testsupport::setMonitors(input_->display(), {{"HP-L", 0, 0, 1920, 1080, true}, {"HP-R", 1920, 0, 1920, 1080, false}});
    red_ = std::make_unique<testsupport::ProbeWindow>(input_->display(), 0, 0, 3840, 1080, kRed);
    red_->focus();
    input_->moveTo(960, 540);
    std::string error;
    platform_ = platform::lx::LinuxPlatform::create(error);
    ASSERT_TRUE(platform_) << error;
    PFPresenterFeatureController::resetForTesting();

    analytics_ = std::make_unique<AnalyticsManager>(
        AnalyticsManager::Seams{&foreground_, &host_, [](const std::string&, const char*, int) { return 0; }});
    analytics_->setOptIn(analytics::kOptInAccepted);
    records_ = std::make_unique<shell::AnalyticsManagerRecords>(analytics_.get());
    manager_ = std::make_unique<HighlightManager>(HighlightManager::Seams{&effects_, records_.get(), &listener_});
    manager_->initialize();
    manager_->setScreenHeight(1080);
    ASSERT_TRUE(listener_.helperThread()) << "global input on the test server";
  }
  void TearDown() override {
    if (manager_) manager_->uninitialize();
    manager_.reset();
    if (platform_) {
      PFPresenterFeatureController::instance().stopCurrentFeature();
      runFor(0.6);
      PFPresenterFeatureController::resetForTesting();
    }
    platform_.reset();
    red_.reset();
    if (input_) testsupport::resetMonitors(input_->display());
  }

  void runFor(double seconds) {
    auto& queue = platform_->queue();
    queue.addTimer(seconds, false, [&queue] { queue.quit(); });
    queue.run();
  }

  void expectColour(int x, int y, uint32_t rgb, const char* what) {
    std::array<uint8_t, 4> pixel{};
    const bool ok = testsupport::waitUntil(
        [&] {
          runFor(0.02);
          pixel = testsupport::captureScreen(input_->display(), x, y, 1, 1).pixel(0, 0);
          return testsupport::colourNear(pixel, rgb, 4);
        },
        2000);
    EXPECT_TRUE(ok) << what << " at (" << x << ", " << y << "): got " << testsupport::describePixel(pixel);
  }

  void shoot(const char* name) {
    if (const char* shots = std::getenv("HALOPOINT_TEST_SHOTS")) {
      testsupport::captureScreen(input_->display(), 0, 0, 3840, 1080).savePng(std::string(shots) + "/" + name);
    }
  }

  // The "hlaction" of every effect record, in order.
  std::vector<std::string> effectRecords() const {
    std::vector<std::string> actions;
    for (const auto& record : analytics_->events()) {
      if (record.contains("hlaction")) {
        actions.push_back(record["hlaction"].get<std::string>() +
                          (record.contains("size") ? " " + std::to_string(record["size"].get<int>()) : ""));
      }
    }
    return actions;
  }

  testsupport::TempDir home_;
  std::unique_ptr<testsupport::XTestClient> input_;
  std::unique_ptr<testsupport::ProbeWindow> red_;
  std::unique_ptr<platform::lx::LinuxPlatform> platform_;
  NoForeground foreground_;
  FixedHost host_;
  std::unique_ptr<AnalyticsManager> analytics_;
  std::unique_ptr<shell::AnalyticsManagerRecords> records_;
  shell::CoordinatorEffects effects_;
  platform::lx::X11InputSource source_;
  InputListener listener_{&source_};
  std::unique_ptr<HighlightManager> manager_;
};

TEST_F(GestureE2ETest, MiddleClickShowsTheVeilTheDiscFollowsAndGrowsEscapeFadesItAway) {
  // The middle click: the veil fades in, the disc (20 percent of 1080, radius 108) around the pointer.
  input_->click(2);
  runFor(0.7);
  expectColour(960, 540, kRed, "the disc shows the window below");
  expectColour(960 + 120, 540, kVeilOverRed, "the veil just outside the disc");
  expectColour(2880, 540, kVeilOverRed, "the veil on the other monitor");
  shoot("gesture-1-veil.png");
  EXPECT_EQ(manager_->effect(), HighlightEffectVignette);
  EXPECT_EQ(red_->count(ButtonPress, 2), 0) << "the middle click never reaches the window";

  // Real pointer motion: the disc follows.
  input_->moveTo(1100, 440);
  input_->moveTo(1200, 300);
  expectColour(1200, 300, kRed, "the disc moved with the pointer");
  expectColour(960, 540, kVeilOverRed, "the old place is veiled again");
  shoot("gesture-2-follow.png");

  // Five wheel steps up: 30 percent of 1080, radius 162. The window never sees them.
  input_->wheel(5);
  // The steps reach the main queue in order; a loaded machine may take a while to work through them.
  EXPECT_TRUE(testsupport::waitUntil(
      [&] {
        runFor(0.02);
        return manager_->diameter() == 30.0f;
      },
      5000))
      << "the disc is at " << manager_->diameter() << " percent";
  expectColour(1200 + 150, 300, kRed, "inside the grown disc");
  expectColour(1200 + 175, 300, kVeilOverRed, "just outside the grown disc");
  shoot("gesture-3-grown.png");
  EXPECT_EQ(red_->count(ButtonPress, 4), 0) << "the wheel is swallowed while the veil is shown";

  // The resize is reported at the first motion more than two whole seconds after the last step.
  runFor(3.1);
  input_->moveTo(1210, 300);
  runFor(0.2);

  // Escape: the veil fades away; the key itself reaches the window.
  input_->tapKey(XK_Escape);
  runFor(0.7);
  expectColour(1200 + 175, 300, kRed, "no veil after the fade-out");
  expectColour(2880, 540, kRed, "no veil on the other monitor");
  shoot("gesture-4-gone.png");
  EXPECT_EQ(manager_->effect(), HighlightEffectNone);
  EXPECT_TRUE(red_->waitFor(KeyRelease, XKeysymToKeycode(input_->display(), XK_Escape), 2000));

  EXPECT_EQ(effectRecords(), (std::vector<std::string>{"enable 20", "resize 30", "disable"}));
  // The wheel reaches the window again once nothing is shown.
  input_->wheel(1);
  EXPECT_TRUE(red_->waitFor(ButtonPress, 4, 2000));
}

// Unplugging a monitor while the veil is shown takes the veil away; the gesture machine follows, so the
// wheel reaches the applications again and the next middle click starts the veil on the screens left.
TEST_F(GestureE2ETest, AScreenChangeWhileTheVeilIsShownEndsItAndTheNextClickStartsItAgain) {
  input_->click(2);
  runFor(0.7);
  ASSERT_EQ(manager_->effect(), HighlightEffectVignette);
  expectColour(2880, 540, kVeilOverRed, "the veil on the second monitor");

  // Xvfb announces no change for monitors defined this way: the screens look again, as at an announcement.
  testsupport::setMonitors(input_->display(), {{"HP-L", 0, 0, 1920, 1080, true}});
  platform_->screens().refresh();
  EXPECT_EQ(manager_->effect(), HighlightEffectNone);
  expectColour(960 + 120, 540, kRed, "the veil went with the change");
  expectColour(2880, 540, kRed, "nothing left on the monitor that went");

  input_->wheel(1);
  EXPECT_TRUE(red_->waitFor(ButtonPress, 4, 2000)) << "the wheel reaches the window again";

  input_->click(2);
  EXPECT_TRUE(testsupport::waitUntil(
      [&] {
        runFor(0.02);
        return manager_->effect() == HighlightEffectVignette;
      },
      5000))
      << "the next middle click starts the veil";
  expectColour(960 + 120, 540, kVeilOverRed, "the veil is back");
  expectColour(2880, 540, kRed, "and only where a monitor is");
  EXPECT_EQ(effectRecords(), (std::vector<std::string>{"enable 20", "disable", "enable 20"}));
}

// The circle is entered only through startCircle; from there the middle button switches to the
// magnifier, and a wheel step restarts the magnifier at the new size.
TEST_F(GestureE2ETest, FromTheCircleTheMiddleButtonSwitchesToTheMagnifierAndTheWheelRestartsIt) {
  auto& coordinator = PFPresenterFeatureController::instance();
  manager_->startCircle();
  runFor(0.7);
  ASSERT_EQ(manager_->effect(), HighlightEffectCircle);
  ASSERT_NE(coordinator.circleController(), nullptr);

  input_->click(2);
  EXPECT_TRUE(testsupport::waitUntil(
      [&] {
        runFor(0.02);
        return manager_->effect() == HighlightEffectMagnifier;
      },
      5000));
  EXPECT_EQ(coordinator.circleController(), nullptr) << "the switch interrupts the circle at once";
  ASSERT_NE(coordinator.magnifierController(), nullptr);
  const PFMagnifierControllerGL* first = coordinator.magnifierController();
  EXPECT_EQ(first->diameter(), 20);
  EXPECT_EQ(red_->count(ButtonPress, 2), 0) << "the middle click never reaches the window";

  input_->wheel(1);
  EXPECT_TRUE(testsupport::waitUntil(
      [&] {
        runFor(0.02);
        return coordinator.magnifierController() != nullptr && coordinator.magnifierController()->diameter() == 22;
      },
      5000))
      << "the magnifier restarted at 22 percent";
  EXPECT_EQ(manager_->effect(), HighlightEffectMagnifier);
  EXPECT_EQ(red_->count(ButtonPress, 4), 0) << "the wheel is swallowed while the magnifier is shown";
  EXPECT_EQ(effectRecords(), (std::vector<std::string>{"enable 20", "enable 22"}))
      << "the circle's start and the restart are recorded; the switch and the restart's stop are not";
}

}  // namespace
