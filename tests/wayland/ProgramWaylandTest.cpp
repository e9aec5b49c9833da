// The program on sway as a user runs it: a copy of it running as the compositor's user, the middle
// button bound to `halopoint --toggle` in sway, a red window on each output, the virtual pointer and
// keyboard playing the user, grim reading back what the outputs show. The veil (grey 229 at alpha 0.6)
// covers every output with a clear disc around the pointer; the disc follows the pointer across
// outputs and grows with the wheel; Escape fades it out and clicks pass through to the windows again; an
// output plugged in or unplugged while it is shown leaves the program answering and its next toggles
// clean.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/HttpTestServer.h"
#include "support/TestDisplay.h"
#include "support/WaylandSession.h"

namespace {

using testsupport::Image;

constexpr uint32_t kRed = 0xFF0000;
// The veil, 229 grey at alpha 0.6, over red.
constexpr uint32_t kVeilOverRed = (239u << 16) | (137u << 8) | 137u;
constexpr int kTolerance = 6;
constexpr int kWaitMs = 5000;  // the veil's fades take a fraction of a second

struct Probe {
  int x, y;  // layout coordinates
  uint32_t colour;
  const char* what;
};

class ProgramWaylandTest : public ::testing::Test {
 protected:
  explicit ProgramWaylandTest(testsupport::WaylandSession::Outputs kind = testsupport::WaylandSession::Outputs::Headless)
      : session_(kind) {}

  void SetUp() override {
    server_.serveBytes("/manifest.json", R"({"type":0,"version":1,"items":[]})");
    server_.setDefaultStatus(200);  // the analytics endpoint takes every batch
    windows_.push_back(session_.startRedWindow(session_.outputName(0)));
    windows_.push_back(session_.startRedWindow(session_.outputName(1)));
    program_.writeDefaults(server_.url("/manifest.json"), server_.url("/ingest"));
    program_.bindToggle("button2");
    program_.start();
    ASSERT_TRUE(program_.waitUntilReady()) << "the port never answered; the program's log:\n" << program_.log();
  }

  // Waits until every probe shows its colour in one screenshot; on a time-out says what each wrong
  // probe showed (and keeps the picture when HALOPOINT_TEST_SHOTS names a folder).
  void expectPixels(const std::vector<Probe>& probes, const char* when) {
    Image shot;
    std::string wrong;
    const bool ok = testsupport::waitUntil(
        [&] {
          shot = session_.screenshot();
          wrong.clear();
          for (const Probe& probe : probes) {
            const auto pixel = shot.pixel(probe.x, probe.y);
            if (!testsupport::colourNear(pixel, probe.colour, kTolerance)) {
              wrong += "\n  " + std::string(probe.what) + " at (" + std::to_string(probe.x) + ", " +
                       std::to_string(probe.y) + "): " + testsupport::describePixel(pixel);
            }
          }
          return wrong.empty();
        },
        kWaitMs, 20);
    if (!ok) {
      if (const char* shots = std::getenv("HALOPOINT_TEST_SHOTS")) {
        shot.savePng(std::string(shots) + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name() +
                     ".png");
      }
      ADD_FAILURE() << when << ", after " << kWaitMs << " ms still wrong:" << wrong << "\nthe program's log:\n"
                    << program_.log();
    }
  }

  // Every output veiled away from the disc, the disc around (x, y) clear. The screenshots hold the
  // pointer's arrow, its tip at (x, y) and its body below and to the right: the disc is probed left of
  // the pointer and above it.
  void expectVeilWithDiscAt(int x, int y, const char* when) {
    std::vector<Probe> probes = {{x - 15, y, kRed, "the disc, left of the pointer"},
                                 {x, y - 15, kRed, "the disc, above the pointer"}};
    for (const Probe& corner : corners(kVeilOverRed)) {
      // Far from the disc: more than the largest disc (40 percent of the tallest output) away.
      if (std::hypot(corner.x - x, corner.y - y) > 0.4 * 1080) probes.push_back(corner);
    }
    expectPixels(probes, when);
  }

