// The vignette on a real X server with a compositor: what a person sees through it, and that it lets
// clicks through. A red window lies under the overlays so the screenshots show what the veil lets through.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "highlight/PFFeatureControllerGL.h"
#include "highlight/PFPresenterFeatureController.h"
#include "highlight/effects/vignette/PFVignetteControllerGL.h"
#include "platform/linux/LinuxPlatform.h"
#include "platform/linux/X11Overlay.h"
#include "support/Monitors.h"
#include "support/ProbeWindow.h"
#include "support/Screenshot.h"
#include "support/TestDisplay.h"
#include "support/XTestClient.h"

namespace {

constexpr uint32_t kRed = 0xFF0000;
// The veil, 229 grey written at alpha 1 and faded to 0.6, over red.
constexpr uint32_t kVeilOverRed = (239u << 16) | (137u << 8) | 137u;
constexpr uint32_t kOpaqueVeil = 0xE5E5E5;

class VignetteOnScreen : public ::testing::Test {
 protected:
  void SetUp() override {
    HP_REQUIRE_DISPLAY();
    input_ = std::make_unique<testsupport::XTestClient>();
    testsupport::setMonitors(input_->display(), {{"HP-L", 0, 0, 1920, 1080, true}, {"HP-R", 1920, 0, 1920, 1080, false}});
    red_ = std::make_unique<testsupport::ProbeWindow>(input_->display(), 0, 0, 3840, 1080, kRed);
    std::string error;
    platform_ = platform::lx::LinuxPlatform::create(error);
    ASSERT_TRUE(platform_) << error;
    PFPresenterFeatureController::resetForTesting();
    input_->moveTo(960, 540);
  }
  void TearDown() override {
    if (platform_) {
      coordinator().stopCurrentFeature();
      runFor(0.6);
      PFPresenterFeatureController::resetForTesting();
    }
    platform_.reset();
    red_.reset();
    if (input_) testsupport::resetMonitors(input_->display());
    if (stoppedCompositor_) restartCompositor();
  }

  static PFPresenterFeatureController& coordinator() { return PFPresenterFeatureController::instance(); }

  void runFor(double seconds) {
    auto& queue = platform_->queue();
    queue.addTimer(seconds, false, [&queue] { queue.quit(); });
    queue.run();
  }

  // X coordinates; the compositor repaints asynchronously, so allow it a moment to settle.
  std::array<uint8_t, 4> pixelAt(int x, int y) {
    const testsupport::Image image = testsupport::captureScreen(input_->display(), x, y, 1, 1);
    return image.pixel(0, 0);
  }
  void expectColour(int x, int y, uint32_t rgb, const char* what) {
    std::array<uint8_t, 4> pixel{};
    const bool ok = testsupport::waitUntil(
        [&] {
          runFor(0.02);
          pixel = pixelAt(x, y);
          return testsupport::colourNear(pixel, rgb, 4);
        },
        1500);
    EXPECT_TRUE(ok) << what << " at (" << x << ", " << y << "): got " << testsupport::describePixel(pixel);
  }

  // Stops this display's compositor (and only this one: other X sessions may run their own).
  void stopCompositor() {
    const std::string display = std::string("DISPLAY=") + std::getenv("DISPLAY");
    DIR* proc = opendir("/proc");
    ASSERT_NE(proc, nullptr);
    while (dirent* entry = readdir(proc)) {
      const std::string pid = entry->d_name;
      if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
      std::ifstream comm("/proc/" + pid + "/comm");
      std::string name;
      std::getline(comm, name);
      if (name != "picom") continue;
      std::ifstream environ("/proc/" + pid + "/environ");
      std::stringstream all;
      all << environ.rdbuf();
      std::string var;
      bool ours = false;
      while (std::getline(all, var, '\0')) ours = ours || var == display;
      if (ours) kill(std::stoi(pid), SIGTERM);
    }
    closedir(proc);
    stoppedCompositor_ = true;
    ASSERT_TRUE(testsupport::waitUntil([&] { return !testsupport::compositorRunning(input_->display()); }, 5000));
  }
  void restartCompositor() {
    ASSERT_EQ(std::system("setsid picom --backend xrender --config /dev/null >/dev/null 2>&1 &"), 0);
    EXPECT_TRUE(testsupport::waitUntil([&] { return testsupport::compositorRunning(input_->display()); }, 5000));
  }

