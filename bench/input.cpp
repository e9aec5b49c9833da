// Measures the input listener on the linux platform (run it through bench/in-x.sh input, which starts a
// virtual X server with a compositor):
//  - the helper thread's answer to a grabbed middle-button press: from reading the press to flushing the
//    answer (median, p99); the pointer of the whole desktop waits for it;
//  - swallowed wheel steps: none may reach the probe, and every one must be counted;
//  - the latency a passed-through wheel step adds for the application under the pointer: XTest press to
//    the probe window's ButtonPress, with the listener running against none, interleaved in one run;
//  - the main thread's cost per mouse-moved event while the vignette is shown (median, p99);
//  - the CPU time of the whole process per second while nothing is shown and the pointer moves at
//    1,000 events a second (the mover is another process).
#include <X11/Xlib.h>
#include <dlfcn.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "highlight/PFPresenterFeatureController.h"
#include "input/HighlightManager.h"
#include "input/InputListener.h"
#include "platform/headless/HeadlessPlatform.h"
#include "platform/linux/LinuxPlatform.h"
#include "shell/Seams.h"
#include "platform/linux/X11InputSource.h"
#include "BenchSupport.h"

namespace {

using bench::now;
using bench::percentile;
using bench::runFor;

// XTest, loaded at run time: the benchmarks link no test libraries.
using FakeMotion = int (*)(Display*, int, int, int, unsigned long);
using FakeButton = int (*)(Display*, unsigned, int, unsigned long);
FakeMotion XTestFakeMotionEvent = nullptr;
FakeButton XTestFakeButtonEvent = nullptr;

bool loadXTest() {
  void* library = dlopen("libXtst.so.6", RTLD_NOW);
  if (library == nullptr) return false;
  XTestFakeMotionEvent = reinterpret_cast<FakeMotion>(dlsym(library, "XTestFakeMotionEvent"));
  XTestFakeButtonEvent = reinterpret_cast<FakeButton>(dlsym(library, "XTestFakeButtonEvent"));
  return XTestFakeMotionEvent != nullptr && XTestFakeButtonEvent != nullptr;
}

void report(const char* what, const std::vector<double>& seconds) {
  std::printf("%-62s median %8.1f us   p99 %8.1f us   (n=%zu)\n", what, percentile(seconds, 0.5) * 1e6,
              percentile(seconds, 0.99) * 1e6, seconds.size());
}

double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

class NoEffects final : public HighlightManager::Effects {
 public:
  void startVignetteWithCursorVisible(bool, double, const UiSettings*) override {}
  void startCircleWithCursorVisible(bool, double, const UiSettings*) override {}
  void startMagnifierWithCursorVisible(bool, double, const UiSettings*) override {}
  void stopCurrentFeature() override {}
  void setX(int32_t, int32_t) override {}
  void setDiameter(double) override {}
};

// Counts the motion events that reach the main thread, and hands everything on to the manager.
class CountingDelegate final : public InputListenerDelegate {
 public:
  explicit CountingDelegate(HighlightManager& manager) : manager_(manager) {}
  void onMiddleButtonDown() override { manager_.onMiddleButtonDown(); }
  void onMiddleButtonUp() override { manager_.onMiddleButtonUp(); }
  void onMouseMoved() override {
    ++moves;
    manager_.onMouseMoved();
  }
  void onScrollWheel(double deltaY) override {
    ++wheels;
    manager_.onScrollWheel(deltaY);
  }
  void onKeyDown(uint16_t keyCode) override { manager_.onKeyDown(keyCode); }
  void onKeyUp(uint16_t keyCode) override { manager_.onKeyUp(keyCode); }
  bool shouldForwardScrollWheel() override { return manager_.shouldForwardScrollWheel(); }
  long moves = 0;
  long wheels = 0;

