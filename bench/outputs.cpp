// The veil on two outputs, on X11 and on a Wayland compositor, measured the same way so the two can be
// put side by side (bench/outputs.sh runs it in Xvfb with a compositor and in a headless sway, back to
// back). The platform is the one the program would choose: Wayland when WAYLAND_DISPLAY is set.
//
// Rows: draws per second on the output the pointer moves on (1,000 motion events a second round a
// circle); move-to-frame latency (a jump of the pointer to the first frame whose disc is there, handed
// to the display server: on both platforms a frame is presented before its observer hears of it); the
// program's CPU with the veil shown and the pointer still, and while it moves. Medians of several rounds.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <gtk/gtk.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "highlight/PFFeatureControllerGL.h"
#include "highlight/PFPresenterFeatureController.h"
#include "highlight/effects/vignette/PFVignetteControllerGL.h"
#include "input/HighlightManager.h"
#include "input/InputListener.h"
#include "platform/Platform.h"
#include "platform/linux/LinuxPlatform.h"
#include "platform/linux/X11InputSource.h"
#include "platform/wayland/WaylandPlatform.h"
#include "shell/Seams.h"

namespace {

using bench::median;
using bench::now;
using bench::runFor;

double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Moves the pointer in the compositor's layout (top-left origin): XTest on X11, the test mouse's virtual
// pointer on Wayland. Its own thread; `jump` and `circling` may be called from the main thread.
class Mover {
 public:
  explicit Mover(bool wayland, int width, int height) : wayland_(wayland), width_(width), height_(height) {
    if (wayland_) {
      int in[2];
      if (pipe(in) != 0) return;
      const std::string tool = std::string(HP_BENCH_BIN) + "/halopoint-wl-pointer";
      child_ = fork();
      if (child_ == 0) {
        dup2(in[0], 0);
        close(in[0]);
        close(in[1]);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        execl(tool.c_str(), tool.c_str(), "--stdin", static_cast<char*>(nullptr));
        _exit(127);
      }
      close(in[0]);
      pipe_ = in[1];
    } else {
      display_ = XOpenDisplay(nullptr);
    }
    thread_ = std::thread([this] { loop(); });
  }
  ~Mover() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
    if (pipe_ >= 0) close(pipe_);  // the test mouse ends at the end of its input
    if (child_ > 0) waitpid(child_, nullptr, 0);
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  void circling(bool on) {
    {
      std::lock_guard lock(mutex_);
      circling_ = on;
    }
    wake_.notify_one();
  }
  void jump(int x, int y) {
    {
      std::lock_guard lock(mutex_);
      jumpX_ = x;
      jumpY_ = y;
      jumpWanted_ = true;
    }
    wake_.notify_one();
  }

 private:
  void moveTo(int x, int y) {
    if (wayland_) {
      const std::string line = "abs " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(width_) +
                               " " + std::to_string(height_) + "\n";
      [[maybe_unused]] const ssize_t written = write(pipe_, line.data(), line.size());
    } else if (display_ != nullptr) {
      XTestFakeMotionEvent(display_, -1, x, y, 0);
      XFlush(display_);
    }
  }
  // Sleeps while there is nothing to do, so that it costs the program's figures nothing then.
  void loop() {
    long step = 0;
    double next = now();
    std::unique_lock lock(mutex_);
    while (!done_) {
      wake_.wait(lock, [this] { return done_ || circling_ || jumpWanted_; });
      if (done_) break;
      if (jumpWanted_) {
        jumpWanted_ = false;
        const int x = jumpX_, y = jumpY_;
        lock.unlock();
        moveTo(x, y);
        lock.lock();
        next = now();
        continue;
      }
      lock.unlock();
      ++step;
      const double angle = static_cast<double>(step) * 0.01;
      moveTo(static_cast<int>(std::lround(960 + 300 * std::cos(angle))),
             static_cast<int>(std::lround(540 + 300 * std::sin(angle))));
      next = std::max(next + 0.001, now() - 0.01);
      const double wait = next - now();
      if (wait > 0) std::this_thread::sleep_for(std::chrono::duration<double>(wait));
      lock.lock();
    }
  }

  bool wayland_;
  int width_, height_;
  pid_t child_ = 0;
  int pipe_ = -1;
  Display* display_ = nullptr;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false, circling_ = false, jumpWanted_ = false;
  int jumpX_ = 0, jumpY_ = 0;
};

struct Rounds {
  std::vector<double> values;
  void add(double v) { values.push_back(v); }
  double mid() const { return median(values); }
};

}  // namespace