  // Every output shows its red window whole (probed where the pointer's arrow is not in these tests).
  void expectNoVeil(const char* when) {
    std::vector<Probe> probes = corners(kRed);
    for (const testsupport::WaylandOutput& output : session_.outputs()) {
      if (output.active) probes.push_back({output.x + output.width / 4, output.y + output.height / 4, kRed, "inside"});
    }
    expectPixels(probes, when);
  }

  // Near each corner of each output, `colour` expected.
  std::vector<Probe> corners(uint32_t colour) {
    std::vector<Probe> probes;
    for (const testsupport::WaylandOutput& output : session_.outputs()) {
      if (!output.active) continue;
      for (const auto& [fx, fy] : {std::pair{0, 0}, {1, 0}, {0, 1}, {1, 1}}) {
        probes.push_back({output.x + 20 + fx * (output.width - 41), output.y + 20 + fy * (output.height - 41), colour,
                          "near a corner"});
      }
    }
    return probes;
  }

  // The clear disc's radius around (x, y), read along the row to the left (the pointer's arrow lies to
  // the right): the distance to the first veiled pixel. -1 when the row has none within `limit` pixels.
  // The shown effect ends by itself (a change of outputs): `--status` says "none" within the wait.
  void expectEffectEnds(const std::string& when) {
    std::string last;
    const bool ended = testsupport::waitUntil(
        [&] {
          const testsupport::RunResult status = program_.verb({"--status"});
          last = status.describe();
          return status.status == 0 && status.out.find("\"effect\":\"none\"") != std::string::npos;
        },
        kWaitMs, 50);
    EXPECT_TRUE(ended) << "the effect is still shown " << when << ": " << last << "\nthe program's log:\n"
                       << program_.log();
  }

  int discRadius(int x, int y, int limit) {
    const Image shot = session_.screenshot();
    for (int r = 6; r <= limit && x - r >= 0; ++r) {
      if (testsupport::colourNear(shot.pixel(x - r, y), kVeilOverRed, 12)) return r;
    }
    return -1;
  }

  // A left click at (x, y) reaches the red window there: the veil is not in the way. The newest window
  // on an output covers it.
  void expectClickReachesWindow(int x, int y) {
    testsupport::ChildProcess* window = windows_[x < 1280 ? 0 : 1].get();
    if (x >= 1280 && windows_.size() > 2) window = windows_.back().get();
    const int windowX = x < 1280 ? x : x - 1280;
    session_.moveTo(x, y);
    session_.pointer({"click", "left"});
    const auto line = window->waitForLine([](const std::string& l) { return l.rfind("press", 0) == 0; }, kWaitMs);
    ASSERT_TRUE(line.has_value()) << "the click did not reach the window; it said:\n" << window->transcript();
    EXPECT_EQ(*line, "press 1 " + std::to_string(windowX) + " " + std::to_string(y));
  }

  void verbSucceeds(const std::vector<std::string>& arguments) {
    const testsupport::RunResult result = program_.verb(arguments);
    EXPECT_EQ(result.status, 0) << result.describe() << "\nthe program's log:\n" << program_.log();
  }

