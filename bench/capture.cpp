// Measures the magnifier's screen capture on the linux platform (run it through bench/in-x.sh capture, which
// starts a virtual X server with a compositor and two 1920x1080 monitors):
//  - one 1920x1080 monitor captured through shared memory against through the connection (XGetImage),
//    interleaved in the same run: median times and their ratio;
//  - the time from startMagnifier to the end of the first frame on the pointer's monitor (median of
//    several starts), with the part of it spent capturing.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "highlight/PFOverlayWindow.h"
#include "highlight/PFPresenterFeatureController.h"
#include "highlight/effects/magnifier/PFMagnifierControllerGL.h"
#include "platform/linux/LinuxPlatform.h"
#include "platform/linux/X11ScreenCapture.h"
#include "BenchSupport.h"

namespace {

using bench::now;
using bench::median;
using bench::runFor;

// Times each capture it passes on.
class TimedCapture final : public platform::ScreenCapture {
 public:
  explicit TimedCapture(platform::ScreenCapture& inner) : inner_(inner) {}
  std::optional<platform::CapturedImage> captureScreen(CGRect frame) override {
    const double t0 = now();
    auto image = inner_.captureScreen(frame);
    spent += now() - t0;
    return image;
  }
  double spent = 0;

 private:
  platform::ScreenCapture& inner_;
};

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
  if (screens.empty()) {
    std::fprintf(stderr, "bench: no screens\n");
    return 1;
  }
  const CGRect frame = screens.front()->frame;
  std::printf("screens: %zu, capturing %gx%g\n", screens.size(), frame.size.width, frame.size.height);

  platform::lx::X11ScreenCapture capture(linux->display(), [&] { return linux->screens().primaryXRect(); });
  constexpr int kRounds = 30;
  std::vector<double> shared, plain;
  for (int round = 0; round < kRounds + 2; ++round) {
    for (bool useShm : {true, false}) {
      capture.setSharedMemoryAllowed(useShm);
      const double t0 = now();
      const auto image = capture.captureScreen(frame);
      const double t = now() - t0;
      if (!image || capture.lastUsedSharedMemory() != useShm) {
        std::fprintf(stderr, "bench: the %s capture failed\n", useShm ? "shared-memory" : "plain");
        return 1;
      }
      if (round >= 2) (useShm ? shared : plain).push_back(t);  // the first rounds set up the segment
    }
  }
  const double s = median(shared);
  const double p = median(plain);
  std::printf("capture %gx%g: shared memory %.2f ms, XGetImage %.2f ms (medians of %d), ratio %.1f\n",
              frame.size.width, frame.size.height, s * 1e3, p * 1e3, kRounds, p / s);

  // Start to first frame, as the coordinator does it.
  capture.setSharedMemoryAllowed(true);
  TimedCapture timed(capture);
  platform::ScreenCapture* previous = platform::setScreenCapture(&timed);
  auto& coordinator = PFPresenterFeatureController::instance();
  std::vector<double> toFirstFrame, capturing;
  for (int round = 0; round < 7; ++round) {
    double started = 0;
    double firstFrame = 0;
    PFFeatureViewGL::setFrameObserver([&](const PFFeatureViewGL& view) {
      // The first frame of the monitor that holds the pointer: the lens is shown.
      const CGPoint at = coordinator.highlightLocation();
      const CGRect on = view.window() != nullptr ? view.window()->frame() : CGRect{};
      const bool holdsPointer = at.x >= on.origin.x && at.x < on.origin.x + on.size.width && at.y >= on.origin.y &&
                                at.y < on.origin.y + on.size.height;
      if (firstFrame == 0 && holdsPointer) {
        firstFrame = now();
        queue.quit();
      }
    });
    timed.spent = 0;
    started = now();
    coordinator.startMagnifierWithCursorVisible(true, 20, nullptr);
    const auto guard = queue.addTimer(2.0, false, [&queue] { queue.quit(); });
    queue.run();
    queue.cancelTimer(guard);
    PFFeatureViewGL::setFrameObserver(nullptr);
    if (firstFrame == 0) {
      std::fprintf(stderr, "bench: no frame within 2 s\n");
      return 1;
    }
    if (round > 0) {  // the first start also loads the GL driver and builds the shader cache
      toFirstFrame.push_back(firstFrame - started);
      capturing.push_back(timed.spent);
    }
    coordinator.stopCurrentFeature();
    runFor(queue, 0.7);
  }
  std::printf("startMagnifier to first frame: median %.1f ms over %zu starts (capturing %zu screens: %.1f ms)\n",
              median(toFirstFrame) * 1e3, toFirstFrame.size(), screens.size(), median(capturing) * 1e3);
  platform::setScreenCapture(previous);
  return 0;
}
