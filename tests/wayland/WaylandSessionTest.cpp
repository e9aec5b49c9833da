// The wayland tier's own ground: a headless sway with two outputs, red windows on both, screenshots,
// the virtual pointer's clicks reaching the window under it, a binding running a command as the
// compositor's user, an output plugged in while it runs, and the program's copy runnable by that user.
// The program's tests on sway stand on each of these.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "support/TempDir.h"
#include "support/TestDisplay.h"
#include "support/WaylandSession.h"

namespace testsupport {
// The parameter's name in GoogleTest's messages.
void PrintTo(WaylandSession::Outputs kind, std::ostream* out) {
  *out << (kind == WaylandSession::Outputs::Headless ? "headless outputs" : "unpluggable outputs");
}
}  // namespace testsupport

namespace {

using testsupport::WaylandOutput;
using testsupport::WaylandSession;

constexpr uint32_t kRed = 0xFF0000;

std::string pressLine(int button, int x, int y) {
  return "press " + std::to_string(button) + " " + std::to_string(x) + " " + std::to_string(y);
}

class WaylandSessionTest : public ::testing::Test {
 protected:
  WaylandSession session_;
};

// Both kinds of session give the same two outputs, red windows on them, and clicks reaching them.
class BothKindsOfOutputs : public ::testing::TestWithParam<WaylandSession::Outputs> {
 protected:
  WaylandSession session_{GetParam()};
};

INSTANTIATE_TEST_SUITE_P(WaylandSession, BothKindsOfOutputs,
                         ::testing::Values(WaylandSession::Outputs::Headless, WaylandSession::Outputs::Unpluggable),
                         [](const auto& param) {
                           return param.param == WaylandSession::Outputs::Headless ? "Headless" : "Unpluggable";
                         });

TEST_P(BothKindsOfOutputs, TwoOutputsSideBySideEachCoveredByItsRedWindow) {
  const std::vector<WaylandOutput> outputs = session_.outputs();
  ASSERT_EQ(outputs.size(), 2u);
  struct Expected {
    const char* name;
    int x, y, width, height;
  };
  const std::string first = session_.outputName(0), second = session_.outputName(1);
  for (const Expected& want : {Expected{first.c_str(), 0, 0, 1280, 720}, Expected{second.c_str(), 1280, 0, 1024, 768}}) {
    const WaylandOutput output = session_.output(want.name);
    EXPECT_TRUE(output.active) << want.name;
    EXPECT_EQ((std::vector<int>{output.x, output.y, output.width, output.height}),
              (std::vector<int>{want.x, want.y, want.width, want.height}))
        << want.name;
  }

  auto left = session_.startRedWindow(first);
  auto right = session_.startRedWindow(second);
  // The whole layout in one picture: both outputs red at their places; below the shorter one, nothing.
  const testsupport::Image shot = session_.screenshot();
  ASSERT_EQ(shot.width, 2304);
  ASSERT_EQ(shot.height, 768);
  for (const auto& [x, y] : {std::pair{0, 0}, {1279, 719}, {640, 360}, {1280, 0}, {2303, 767}, {1792, 384}}) {
    EXPECT_TRUE(testsupport::colourNear(shot.pixel(x, y), kRed, 0))
        << "(" << x << ", " << y << "): " << testsupport::describePixel(shot.pixel(x, y));
  }
  EXPECT_FALSE(testsupport::colourNear(shot.pixel(100, 740), kRed, 100)) << "no output there";
  // Each output alone, in its own size.
  const testsupport::Image alone = session_.screenshot(second);
  EXPECT_EQ(alone.width, 1024);
  EXPECT_EQ(alone.height, 768);
}

TEST_P(BothKindsOfOutputs, AVirtualClickReachesTheWindowUnderThePointerOnEitherOutput) {
  auto left = session_.startRedWindow(session_.outputName(0));
  auto right = session_.startRedWindow(session_.outputName(1));
  struct Click {
    int x, y;  // layout
    testsupport::ChildProcess* window;
    int windowX, windowY;
  };
  for (const Click& click : {Click{200, 150, left.get(), 200, 150}, Click{1279, 719, left.get(), 1279, 719},
                             Click{1280, 0, right.get(), 0, 0}, Click{2000, 700, right.get(), 720, 700}}) {
    SCOPED_TRACE("click at (" + std::to_string(click.x) + ", " + std::to_string(click.y) + ")");
    session_.moveTo(click.x, click.y);
    session_.pointer({"click", "left"});
    const std::string want = pressLine(1, click.windowX, click.windowY);
    const auto line = click.window->waitForLine([](const std::string& l) { return l.rfind("press", 0) == 0; }, 5000);
    ASSERT_TRUE(line.has_value()) << "no press reached the window; it said:\n" << click.window->transcript();
    EXPECT_EQ(*line, want);
  }
  // Each press went to one window only: two each.
  for (testsupport::ChildProcess* window : {left.get(), right.get()}) {
    int presses = 0;
    for (const std::string& line : window->lines()) presses += line.rfind("press", 0) == 0 ? 1 : 0;
    EXPECT_EQ(presses, 2) << window->transcript();
  }
}

// The program's trigger is a binding whose command sway runs: it must run as sway's own user, so that
// the program's port (which checks its peer's uid) takes it.
TEST_F(WaylandSessionTest, AMiddleButtonBindingRunsItsCommandAsTheCompositorsUser) {
  auto window = session_.startRedWindow("HEADLESS-1");
  const std::string marks = session_.scratch("marks");
  ::chmod(marks.c_str(), 0777);
  session_.command("bindsym --whole-window button2 exec touch " + marks + "/clicked");
  session_.moveTo(640, 360);
  session_.pointer({"click", "middle"});
  struct stat info {};
  ASSERT_TRUE(testsupport::waitUntil([&] { return ::stat((marks + "/clicked").c_str(), &info) == 0; }, 5000, 10))
      << "the binding's command did not run; sway's log:\n" << session_.logTail();
  EXPECT_EQ(info.st_uid, session_.user() ? session_.user()->uid : ::geteuid());
  // The binding takes the button: the window under the pointer sees no press.
  session_.pointer({"click", "left"});
  const auto line = window->waitForLine([](const std::string& l) { return l.rfind("press", 0) == 0; }, 5000);
  ASSERT_TRUE(line.has_value()) << window->transcript();
  EXPECT_EQ(*line, pressLine(1, 640, 360)) << "the first press the window saw is the left one";
}

// An output plugged in while the session runs joins the layout to the right of the others, and the
// virtual pointer and the screenshots reach it.
TEST_F(WaylandSessionTest, AnOutputPluggedInJoinsTheLayout) {
  const std::string added = session_.plugOutput();
  const WaylandOutput output = session_.output(added);
  EXPECT_EQ((std::vector<int>{output.x, output.y}), (std::vector<int>{2304, 0}));
  auto window = session_.startRedWindow(added);
  const testsupport::Image shot = session_.screenshot();
  EXPECT_EQ(shot.width, 2304 + output.width);
  session_.moveTo(output.x + 10, output.y + 20);
  session_.pointer({"click", "left"});
  const auto line = window->waitForLine([](const std::string& l) { return l.rfind("press", 0) == 0; }, 5000);
  ASSERT_TRUE(line.has_value()) << window->transcript();
  EXPECT_EQ(*line, pressLine(1, 10, 20));
}

// An output unplugged for real: sway forgets it, the layout shrinks to the first output, and the window
// that was on it lives on. One plugged in again comes up where the test puts it and shows its window.
TEST(WaylandSessionUnplugTest, AnOutputUnpluggedAndAnotherPluggedIn) {
  WaylandSession session(WaylandSession::Outputs::Unpluggable);
  auto left = session.startRedWindow(session.outputName(0));
  auto right = session.startRedWindow(session.outputName(1));
  session.unplugOutput(session.outputName(1));
  const std::vector<WaylandOutput> outputs = session.outputs();
  ASSERT_EQ(outputs.size(), 1u);
  EXPECT_EQ(outputs[0].name, session.outputName(0));
  const testsupport::Image alone = session.screenshot();
  EXPECT_EQ(alone.width, 1280);
  EXPECT_EQ(alone.height, 720);
  EXPECT_TRUE(right->running()) << "its window moves to the output that is left";

  const std::string added = session.plugOutput();
  session.command("output " + added + " resolution 1024x768 position 1280 0");
  const WaylandOutput back = session.output(added);
  EXPECT_EQ((std::vector<int>{back.x, back.y, back.width, back.height}), (std::vector<int>{1280, 0, 1024, 768}));
  auto third = session.startRedWindow(added);
  session.moveTo(1290, 30);
  session.pointer({"click", "left"});
  const auto line = third->waitForLine([](const std::string& l) { return l.rfind("press", 0) == 0; }, 5000);
  ASSERT_TRUE(line.has_value()) << third->transcript();
  EXPECT_EQ(*line, pressLine(1, 10, 30));
}

// The program's copy runs as the compositor's user from a folder that user can read: --version
// answers, and a verb without a running instance says so.
TEST_F(WaylandSessionTest, TheProgramsCopyRunsAsTheCompositorsUser) {
  testsupport::WaylandProgram program(session_);
  const testsupport::RunResult version = program.verb({"--version"});
  EXPECT_EQ(version.status, 0) << version.describe();
  EXPECT_EQ(version.out, "Halopoint 1.1.2\n");
  const testsupport::RunResult status = program.verb({"--status"});
  EXPECT_EQ(status.status, 1) << status.describe();
  EXPECT_EQ(status.err, "halopoint: Halopoint is not running\n");
}

}  // namespace