 private:
  HighlightManager& manager_;
};

// The application under the pointer: a window that takes button presses, on a connection of its own.
class Probe {
 public:
  Probe() {
    dpy_ = XOpenDisplay(nullptr);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.event_mask = ButtonPressMask | ExposureMask;
    window_ = XCreateWindow(dpy_, XDefaultRootWindow(dpy_), 0, 0, 800, 600, 0, CopyFromParent, InputOutput,
                            nullptr, CWOverrideRedirect | CWEventMask, &attributes);
    XMapRaised(dpy_, window_);
    XEvent event;
    do XNextEvent(dpy_, &event);
    while (event.type != Expose);
  }
  ~Probe() { XCloseDisplay(dpy_); }
  // Presses of `button` that arrived so far.
  int countPresses(unsigned button) {
    XSync(dpy_, False);
    int count = 0;
    while (XPending(dpy_) > 0) {
      XEvent event;
      XNextEvent(dpy_, &event);
      count += event.type == ButtonPress && event.xbutton.button == button;
    }
    return count;
  }
  // Waits for the press of `button`; false after a second without it.
  bool waitForPress(unsigned button) {
    const double deadline = now() + 1.0;
    while (now() < deadline) {
      while (XPending(dpy_) > 0) {
        XEvent event;
        XNextEvent(dpy_, &event);
        if (event.type == ButtonPress && event.xbutton.button == button) return true;
      }
    }
    return false;
  }

 private:
  Display* dpy_;
  Window window_;
};

// XTest moves the pointer 1,000 times a second for `seconds`, from a process of its own, once told to.
pid_t startMover(int goPipe, double seconds) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  char go = 0;
  if (read(goPipe, &go, 1) != 1) _exit(1);
  Display* dpy = XOpenDisplay(nullptr);
  if (dpy == nullptr) _exit(1);
  const double start = now();
  for (int i = 0; now() - start < seconds; ++i) {
    XTestFakeMotionEvent(dpy, 0, 1000 + (i % 200), 500 + (i % 100), 0);
    XFlush(dpy);
    const double next = start + (i + 1) * 0.001;
    const double wait = next - now();
    if (wait > 0) std::this_thread::sleep_for(std::chrono::duration<double>(wait));
  }
  XSync(dpy, False);
  XCloseDisplay(dpy);
  _exit(0);
}