int main(int argc, char** argv) {
  XInitThreads();
  setvbuf(stdout, nullptr, _IOLBF, 0);
  const char* wl = std::getenv("WAYLAND_DISPLAY");
  const bool wayland = wl != nullptr && *wl != '\0';
  std::string error;
  std::unique_ptr<platform::wl::WaylandPlatform> wlPlatform;
  std::unique_ptr<platform::lx::LinuxPlatform> lxPlatform;
  std::unique_ptr<platform::lx::X11InputSource> x11Source;
  platform::InputSource* source = nullptr;
  platform::MainQueue* queue = nullptr;
  if (wayland) {
    gtk_init(&argc, &argv);
    wlPlatform = platform::wl::WaylandPlatform::create(error);
    if (wlPlatform) {
      source = &wlPlatform->input();
      queue = &wlPlatform->queue();
    }
  } else {
    lxPlatform = platform::lx::LinuxPlatform::create(error);
    if (lxPlatform) {
      gtk_init(&argc, &argv);
      x11Source = std::make_unique<platform::lx::X11InputSource>();
      source = x11Source.get();
      queue = &lxPlatform->queue();
    }
  }
  if (queue == nullptr) {
    std::fprintf(stderr, "bench: %s\n", error.c_str());
    return 1;
  }
  const ScreenList screens = platform::screens().screens();
  if (screens.size() < 2) {
    std::fprintf(stderr, "bench: two outputs are needed, found %zu\n", screens.size());
    return 1;
  }
  // The layout's bounding box: absolute moves are fractions of it.
  double left = 0, right = 0, bottom = 0, top = 0;
  for (const auto& screen : screens) {
    left = std::min(left, screen->frame.origin.x);
    right = std::max(right, screen->frame.origin.x + screen->frame.size.width);
    bottom = std::min(bottom, screen->frame.origin.y);
    top = std::max(top, screen->frame.origin.y + screen->frame.size.height);
  }
  const int layoutWidth = static_cast<int>(right - left);
  const int layoutHeight = static_cast<int>(top - bottom);
  const double outputHeight = screens[0]->frame.size.height;
  std::printf("platform: %s, outputs: %zu (%gx%g and %gx%g)\n", wayland ? "wayland" : "x11", screens.size(),
              screens[0]->frame.size.width, screens[0]->frame.size.height, screens[1]->frame.size.width,
              screens[1]->frame.size.height);

  Mover mover(wayland, layoutWidth, layoutHeight);
  shell::CoordinatorEffects effects;
  bench::NoAnalytics analytics;
  InputListener listener(source);
  HighlightManager manager({&effects, &analytics, &listener});
  manager.setScreenHeight(static_cast<int32_t>(outputHeight));
  manager.initialize();
  auto& coordinator = PFPresenterFeatureController::instance();

  // Where the first output's view drew its disc last, and when.
  double lastFrameAt = 0;
  CGPoint lastCenter{};
  const PFFeatureViewGL* firstView = nullptr;
  PFFeatureViewGL::setFrameObserver([&](const PFFeatureViewGL& view) {
    if (&view != firstView) return;
    lastFrameAt = now();
    lastCenter = view.featureCenter();
  });
  manager.show(HighlightEffectVignette);
  runFor(*queue, 0.8);
  PFVignetteControllerGL* vignette = coordinator.vignetteController();
  if (vignette == nullptr || vignette->featureWindowControllers().size() < 2) {
    std::fprintf(stderr, "bench: the veil did not start on two outputs\n");
    return 1;
  }
  const auto& windows = vignette->featureWindowControllers();
  firstView = windows[0]->featureView();

  constexpr int kRounds = 5;
  Rounds fps, otherFps, movingCpu, stillCpu, latency;
  for (int round = 0; round < kRounds; ++round) {
    // Moving: draws per second and CPU.
    mover.circling(true);
    runFor(*queue, 0.3);
    const uint64_t first0 = windows[0]->featureView()->framesDrawn();
    const uint64_t second0 = windows[1]->featureView()->framesDrawn();
    double cpu0 = cpuSeconds();
    double t0 = now();
    runFor(*queue, 2.0);
    double wall = now() - t0;
    movingCpu.add((cpuSeconds() - cpu0) / wall);
    fps.add(static_cast<double>(windows[0]->featureView()->framesDrawn() - first0) / wall);
    otherFps.add(static_cast<double>(windows[1]->featureView()->framesDrawn() - second0) / wall);
    mover.circling(false);

    // Still: CPU with the veil shown and nothing happening.
    runFor(*queue, 0.3);
    cpu0 = cpuSeconds();
    t0 = now();
    runFor(*queue, 2.0);
    stillCpu.add((cpuSeconds() - cpu0) / (now() - t0));

    // Jumps: from the move to the first frame with the disc there (view coordinates: origin bottom left).
    for (int jump = 0; jump < 10; ++jump) {
      const int x = 400 + (jump % 2) * 800 + round * 10;
      const int y = 300 + (jump % 3) * 200;
      const double sent = now();
      mover.jump(x, y);
      const double deadline = sent + 1.0;
      double drawn = 0;
      while (now() < deadline && drawn == 0) {
        g_main_context_iteration(nullptr, FALSE);
        if (lastFrameAt > sent && std::fabs(lastCenter.x - x) < 1.5 && std::fabs(lastCenter.y - (outputHeight - y)) < 1.5) {
          drawn = lastFrameAt;
        }
        if (drawn == 0) std::this_thread::sleep_for(std::chrono::microseconds(100));
      }
      if (drawn == 0) {
        std::fprintf(stderr, "bench: no frame with the disc at (%d, %d); the last one had it at (%.1f, %.1f)\n", x, y,
                     lastCenter.x, lastCenter.y);
        continue;
      }
      latency.add(drawn - sent);
      runFor(*queue, 0.1);
    }
  }
  manager.hide();
  runFor(*queue, 0.5);
  manager.uninitialize();
  PFFeatureViewGL::setFrameObserver(nullptr);

  const char* name = wayland ? "wayland" : "x11";
  std::printf("%-8s draws/s on the output the pointer moves on: %.1f (the other output: %.1f)\n", name, fps.mid(),
              otherFps.mid());
  std::printf("%-8s move-to-frame latency: median %.1f ms (%zu jumps)\n", name, latency.mid() * 1000,
              latency.values.size());
  std::printf("%-8s program CPU, veil shown, pointer moving: %.3f cores\n", name, movingCpu.mid());
  std::printf("%-8s program CPU, veil shown, pointer still: %.1f ms/s\n", name, stillCpu.mid() * 1000);
  return 0;
}
