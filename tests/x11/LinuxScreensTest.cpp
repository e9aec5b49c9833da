// The linux platform's screens and pointer on a real X server, against monitors the test defines.
#include <gtest/gtest.h>
#include <glib.h>

#include <cstdlib>

#include "platform/linux/LinuxPlatform.h"
#include "support/Monitors.h"
#include "support/TestDisplay.h"
#include "support/XTestClient.h"

using testsupport::MonitorSpec;

namespace {

// Each test gets its own XTest client and a freshly created platform; a failed create stops the
// test with the platform's error text.
class LinuxScreens : public ::testing::Test {
 protected:
  void SetUp() override {
    HP_REQUIRE_DISPLAY();
    input_ = std::make_unique<testsupport::XTestClient>();
    std::string error;
    platform_ = platform::lx::LinuxPlatform::create(error);
    ASSERT_TRUE(platform_) << error;
  }
  void TearDown() override {
    // Monitors are reset on every teardown, so a layout defined by one test never reaches the
    // next.
    if (input_) testsupport::resetMonitors(input_->display());
    // A test that changed the mode puts the full-width one back even when it failed half-way.
    if (changedMode_) {
      EXPECT_EQ(std::system("xrandr --output screen --mode 3840x1080"), 0);
    }
  }

  // Set before the mode switch is attempted, so teardown puts the full-width mode back even when
  // the switch itself fails.
  bool changedMode_ = false;

  std::unique_ptr<testsupport::XTestClient> input_;
  std::unique_ptr<platform::lx::LinuxPlatform> platform_;
};

struct Layout {
  const char* name;
  std::vector<MonitorSpec> monitors;  // empty: the server's own single monitor
  std::vector<CGRect> frames;         // expected, primary first
  // An X pointer position and the desktop point the platform must report for it.
  struct Probe {
    int x, y;
    CGPoint desktop;
  };
  std::vector<Probe> probes;
};

TEST_F(LinuxScreens, FramesAndPointerFollowDesktopCoordinates) {
  // Desktop coordinates put the origin at the bottom-left corner of the primary monitor, with y
  // growing upwards. In the third layout the primary's bottom edge in X is 180 + 900 = 1080, so X
  // (3000, 1079) becomes (3000 - 1920, 1080 - 1079) = (1080, 1). The left monitor starts at x
  // -1920.
  const Layout layouts[] = {
      {"one monitor", {}, {CGRectMake(0, 0, 3840, 1080)}, {{100, 200, {100, 880}}, {3839, 1079, {3839, 1}}}},
      {"primary left, shorter right",
       {{"HP-L", 0, 0, 1920, 1080, true}, {"HP-R", 1920, 0, 1920, 900, false}},
       {CGRectMake(0, 0, 1920, 1080), CGRectMake(1920, 180, 1920, 900)},
       {{10, 20, {10, 1060}}, {2000, 100, {2000, 980}}, {3839, 899, {3839, 181}}}},
      {"primary right, shorter and bottom-aligned",
       {{"HP-L", 0, 0, 1920, 1080, false}, {"HP-R", 1920, 180, 1920, 900, true}},
       {CGRectMake(0, 0, 1920, 900), CGRectMake(-1920, 0, 1920, 1080)},
       {{10, 10, {-1910, 1070}}, {1920, 180, {0, 900}}, {3000, 1079, {1080, 1}}}},
  };
  for (const Layout& layout : layouts) {
    SCOPED_TRACE(layout.name);
    if (layout.monitors.empty()) {
      testsupport::resetMonitors(input_->display());
    } else {
      testsupport::setMonitors(input_->display(), layout.monitors);
    }
    // Monitors defined this way are not announced by the server: read them again on demand.
    platform_->screens().refresh();
    const ScreenList screens = platform_->screens().screens();
    ASSERT_EQ(screens.size(), layout.frames.size());
    for (size_t i = 0; i < screens.size(); ++i) {
      EXPECT_EQ(screens[i]->frame, layout.frames[i]) << "screen " << i;
      EXPECT_EQ(screens[i]->scale, 1.0);
      EXPECT_FALSE(screens[i]->builtin);
    }
    // Every layout with defined monitors has two of them, so comparing the first pair covers each
    // one.
    if (!layout.monitors.empty()) {
      EXPECT_NE(screens[0]->displayId, screens[1]->displayId) << "each monitor has its own identifier";
    }
    for (const auto& probe : layout.probes) {
      input_->moveTo(probe.x, probe.y);
      const CGPoint at = platform_->screens().pointerLocation();
      EXPECT_EQ(at, probe.desktop) << "X point (" << probe.x << ", " << probe.y << ") became (" << at.x << ", "
                                   << at.y << ")";
    }
  }
}

TEST_F(LinuxScreens, ObserversHearOfChangesOnlyWhenTheMonitorsChanged) {
  int heard = 0;
  platform_->screens().addChangeObserver([&] { ++heard; });
  // A refresh that finds the same monitors must not call any observer.
  platform_->screens().refresh();
  EXPECT_EQ(heard, 0) << "nothing changed";
  testsupport::setMonitors(input_->display(), {{"HP-A", 0, 0, 1920, 1080, true}, {"HP-B", 1920, 0, 1920, 1080, false}});
  platform_->screens().refresh();
  EXPECT_EQ(heard, 1);
  EXPECT_EQ(platform_->screens().screens().size(), 2u);
}

// A mode change is announced by the server; the main loop's X source must deliver it unprompted.
TEST_F(LinuxScreens, ModeChangeIsSeenThroughTheMainLoop) {
  int heard = 0;
  platform_->screens().addChangeObserver([&] {
    ++heard;
    platform_->queue().quit();
  });
  // The mode is defined and added to the output only when xrandr does not list it yet, so a second
  // run on the same server does not fail on a duplicate mode.
  ASSERT_EQ(std::system("xrandr | grep -q hp1920 || { xrandr --newmode hp1920 1 1920 1921 1922 1923 1080 1081 "
                        "1082 1083 && xrandr --addmode screen hp1920; }"),
            0);
  changedMode_ = true;
  ASSERT_EQ(std::system("xrandr --output screen --mode hp1920"), 0);
  // The observer quits the loop on the first change, and this timer ends the loop after five
  // seconds otherwise. The timer is cancelled once the loop returns, so it does not outlive this
  // wait.
  const auto guard = platform_->queue().addTimer(5.0, false, [&] { platform_->queue().quit(); });
  platform_->queue().run();
  platform_->queue().cancelTimer(guard);
  EXPECT_EQ(heard, 1) << "the change was announced within 5 s";
  const ScreenList narrowed = platform_->screens().screens();
  ASSERT_EQ(narrowed.size(), 1u);
  // Under the narrower mode the server reports one monitor, 1920 pixels wide and starting at the
  // origin.
  EXPECT_EQ(narrowed[0]->frame, CGRectMake(0, 0, 1920, 1080));
}

}  // namespace