void wheelLatency() {
  platform::headless::HeadlessPlatform headless;
  Display* xt = XOpenDisplay(nullptr);
  XTestFakeMotionEvent(xt, 0, 400, 300, 0);
  XSync(xt, False);
  Probe probe;

  NoEffects effects;
  bench::NoAnalytics analytics;
  platform::lx::X11InputSource source;
  std::mutex mutex;
  std::vector<double> answers;
  source.setAnswerObserver([&](double seconds) {
    std::lock_guard lock(mutex);
    answers.push_back(seconds);
  });
  InputListener listener(&source);
  HighlightManager manager({&effects, &analytics, &listener});

  auto step = [&](std::vector<double>& latencies, bool listening) {
    const double start = now();
    XTestFakeButtonEvent(xt, 4, True, 0);
    XTestFakeButtonEvent(xt, 4, False, 0);
    XFlush(xt);
    if (probe.waitForPress(4)) latencies.push_back(now() - start);
    XSync(xt, False);
    if (listening) headless.queue.runUntilIdle();
  };

  std::vector<double> bare;
  std::vector<double> listened;
  constexpr int kBlocks = 10;
  constexpr int kPerBlock = 100;
  for (int block = 0; block < kBlocks; ++block) {
    for (int i = 0; i < kPerBlock; ++i) step(bare, false);
    manager.initialize();
    for (int i = 0; i < kPerBlock; ++i) step(listened, true);
    manager.uninitialize();
  }
  // The middle button is grabbed synchronously: its press freezes the pointer until answered.
  manager.initialize();
  for (int i = 0; i < 200; ++i) {
    const size_t before = [&] {
      std::lock_guard lock(mutex);
      return answers.size();
    }();
    XTestFakeButtonEvent(xt, 2, True, 0);
    XTestFakeButtonEvent(xt, 2, False, 0);
    XSync(xt, False);
    const double deadline = now() + 1;
    for (;;) {
      {
        std::lock_guard lock(mutex);
        if (answers.size() > before) break;
      }
      if (now() > deadline) break;
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    headless.queue.runUntilIdle();
  }
  manager.stopFeature(HighlightStopReasonButton, false);

  // Swallowed: an effect is shown (as far as the manager knows); the wheel is grabbed, never frozen, and
  // counted from the raw events. The probe must see nothing and the manager every step.
  CountingDelegate counting(manager);
  listener.setDelegate(&counting);
  manager.startVignette();
  listener.wheelPolicyChanged();
  probe.countPresses(4);
  int uncounted = 0;
  for (int i = 0; i < 1000; ++i) {
    const long before = counting.wheels;
    XTestFakeButtonEvent(xt, 4, True, 0);
    XTestFakeButtonEvent(xt, 4, False, 0);
    XSync(xt, False);
    const double deadline = now() + 1;
    while (counting.wheels == before && now() < deadline) {
      headless.queue.runUntilIdle();
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    uncounted += counting.wheels == before ? 1 : 0;
  }
  const int leaked = probe.countPresses(4);
  listener.setDelegate(&manager);
  manager.uninitialize();
  manager.stopFeature(HighlightStopReasonButton, false);

  {
    std::lock_guard lock(mutex);
    report("helper thread: middle press read -> answered", answers);
  }
  std::printf("swallowed wheel steps that reached the probe: %d of 1000; not counted: %d\n", leaked, uncounted);
  report("probe: wheel press, no listener", bare);
  report("probe: wheel press, listener running (passed on)", listened);
  std::printf("%-62s median %8.1f us   p99 %8.1f us\n", "added by the listener",
              (percentile(listened, 0.5) - percentile(bare, 0.5)) * 1e6,
              (percentile(listened, 0.99) - percentile(bare, 0.99)) * 1e6);
  XCloseDisplay(xt);
}

void motionCosts(int goPipe, pid_t mover, double moverSeconds) {
  std::string error;
  auto lx = platform::lx::LinuxPlatform::create(error);
  if (!lx) {
    std::printf("no platform: %s\n", error.c_str());
    return;
  }
  Display* xt = XOpenDisplay(nullptr);
  shell::CoordinatorEffects effects;
  bench::NoAnalytics analytics;
  platform::lx::X11InputSource source;
  InputListener listener(&source);
  HighlightManager manager({&effects, &analytics, &listener});
  manager.setScreenHeight(1080);

  // The main thread's work for one motion event with the vignette shown: the pointer read and the
  // coordinator's move (its redraw is coalesced and runs later, once per frame).
  XTestFakeMotionEvent(xt, 0, 960, 540, 0);
  XSync(xt, False);
  manager.startVignette();
  runFor(lx->queue(), 0.6);
  manager.onMouseMoved();
  std::vector<double> costs;
  for (int i = 0; i < 2000; ++i) {
    XTestFakeMotionEvent(xt, 0, 900 + (i % 120), 500 + (i % 80), 0);
    XSync(xt, False);
    const double start = now();
    manager.onMouseMoved();
    costs.push_back(now() - start);
    if (i % 20 == 0) runFor(lx->queue(), 0.002);
  }
  manager.stopFeature(HighlightStopReasonButton, false);
  runFor(lx->queue(), 0.6);
  report("main thread: mouse-moved event with the vignette shown", costs);

  // Nothing shown, the pointer moving at 1,000 events a second.
  CountingDelegate counting(manager);
  listener.setDelegate(&counting);
  listener.start();
  runFor(lx->queue(), 0.5);
  const double idleCpu = cpuSeconds();
  runFor(lx->queue(), 2.0);
  const double idleRate = (cpuSeconds() - idleCpu) / 2.0;
  const char go = 1;
  if (write(goPipe, &go, 1) != 1) return;
  runFor(lx->queue(), 0.5);
  const long movesBefore = counting.moves;
  const double cpuBefore = cpuSeconds();
  const double wallBefore = now();
  runFor(lx->queue(), moverSeconds - 1.5);
  const double wall = now() - wallBefore;
  const double cpu = cpuSeconds() - cpuBefore;
  const long moves = counting.moves - movesBefore;
  waitpid(mover, nullptr, 0);
  listener.stop();
  std::printf("%-62s %8.2f ms CPU per second\n", "process, listener running, nothing moving", idleRate * 1e3);
  std::printf("%-62s %8.2f ms CPU per second (%.0f motion events/s seen)\n",
              "process, nothing shown, pointer moving", cpu / wall * 1e3, static_cast<double>(moves) / wall);
  XCloseDisplay(xt);
}

}  // namespace

int main() {
  if (!loadXTest()) {
    std::printf("bench_input needs libXtst.so.6\n");
    return 1;
  }
  // The mover is forked before any thread exists.
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return 1;
  constexpr double kMoverSeconds = 6.0;
  const pid_t mover = startMover(pipeFds[0], kMoverSeconds);
  Display* check = XOpenDisplay(nullptr);
  if (check == nullptr) {
    std::printf("bench_input needs an X server: run bench/in-x.sh input\n");
    kill(mover, SIGKILL);
    return 1;
  }
  XCloseDisplay(check);
  wheelLatency();
  motionCosts(pipeFds[1], mover, kMoverSeconds);
  return 0;
}
