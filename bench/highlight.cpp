// Measures the highlight on the linux platform (run it through bench/in-x.sh highlight, which starts a
// virtual X server with a compositor and two 1920x1080 monitors):
//  - coalescing: 1,000 pointer moves a second for 5 s; draws per second per screen, and for the newest
//    position the time from the move to the end of the frame that shows it (median, p99);
//  - frame cost of the vignette at 1920x1080 against a bare clear-and-swap on the same context;
//  - an idle highlight: frames drawn and context switches of the main thread while nothing moves.
#include <epoxy/gl.h>
#include <epoxy/glx.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "highlight/PFAnimator.h"
#include "highlight/PFPresenterFeatureController.h"
#include "highlight/effects/vignette/PFVignetteControllerGL.h"
#include "platform/linux/LinuxPlatform.h"
#include "BenchSupport.h"

namespace {

using bench::now;
using bench::percentile;
using bench::runFor;

long voluntarySwitches() {
  std::ifstream status("/proc/thread-self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stol(line.substr(24));
  }
  return -1;
}

}  // namespace

int main() {
  std::string error;
  auto linux = platform::lx::LinuxPlatform::create(error);
  if (!linux) {
    std::fprintf(stderr, "bench: %s\n", error.c_str());
    return 1;
  }
  auto& queue = linux->queue();
  const ScreenList screens = platform::screens().screens();
  std::printf("screens: %zu\n", screens.size());
  auto& coordinator = PFPresenterFeatureController::instance();

  // The pointer goes round a circle on the first monitor; each move is the integer change.
  linux->queue().sleep(0.1);
  coordinator.startVignetteWithCursorVisible(true, 20, nullptr);
  runFor(queue, 0.7);

  std::map<std::pair<int, int>, double> movedAt;  // newest time the highlight was put at a position
  std::vector<double> latencies;
  const PFFeatureViewGL* firstView = nullptr;
  PFFeatureViewGL::setFrameObserver([&](const PFFeatureViewGL& view) {
    if (firstView == nullptr || &view != firstView) return;
    const CGPoint c = view.featureCenter();
    auto it = movedAt.find({static_cast<int>(c.x), static_cast<int>(c.y)});
    if (it != movedAt.end()) {
      latencies.push_back(now() - it->second);
      movedAt.erase(it);  // later frames at the same place are not new
    }
  });
  auto* vignette = coordinator.vignetteController();
  if (vignette == nullptr || vignette->featureWindowControllers().empty()) {
    std::fprintf(stderr, "bench: the vignette did not start\n");
    return 1;
  }
  firstView = vignette->featureWindowControllers()[0]->featureView();
  std::vector<uint64_t> framesBefore;
  for (const auto& wc : vignette->featureWindowControllers()) framesBefore.push_back(wc->featureView()->framesDrawn());

  CGPoint previous = coordinator.highlightLocation();
  const CGPoint centre = previous;
  int step = 0;
  size_t moves = 0;
  const double start = now();
  const auto mover = queue.addTimer(0.001, true, [&] {
    // Several moves when the timer ran late, so the rate stays 1,000 a second.
    const double due = (now() - start) * 1000.0;
    while (static_cast<double>(step) < due) {
      ++step;
      const double angle = step * 0.01;
      const CGPoint next{std::round(centre.x + 300 * std::cos(angle)), std::round(centre.y + 300 * std::sin(angle))};
      const int dx = static_cast<int>(next.x - previous.x);
      const int dy = static_cast<int>(previous.y - next.y);  // the gesture side counts y downwards
      previous = next;
      coordinator.setX(dx, dy);
      const CGPoint at = coordinator.highlightLocation();
      movedAt[{static_cast<int>(at.x), static_cast<int>(at.y)}] = now();
      ++moves;
    }
  });
  runFor(queue, 5.0);
  queue.cancelTimer(mover);
  const double elapsed = now() - start;
  std::printf("moves: %zu in %.2f s (%.0f per second)\n", moves, elapsed, static_cast<double>(moves) / elapsed);
  for (size_t i = 0; i < framesBefore.size(); ++i) {
    const uint64_t frames = vignette->featureWindowControllers()[i]->featureView()->framesDrawn() - framesBefore[i];
    std::printf("screen %zu: %.1f draws per second\n", i, static_cast<double>(frames) / elapsed);
  }
  std::printf("move to end of frame: median %.2f ms, p99 %.2f ms (%zu frames)\n", percentile(latencies, 0.5) * 1e3,
              percentile(latencies, 0.99) * 1e3, latencies.size());
  PFFeatureViewGL::setFrameObserver(nullptr);

  // Idle: nothing moves, nothing should be drawn and the main thread should sleep.
  runFor(queue, 0.3);
  uint64_t idleBefore = 0;
  for (const auto& wc : vignette->featureWindowControllers()) idleBefore += wc->featureView()->framesDrawn();
  const long switchesBefore = voluntarySwitches();
  runFor(queue, 2.0);
  uint64_t idleAfter = 0;
  for (const auto& wc : vignette->featureWindowControllers()) idleAfter += wc->featureView()->framesDrawn();
  std::printf("idle 2 s: %llu frames, %zu animations stepping, %ld main-thread wake-ups (the bench's own timer is one)\n",
              static_cast<unsigned long long>(idleAfter - idleBefore), PFAnimator::shared().activeAnimations(),
              voluntarySwitches() - switchesBefore);

  // Frame cost: the vignette's frame against a bare clear-and-swap on the same context and window.
  PFFeatureViewGL* view = vignette->featureWindowControllers()[0]->featureView();
  constexpr int kFrames = 60;
  std::vector<double> vignetteFrames, bareFrames;
  for (int round = 0; round < 5; ++round) {
    double t0 = now();
    for (int i = 0; i < kFrames; ++i) {
      view->setNeedsDisplay(true);
      view->displayIfNeeded();
      glFinish();
    }
    vignetteFrames.push_back((now() - t0) / kFrames);
    Display* display = glXGetCurrentDisplay();
    const GLXDrawable drawable = glXGetCurrentDrawable();
    t0 = now();
    for (int i = 0; i < kFrames; ++i) {
      glClearColor(0, 0, 0, 0);
      glClear(GL_COLOR_BUFFER_BIT);
      glXSwapBuffers(display, drawable);
      glFinish();
    }
    bareFrames.push_back((now() - t0) / kFrames);
  }
  const double v = percentile(vignetteFrames, 0.5);
  const double b = percentile(bareFrames, 0.5);
  std::printf("frame at %gx%g: vignette %.2f ms, bare clear-and-swap %.2f ms, ratio %.2f\n", view->frame().size.width,
              view->frame().size.height, v * 1e3, b * 1e3, v / b);

  coordinator.stopCurrentFeature();
  runFor(queue, 0.6);
  return 0;
}