  testsupport::HttpTestServer server_;
  testsupport::WaylandSession session_;
  testsupport::WaylandProgram program_{session_};
  std::vector<std::unique_ptr<testsupport::ChildProcess>> windows_;
};

// The same veil whichever way it is asked for: the middle button through sway's binding, or the
// --show verb. Escape fades it, and then clicks reach the windows again.
TEST_F(ProgramWaylandTest, TheMiddleButtonOrTheShowVerbVeilsEveryOutputAndEscapeFadesIt) {
  struct Trigger {
    const char* name;
    std::function<void()> show;
  };
  const std::vector<Trigger> triggers = {
      {"the middle button", [&] { session_.pointer({"click", "middle"}); }},
      {"halopoint --show", [&] { verbSucceeds({"--show"}); }},
  };
  for (const Trigger& trigger : triggers) {
    SCOPED_TRACE(trigger.name);
    session_.moveTo(640, 360);
    trigger.show();
    expectVeilWithDiscAt(640, 360, "shown");
    const testsupport::RunResult status = program_.verb({"--status"});
    ASSERT_EQ(status.status, 0) << status.describe();
    const nlohmann::json json = nlohmann::json::parse(status.out);
    EXPECT_EQ(json.value("effect", ""), "veil") << status.out;
    EXPECT_EQ(json.value("session", ""), "wayland") << status.out;

    session_.key("Escape");
    expectNoVeil("after Escape");
    EXPECT_NE(program_.verb({"--status"}).out.find("\"effect\":\"none\""), std::string::npos);
    expectClickReachesWindow(300, 200);
    expectClickReachesWindow(1800, 500);
  }
  // The binding took the middle button: no window saw it.
  for (const auto& window : windows_) {
    for (const std::string& line : window->lines()) EXPECT_EQ(line.rfind("press 2", 0), std::string::npos) << line;
  }
}

TEST_F(ProgramWaylandTest, TheDiscFollowsThePointerAcrossOutputs) {
  session_.moveTo(640, 360);
  session_.pointer({"click", "middle"});
  expectVeilWithDiscAt(640, 360, "shown");

  session_.pointer({"rel", "-340", "-160"});
  expectVeilWithDiscAt(300, 200, "after a relative move");
  expectPixels({{640, 360, kVeilOverRed, "where the disc was"}}, "after a relative move");

  // Onto the second output: the first one is then veiled all over.
  session_.moveTo(1792, 384);
  expectVeilWithDiscAt(1792, 384, "on output 2");
  std::vector<Probe> first;
  for (int y = 10; y < 720; y += 100) {
    for (int x = 10; x < 1280; x += 150) first.push_back({x, y, kVeilOverRed, "output 1"});
  }
  expectPixels(first, "with the disc on output 2");

  session_.pointer({"rel", "-150", "100"});
  expectVeilWithDiscAt(1642, 484, "after a relative move on output 2");
  session_.pointer({"click", "middle"});
  expectNoVeil("after the second middle click");
}

// A compositor that takes no frames for a while during the fade in (a loaded machine): once it goes on,
// the veil still ends at its full strength, not at the last frame it took before it stalled.
TEST_F(ProgramWaylandTest, TheVeilReachesFullStrengthAfterTheCompositorStallsDuringTheFade) {
  session_.moveTo(640, 360);
  verbSucceeds({"--show"});
  session_.stallCompositor(1000);
  expectVeilWithDiscAt(640, 360, "shown after the compositor's stall");
  verbSucceeds({"--hide"});
  session_.stallCompositor(1000);
  expectNoVeil("hidden after the compositor's stall");
}

// Wheel steps up grow the disc; as many steps down bring it back.
// The magnifier's still picture comes through the compositor's screen copy: the lens is shown, not the
// circle that stands in where there is no capture, and no capture failed.
TEST_F(ProgramWaylandTest, TheMagnifierTakesItsPictureThroughTheScreenCopy) {
  session_.moveTo(640, 360);
  verbSucceeds({"--magnifier"});
  std::string last;
  EXPECT_TRUE(testsupport::waitUntil(
      [&] {
        last = program_.verb({"--status"}).out;
        return last.find("\"effect\":\"magnifier\"") != std::string::npos;
      },
      kWaitMs, 50))
      << last;
  const std::string log = program_.log();
  EXPECT_EQ(log.find("Screen capture:"), std::string::npos) << log;
  EXPECT_EQ(log.find("circle is shown instead"), std::string::npos) << log;
  session_.key("Escape");
  expectNoVeil("after Escape");
}

TEST_F(ProgramWaylandTest, WheelStepsResizeTheDisc) {
  constexpr int kX = 1792, kY = 384;  // the middle of output 2, the taller one
  session_.moveTo(kX, kY);
  session_.pointer({"click", "middle"});
  expectVeilWithDiscAt(kX, kY, "shown");
  int before = -1;
  ASSERT_TRUE(testsupport::waitUntil([&] { return (before = discRadius(kX, kY, 500)) > 0; }, kWaitMs, 20))
      << "no veiled pixel left of the pointer";

  // Five steps up: from 20 to 30 percent of the output's height, the disc's diameter.
  session_.pointer({"wheel", "-5"});
  int grown = -1;
  const int expected = static_cast<int>(0.30 * 768 / 2);  // 115 px; the veil's soft edge adds a pixel or two
  EXPECT_TRUE(testsupport::waitUntil([&] { return std::abs((grown = discRadius(kX, kY, 500)) - expected) <= 3; },
                                     kWaitMs, 20))
      << "radius " << before << " before five steps up, " << grown << " after; expected about " << expected;
  const testsupport::RunResult status = program_.verb({"--status"});
  EXPECT_NE(status.out.find("\"size\":30"), std::string::npos) << status.describe();

  std::printf("FIGURE disc radius on a 768-high output: %d px, %d px after five wheel steps up\n", before, grown);

  session_.pointer({"wheel", "5"});
  int back = -1;
  EXPECT_TRUE(testsupport::waitUntil([&] { return std::abs((back = discRadius(kX, kY, 500)) - before) <= 2; },
                                     kWaitMs, 20))
      << "radius " << before << " at first, " << grown << " grown, " << back << " after five steps down";
}

// An output plugged in while the veil is shown: the veil goes away as on X11, the program keeps answering,
// and the toggles that follow hide and show cleanly, the new output veiled with the rest.
TEST_F(ProgramWaylandTest, AnOutputPluggedInWhileShownLeavesNoStuckState) {
  session_.moveTo(640, 360);
  session_.pointer({"click", "middle"});
  expectVeilWithDiscAt(640, 360, "shown");

  // As on X11, a change of outputs takes the shown veil away: the program says so, and draws nothing.
  const std::string added = session_.plugOutput();
  expectEffectEnds("after the plug");
  // The new output's window shows red whole only once nothing of ours covers it.
  windows_.push_back(session_.startRedWindow(added));
  expectNoVeil("hidden after the plug");
  verbSucceeds({"--toggle"});
  expectVeilWithDiscAt(640, 360, "toggled on again, the new output veiled too");
  verbSucceeds({"--toggle"});
  expectNoVeil("toggled off again");
}

// Like a monitor's cable pulled: an output unplugged while the veil is shown. The veil goes away as on
// X11, the program keeps answering, its toggles work on the output that is left, and an output plugged
// in again is veiled with the rest at the next toggle.
class ProgramUnplugWaylandTest : public ProgramWaylandTest {
 protected:
  ProgramUnplugWaylandTest() : ProgramWaylandTest(testsupport::WaylandSession::Outputs::Unpluggable) {}
};

TEST_F(ProgramUnplugWaylandTest, AnOutputUnpluggedWhileShownLeavesNoStuckState) {
  session_.moveTo(640, 360);
  session_.pointer({"click", "middle"});
  expectVeilWithDiscAt(640, 360, "shown");

  session_.unplugOutput(session_.outputName(1));
  expectEffectEnds("after the unplug");
  expectNoVeil("hidden after the unplug");
  verbSucceeds({"--toggle"});
  expectVeilWithDiscAt(640, 360, "shown on the output that is left");
  verbSucceeds({"--toggle"});
  expectNoVeil("hidden again");

  // Plugged in again where it was: the next toggle veils both.
  const std::string again = session_.plugOutput();
  session_.command("output " + again + " resolution 1024x768 position 1280 0");
  windows_.push_back(session_.startRedWindow(again));
  session_.pointer({"click", "middle"});
  expectVeilWithDiscAt(640, 360, "shown after the output came back");
  EXPECT_EQ(session_.screenshot().width, 2304);
  session_.key("Escape");
  expectNoVeil("after Escape");
  expectClickReachesWindow(1800, 500);
}

}  // namespace
