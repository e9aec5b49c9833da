// The circle, the magnifier and the screen capture on a real X server with a compositor. Windows of
// known colours lie under the overlays, so the screenshots show what the effects do with them.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "highlight/PFPresenterFeatureController.h"
#include "highlight/effects/magnifier/PFMagnifierControllerGL.h"
#include "platform/Platform.h"
#include "platform/linux/LinuxPlatform.h"
#include "platform/linux/X11ScreenCapture.h"
#include "support/Monitors.h"
#include "support/ProbeWindow.h"
#include "support/Screenshot.h"
#include "support/TestDisplay.h"
#include "support/XTestClient.h"
#include "support/LogCapture.h"

namespace {

constexpr uint32_t kRed = 0xFF0000;
constexpr uint32_t kBlue = 0x0000FF;
constexpr uint32_t kGreen = 0x00FF00;
constexpr uint32_t kYellow = 0xFFFF00;
constexpr uint32_t kWhite = 0xFFFFFF;

using testsupport::LogCapture;

class CircleMagnifierOnScreen : public ::testing::Test {
 protected:
  void SetUp() override {
    HP_REQUIRE_DISPLAY();
    input_ = std::make_unique<testsupport::XTestClient>();
    testsupport::setMonitors(input_->display(),
                             {{"HP-L", 0, 0, 1920, 1080, true}, {"HP-R", 1920, 0, 1920, 1080, false}});
    red_ = std::make_unique<testsupport::ProbeWindow>(input_->display(), 0, 0, 3840, 1080, kRed);
    // The blue block lies right of and around the first monitor's centre, the green one where the
    // pointer goes later.
    blue_ = std::make_unique<testsupport::ProbeWindow>(input_->display(), 980, 520, 40, 40, kBlue);
    green_ = std::make_unique<testsupport::ProbeWindow>(input_->display(), 1510, 290, 40, 40, kGreen);
    std::string error;
    platform_ = platform::lx::LinuxPlatform::create(error);
    ASSERT_TRUE(platform_) << error;
    capture_ = std::make_unique<platform::lx::X11ScreenCapture>(
        platform_->display(), [this] { return platform_->screens().primaryXRect(); });
    previousCapture_ = platform::setScreenCapture(capture_.get());
    PFPresenterFeatureController::resetForTesting();
    input_->moveTo(960, 540);
    // The compositor paints new windows when it gets to them: the magnifier's capture must find these on
    // the screen, not the root's background or the red window without the blocks.
    auto shows = [&](int x, int y, uint32_t rgb) {
      return testsupport::colourNear(testsupport::captureScreen(input_->display(), x, y, 1, 1).pixel(0, 0), rgb, 4);
    };
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return shows(1000, 540, kBlue) && shows(1530, 310, kGreen) && shows(100, 100, kRed) && shows(2880, 540, kRed); },
        5000))
        << "the probe windows never showed";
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
    yellow_.reset();
    green_.reset();
    blue_.reset();
    red_.reset();
    if (input_) testsupport::resetMonitors(input_->display());
  }

  static PFPresenterFeatureController& coordinator() { return PFPresenterFeatureController::instance(); }

  void runFor(double seconds) {
    auto& queue = platform_->queue();
    queue.addTimer(seconds, false, [&queue] { queue.quit(); });
    queue.run();
  }

  // X coordinates; the compositor repaints asynchronously, so allow it a moment to settle.
  void expectColour(int x, int y, uint32_t rgb, const std::string& what) {
    std::array<uint8_t, 4> pixel{};
    const bool ok = testsupport::waitUntil(
        [&] {
          runFor(0.02);
          pixel = testsupport::captureScreen(input_->display(), x, y, 1, 1).pixel(0, 0);
          return testsupport::colourNear(pixel, rgb, 4);
        },
        1500);
    EXPECT_TRUE(ok) << what << " at (" << x << ", " << y << "): got " << testsupport::describePixel(pixel);
  }

  std::unique_ptr<testsupport::XTestClient> input_;
  std::unique_ptr<testsupport::ProbeWindow> red_, blue_, green_, yellow_;
  std::unique_ptr<platform::lx::LinuxPlatform> platform_;
  std::unique_ptr<platform::lx::X11ScreenCapture> capture_;
  platform::ScreenCapture* previousCapture_ = nullptr;
};

// Size 20 on a 1080 high monitor: a lens 216 px across. Inside it, screen point p shows the capture's
// point P + (p - P) / 2 for the pointer at P: the blue block at x 980..1020 appears at x 1000..1080.
TEST_F(CircleMagnifierOnScreen, MagnifierEnlargesTheFrozenCaptureTwiceAboutThePointer) {
  coordinator().startMagnifierWithCursorVisible(true, 20, nullptr);
  runFor(0.6);
  expectColour(1040, 560, kBlue, "the blue block, enlarged");
  expectColour(1060, 545, kBlue, "the blue block's enlarged right part, where the desktop is red");
  expectColour(990, 540, kRed, "the capture's red left of the block, where the desktop is blue");
  expectColour(960, 540, kRed, "the point under the pointer stays under it");
  expectColour(960 + 105, 540, kWhite, "the border band at the lens edge");
  expectColour(960, 540 - 106, kWhite, "the border band at the lens edge");
  expectColour(960 + 130, 540, kRed, "the desktop outside the lens");
  expectColour(2880, 540, kRed, "no lens on the other monitor");
  if (const char* shots = std::getenv("HALOPOINT_TEST_SHOTS")) {
    testsupport::captureScreen(input_->display(), 0, 0, 3840, 1080).savePng(std::string(shots) + "/magnifier.png");
  }
  // The capture went to the texture once the first frame was drawn.
  for (const auto& wc : coordinator().magnifierController()->featureWindowControllers()) {
    const auto* magnifier = static_cast<const PFMagnifierWindowControllerGL*>(wc.get());
    EXPECT_TRUE(magnifier->rawData().empty()) << "handed over to the texture";
    EXPECT_EQ(magnifier->bufferWidth(), 1920u);
  }

  // A window mapped now is not in the capture: the lens moved over it still shows the capture.
  yellow_ = std::make_unique<testsupport::ProbeWindow>(input_->display(), 1450, 250, 200, 200, kYellow);
  runFor(0.1);
  input_->moveTo(1500, 300);
  coordinator().setX(540, -240);
  expectColour(1560, 320, kGreen, "the green block enlarged about the moved pointer");
  expectColour(1500, 300, kRed, "the captured red under the pointer, not the yellow window");
  expectColour(1630, 420, kYellow, "the new window outside the lens");
  expectColour(1000, 540, kBlue, "the old lens place shows the desktop again");
}