  std::unique_ptr<testsupport::XTestClient> input_;
  std::unique_ptr<testsupport::ProbeWindow> red_;
  std::unique_ptr<platform::lx::LinuxPlatform> platform_;
  bool stoppedCompositor_ = false;
};

TEST_F(VignetteOnScreen, VeilOnEveryMonitorWithTheDiscAroundThePointerFollowingMovesAndSizes) {
  coordinator().startVignetteWithCursorVisible(true, 20, nullptr);
  runFor(0.6);
  // Size 20 on a 1080 high screen: a disc 216 across, radius 108.
  expectColour(960, 540, kRed, "the disc shows the window below");
  expectColour(960 + 100, 540, kRed, "inside the disc's edge");
  expectColour(960 + 120, 540, kVeilOverRed, "just outside the disc");
  expectColour(100, 100, kVeilOverRed, "the veil on the pointer's monitor");
  expectColour(2880, 540, kVeilOverRed, "an unbroken veil on the other monitor");
  if (const char* shots = std::getenv("HALOPOINT_TEST_SHOTS")) {
    testsupport::captureScreen(input_->display(), 0, 0, 3840, 1080).savePng(std::string(shots) + "/vignette.png");
  }

  // The pointer moves 240 right and 240 up: the coordinator is told the change, y downwards.
  input_->moveTo(1200, 300);
  coordinator().setX(240, -240);
  expectColour(1200, 300, kRed, "the disc moved with the pointer");
  expectColour(960, 540, kVeilOverRed, "the old place is veiled again");

  coordinator().setDiameter(40);
  expectColour(1200 + 200, 300, kRed, "a disc twice as large");

  // Across to the other monitor: the disc goes with it.
  input_->moveTo(2880, 540);
  coordinator().setX(1680, 240);
  expectColour(2880, 540, kRed, "the disc on the second monitor");
  expectColour(1200, 300, kVeilOverRed, "the first monitor is fully veiled");

  coordinator().stopCurrentFeature();
  runFor(0.6);
  expectColour(2880, 540 + 300, kRed, "after the fade-out nothing is left on screen");
  expectColour(100, 100, kRed, "after the fade-out nothing is left on screen");
}

TEST_F(VignetteOnScreen, ClicksAndWheelReachTheWindowBelowTheVeil) {
  coordinator().startVignetteWithCursorVisible(true, 20, nullptr);
  runFor(0.6);
  red_->clear();
  input_->moveTo(2880, 900);
  input_->click(1);
  input_->wheel(-1);
  EXPECT_TRUE(red_->waitFor(ButtonPress, 1, 2000)) << "a click on the veil reaches the window below";
  EXPECT_TRUE(red_->waitFor(ButtonPress, 5, 2000)) << "so does the wheel";
}

TEST_F(VignetteOnScreen, StaysAboveWindowsMappedLater) {
  coordinator().startVignetteWithCursorVisible(true, 20, nullptr);
  runFor(0.6);
  testsupport::ProbeWindow blue(input_->display(), 2400, 200, 400, 300, 0x0000FF);
  runFor(0.1);  // the platform sees the new window and raises the overlays again
  constexpr uint32_t kVeilOverBlue = (137u << 16) | (137u << 8) | 239u;
  expectColour(2600, 350, kVeilOverBlue, "the veil covers a window mapped after it");
}

TEST_F(VignetteOnScreen, WithoutACompositorTheDiscIsCutOutOfAnOpaqueVeil) {
  stopCompositor();
  runFor(0.1);  // the platform hears that the compositor went
  EXPECT_FALSE(platform_->windows().compositorActive());
  coordinator().startVignetteWithCursorVisible(true, 20, nullptr);
  runFor(0.6);
  expectColour(960, 540, kRed, "the desktop through the cut-out disc");
  expectColour(960 + 150, 540, kOpaqueVeil, "an opaque veil");
  expectColour(2880, 540, kOpaqueVeil, "an opaque veil on the other monitor");

  // The compositor comes back while the veil is shown: translucent again, no cut-out needed.
  restartCompositor();
  stoppedCompositor_ = false;
  runFor(0.2);
  EXPECT_TRUE(platform_->windows().compositorActive());
  expectColour(960 + 150, 540, kVeilOverRed, "translucent once the compositor is back");
  expectColour(960, 540, kRed, "and the disc still clear");
}

// Without a compositor nothing keeps a copy of the veil's picture for the server: where it loses a part
// (a window that covered the overlay goes away), it clears that part to the window's background and
// reports it with an Expose event, and frames that redraw only the disc's box would leave the hole. The
// overlay hears of the loss and draws a whole frame. The loss is made by XClearArea, which does exactly
// what the server does then: on this server a window mapped over the veil and removed took nothing from
// it (the server kept the picture), so that would not test the repair.
TEST_F(VignetteOnScreen, WithoutACompositorAPictureTheServerLostIsDrawnAgain) {
  stopCompositor();
  runFor(0.1);
  ASSERT_FALSE(platform_->windows().compositorActive());
  coordinator().startVignetteWithCursorVisible(true, 20, nullptr);
  runFor(0.6);
  expectColour(2600, 350, kOpaqueVeil, "the veil before the loss");
  PFFeatureWindowControllerGL& right = *coordinator().vignetteController()->featureWindowControllers()[1];
  auto* overlay = dynamic_cast<platform::lx::X11Overlay*>(right.window()->surface());
  ASSERT_NE(overlay, nullptr);
  const uint64_t framesBefore = right.featureView()->framesDrawn();

  // Window coordinates: the right monitor's overlay starts at x 1920.
  XClearArea(input_->display(), overlay->xWindow(), 2400 - 1920, 200, 400, 300, True);
  XFlush(input_->display());
  expectColour(2600, 350, kOpaqueVeil, "the veil drawn again where it was lost");
  expectColour(2401, 201, kOpaqueVeil, "up to the lost part's corner");
  expectColour(960, 540, kRed, "the disc still clear");
  EXPECT_GT(right.featureView()->framesDrawn(), framesBefore) << "the pointer did not move: only the loss redrew";
}

}  // namespace