// Size 20: the ring's outer edge 216 px across, 3.75 px wide; no target with the cursor shown; nothing
// on the other monitor.
TEST_F(CircleMagnifierOnScreen, CircleRingAroundThePointerOnItsMonitorOnly) {
  coordinator().startCircleWithCursorVisible(true, 20, nullptr);
  runFor(0.6);
  expectColour(960 + 106, 540, kWhite, "the ring right of the pointer");
  expectColour(960, 540 + 106, kWhite, "the ring below the pointer");
  expectColour(960, 540, kRed, "no target at the centre with the cursor shown");
  expectColour(960 + 95, 540, kRed, "inside the ring");
  expectColour(960 + 115, 540, kRed, "outside the ring");
  expectColour(2880 + 106, 540, kRed, "no ring on the other monitor");

  input_->moveTo(2880, 540);
  coordinator().setX(1920, 0);
  expectColour(2880 + 106, 540, kWhite, "the ring followed the pointer to the other monitor");
  expectColour(960 + 106, 540, kRed, "and left the first one");
}

struct CaptureCase {
  const char* what;
  bool ownConnection;
  bool sharedMemory;
};

// The capture of a rectangle holding the blue block's top half: RGBA, opaque, bottom row first, the
// same through shared memory and through the connection, on the platform's connection or its own.
TEST_F(CircleMagnifierOnScreen, CapturesArePremultipliedRgbaBottomRowFirst) {
  // X rectangle (970, 540, 60, 40): rows 540..559 hold the block (x 980..1019), rows 560..579 are red.
  const CGRect frame = platform::lx::desktopRectFromX(970, 540, 60, 40, platform_->screens().primaryXRect());
  const CaptureCase cases[] = {{"shared memory, platform connection", false, true},
                               {"through the connection", false, false},
                               {"shared memory, own connection", true, true}};
  for (const CaptureCase& c : cases) {
    SCOPED_TRACE(c.what);
    platform::lx::X11ScreenCapture own;
    platform::lx::X11ScreenCapture& capture = c.ownConnection ? own : *capture_;
    capture.setSharedMemoryAllowed(c.sharedMemory);
    const auto image = capture.captureScreen(frame);
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(capture.lastUsedSharedMemory(), c.sharedMemory);
    ASSERT_EQ(image->width, 60u);
    ASSERT_EQ(image->height, 40u);
    ASSERT_EQ(image->rgba.size(), 60u * 40 * 4);
    auto at = [&](int col, int row) {
      const size_t i = (size_t(row) * 60 + size_t(col)) * 4;
      return std::array<uint8_t, 4>{image->rgba[i], image->rgba[i + 1], image->rgba[i + 2], image->rgba[i + 3]};
    };
    EXPECT_EQ(at(30, 0), (std::array<uint8_t, 4>{255, 0, 0, 255})) << "the first row is the bottom one";
    EXPECT_EQ(at(30, 39), (std::array<uint8_t, 4>{0, 0, 255, 255})) << "the last row is the top one";
    EXPECT_EQ(at(5, 39), (std::array<uint8_t, 4>{255, 0, 0, 255})) << "left of the block";
    EXPECT_EQ(at(30, 25), (std::array<uint8_t, 4>{0, 0, 255, 255}));
    EXPECT_EQ(at(30, 15), (std::array<uint8_t, 4>{255, 0, 0, 255}));
  }
}

// A display that cannot be reached and a rectangle outside the screen: one log line each, no picture.
TEST_F(CircleMagnifierOnScreen, FailedCapturesLogOneLineAndGiveNothing) {
  struct Case {
    const char* what;
    std::unique_ptr<platform::lx::X11ScreenCapture> capture;
    CGRect frame;
    const char* logged;
  };
  Case cases[2] = {
      {"no such display", std::make_unique<platform::lx::X11ScreenCapture>(":4099"), CGRectMake(0, 0, 100, 100),
       "cannot open the X display \":4099\""},
      {"outside the screen", nullptr, CGRectMake(5000, 0, 100, 100), "failed (X error"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (bool shared : {true, false}) {
      platform::lx::X11ScreenCapture& capture = c.capture ? *c.capture : *capture_;
      capture.setSharedMemoryAllowed(shared);
      LogCapture log;
      EXPECT_FALSE(capture.captureScreen(c.frame).has_value());
      ASSERT_EQ(log.lines.size(), 1u);
      EXPECT_NE(log.lines[0].find(c.logged), std::string::npos) << log.lines[0];
    }
  }
  // The platform's connection still works afterwards.
  EXPECT_TRUE(capture_->captureScreen(CGRectMake(0, 0, 10, 10)).has_value());
}

}  // namespace
