// The highlight's frames and motion on the linux platform, as a presenter's machine without a GPU runs
// them (run it through bench/in-x.sh frames: a virtual X server with a compositor, two 1920x1080
// monitors, Mesa's software renderer). The pointer is moved by another process through XTest at 1,000
// events a second, through the whole input path (input thread, listener, gesture machine, coordinator).
// Every row is printed next to a bare clear-and-swap of a 1920x1080 window on the same GL context,
// measured in the same run, so figures from a busy machine can be compared as ratios. Each figure is the
// median of several rounds.
#include <X11/Xlib.h>
#include <dirent.h>
#include <dlfcn.h>
#include <epoxy/gl.h>
#include <epoxy/glx.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "highlight/PFFeatureControllerGL.h"
#include "highlight/PFPresenterFeatureController.h"
#include "highlight/effects/vignette/PFVignetteControllerGL.h"
#include "input/HighlightManager.h"
#include "input/InputListener.h"
#include "platform/Platform.h"
#include "platform/linux/LinuxPlatform.h"
#include "platform/linux/X11InputSource.h"
#include "platform/linux/X11ScreenCapture.h"
#include "shell/Seams.h"
#include "BenchSupport.h"

namespace {
std::atomic<long> gPointerQueries{0};
}

// Every pointer query of the program passes here on its way to Xlib: the benchmark counts them.
extern "C" Bool XQueryPointer(Display* display, Window window, Window* root, Window* child, int* rootX, int* rootY,
                              int* winX, int* winY, unsigned int* mask) {
  using Real = Bool (*)(Display*, Window, Window*, Window*, int*, int*, int*, int*, unsigned int*);
  static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "XQueryPointer"));
  gPointerQueries.fetch_add(1);
  return real(display, window, root, child, rootX, rootY, winX, winY, mask);
}

namespace {

using bench::median;
using bench::now;
using bench::runFor;

using FakeMotion = int (*)(Display*, int, int, int, unsigned long);

double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The X server of $DISPLAY: its process, found by its command line, for its CPU time.
pid_t xServerPid() {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr) return 0;
  const std::string wanted = std::string(display).substr(std::string(display).find(':'));
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return 0;
  pid_t found = 0;
  while (dirent* entry = readdir(proc)) {
    const std::string name = entry->d_name;
    if (found != 0 || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream cmdline("/proc/" + name + "/cmdline");
    if (!cmdline) continue;
    std::stringstream split;
    split << cmdline.rdbuf();
    std::vector<std::string> args;
    for (std::string arg; std::getline(split, arg, '\0');) args.push_back(arg);
    if (args.size() < 2 || args[0].find("Xvfb") == std::string::npos) continue;
    for (const std::string& arg : args) {
      if (arg == wanted) found = static_cast<pid_t>(std::stol(name));
    }
  }
  closedir(proc);
  return found;
}

// The CPU time of every thread of a process, from the scheduler's own nanosecond counts (the clock
// ticks of /proc/PID/stat are too coarse for a few milliseconds a second).
double processCpuSeconds(pid_t pid) {
  DIR* tasks = opendir(("/proc/" + std::to_string(pid) + "/task").c_str());
  if (tasks == nullptr) return 0;
  double total = 0;
  while (dirent* entry = readdir(tasks)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/task/" + entry->d_name + "/schedstat");
    unsigned long long ns = 0;
    if (stat >> ns) total += static_cast<double>(ns) / 1e9;
  }
  closedir(tasks);
  return total;
}

// The mover: another process that moves the pointer round a circle of radius 300 on the left monitor,
// one XTest motion a millisecond while told 'g', still while told 's', gone at 'q'. Forked before any
// thread exists.
pid_t startMover(int commands) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  void* xtst = dlopen("libXtst.so.6", RTLD_NOW);
  const auto fakeMotion = xtst != nullptr ? reinterpret_cast<FakeMotion>(dlsym(xtst, "XTestFakeMotionEvent")) : nullptr;
  Display* dpy = XOpenDisplay(nullptr);
  if (dpy == nullptr || fakeMotion == nullptr) _exit(1);
  fcntl(commands, F_SETFL, O_NONBLOCK);
  bool moving = false;
  long step = 0;
  double next = now();
  for (;;) {
    char command = 0;
    while (read(commands, &command, 1) == 1) {
      if (command == 'q') _exit(0);
      moving = command == 'g';
      next = now();
    }
    if (moving) {
      ++step;
      const double angle = static_cast<double>(step) * 0.01;
      fakeMotion(dpy, -1, static_cast<int>(std::lround(960 + 300 * std::cos(angle))),
                 static_cast<int>(std::lround(540 + 300 * std::sin(angle))), 0);
      XFlush(dpy);
      next += 0.001;
    } else {
      next = now() + 0.005;
    }
    const double wait = next - now();
    if (wait > 0) std::this_thread::sleep_for(std::chrono::duration<double>(wait));
  }
}

// A bare clear-and-swap of the current GL context's window: the reference every row is printed with.
double bareClearAndSwap() {
  Display* display = glXGetCurrentDisplay();
  const GLXDrawable drawable = glXGetCurrentDrawable();
  constexpr int kFrames = 40;
  glDisable(GL_SCISSOR_TEST);
  const double t0 = now();
  for (int i = 0; i < kFrames; ++i) {
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    glXSwapBuffers(display, drawable);
    glFinish();
  }
  return (now() - t0) / kFrames;
}

struct Rounds {
  std::vector<double> values;
  void add(double v) { values.push_back(v); }
  double mid() const { return median(values); }
};

}  // namespace

int main() {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return 1;
  const pid_t mover = startMover(pipeFds[0]);
  auto tell = [&](char command) { return write(pipeFds[1], &command, 1) == 1; };

  std::string error;
  auto lx = platform::lx::LinuxPlatform::create(error);
  if (!lx) {
    std::fprintf(stderr, "bench: %s\n", error.c_str());
    tell('q');
    return 1;
  }
  auto& queue = lx->queue();
  platform::lx::X11ScreenCapture capture(lx->display(), [&] { return lx->screens().primaryXRect(); });
  platform::setScreenCapture(&capture);
  const pid_t xServer = xServerPid();
  std::printf("screens: %zu, X server pid %d\n", platform::screens().screens().size(), static_cast<int>(xServer));

  shell::CoordinatorEffects effects;
  bench::NoAnalytics analytics;
  platform::lx::X11InputSource source;
  InputListener listener(&source);
  HighlightManager manager({&effects, &analytics, &listener});
  manager.setScreenHeight(1080);
  manager.initialize();
  auto& coordinator = PFPresenterFeatureController::instance();
  runFor(queue, 0.3);

  Rounds reference;
  auto measureReference = [&] {
    PFVignetteControllerGL* vignette = coordinator.vignetteController();
    if (vignette == nullptr) return;
    PFFeatureViewGL* view = vignette->featureWindowControllers()[0]->featureView();
    view->setNeedsDisplay(true);
    view->displayIfNeeded();  // makes its context current
    for (int i = 0; i < 3; ++i) reference.add(bareClearAndSwap());
  };

  constexpr int kRounds = 5;
  constexpr double kPhase = 2.0;

  // Veil shown, pointer moving on the left monitor.
  manager.show(HighlightEffectVignette);
  runFor(queue, 0.8);
  measureReference();
  Rounds leftFps, rightFps, cores, serverShown, queriesPerFrame;
  for (int round = 0; round < kRounds; ++round) {
    PFVignetteControllerGL* vignette = coordinator.vignetteController();
    const auto& windows = vignette->featureWindowControllers();
    tell('g');
    runFor(queue, 0.3);
    const uint64_t left0 = windows[0]->featureView()->framesDrawn();
    const uint64_t right0 = windows[1]->featureView()->framesDrawn();
    const long queries0 = gPointerQueries.load();
    const double cpu0 = cpuSeconds();
    const double server0 = processCpuSeconds(xServer);
    const double t0 = now();
    runFor(queue, kPhase);
    const double wall = now() - t0;
    const double cpu = cpuSeconds() - cpu0;
    const double server = processCpuSeconds(xServer) - server0;
    const uint64_t left = windows[0]->featureView()->framesDrawn() - left0;
    const uint64_t right = windows[1]->featureView()->framesDrawn() - right0;
    const long queries = gPointerQueries.load() - queries0;
    tell('s');
    runFor(queue, 0.3);
    leftFps.add(static_cast<double>(left) / wall);
    rightFps.add(static_cast<double>(right) / wall);
    cores.add(cpu / wall);
    serverShown.add(server / wall);
    queriesPerFrame.add(left > 0 ? static_cast<double>(queries) / static_cast<double>(left) : 0);
  }
  manager.hide();
  runFor(queue, 0.8);

  // Nothing shown, pointer moving: the program listening, and (the reference for the X server) not.
  Rounds idleCpu, serverListening, serverAlone;
  for (int round = 0; round < kRounds; ++round) {
    for (const bool listening : {true, false}) {
      if (!listening) manager.uninitialize();
      tell('g');
      runFor(queue, 0.3);
      const double cpu0 = cpuSeconds();
      const double server0 = processCpuSeconds(xServer);
      const double t0 = now();
      runFor(queue, kPhase);
      const double wall = now() - t0;
      const double cpu = cpuSeconds() - cpu0;
      const double server = processCpuSeconds(xServer) - server0;
      tell('s');
      runFor(queue, 0.2);
      if (listening) {
        idleCpu.add(cpu / wall);
        serverListening.add(server / wall);
      } else {
        serverAlone.add(server / wall);
        manager.initialize();
        runFor(queue, 0.1);
      }
    }
  }
  manager.uninitialize();

  // The frame of a move against the bare clear-and-swap, on the same context and window: the disc steps
  // along the mover's circle, one step a frame.
  coordinator.startVignetteWithCursorVisible(true, 20, nullptr);
  runFor(queue, 0.8);
  Rounds moveFrame, frameRatio;
  {
    PFVignetteControllerGL* vignette = coordinator.vignetteController();
    PFFeatureWindowControllerGL& window = *vignette->featureWindowControllers()[0];
    PFFeatureViewGL* view = window.featureView();
    const CGPoint centre = coordinator.highlightLocation();
    long step = 0;
    for (int round = 0; round < kRounds; ++round) {
      constexpr int kFrames = 60;
      // Starts from a whole, defined picture: the reference's swaps leave the back buffer undefined.
      view->setAlphaValue(view->alphaValue() * 0.999);
      view->setNeedsDisplay(true);
      view->displayIfNeeded();
      const double t0 = now();
      for (int i = 0; i < kFrames; ++i) {
        ++step;
        const double angle = static_cast<double>(step) * 0.01;
        window.moveFeatureAt({std::round(centre.x + 300 * std::cos(angle)), std::round(centre.y + 300 * std::sin(angle))});
        view->displayIfNeeded();
        glFinish();
      }
      const double frame = (now() - t0) / kFrames;
      const double bare = bareClearAndSwap();
      reference.add(bare);
      moveFrame.add(frame);
      frameRatio.add(frame / bare);
    }
  }
  coordinator.stopCurrentFeature();
  runFor(queue, 0.8);

  // startMagnifier to its first frame on the monitor that holds the pointer.
  Rounds toFirstFrame;
  for (int round = 0; round < kRounds + 1; ++round) {
    double firstFrame = 0;
    PFFeatureViewGL::setFrameObserver([&](const PFFeatureViewGL& view) {
      const CGPoint at = coordinator.highlightLocation();
      const CGRect on = view.window() != nullptr ? view.window()->frame() : CGRect{};
      const bool holdsPointer = at.x >= on.origin.x && at.x < on.origin.x + on.size.width && at.y >= on.origin.y &&
                                at.y < on.origin.y + on.size.height;
      if (firstFrame == 0 && holdsPointer) {
        firstFrame = now();
        queue.quit();
      }
    });
    const double started = now();
    coordinator.startMagnifierWithCursorVisible(true, 20, nullptr);
    const auto guard = queue.addTimer(2.0, false, [&queue] { queue.quit(); });
    queue.run();
    queue.cancelTimer(guard);
    PFFeatureViewGL::setFrameObserver(nullptr);
    // The first start also loads the driver's shader cache: not counted.
    if (round > 0 && firstFrame > 0) toFirstFrame.add(firstFrame - started);
    coordinator.stopCurrentFeature();
    runFor(queue, 0.7);
  }
  tell('q');
  waitpid(mover, nullptr, 0);

  const double ref = reference.mid() * 1e3;
  auto row = [&](const char* what, const char* value) {
    std::printf("%-74s %-22s | ref clear-and-swap %.2f ms\n", what, value, ref);
  };
  char text[64];
  std::printf("medians of %d rounds; the pointer moves at 1,000 events a second\n", kRounds);
  std::snprintf(text, sizeof text, "%.1f (other %.1f)", leftFps.mid(), rightFps.mid());
  row("frames per second on the changed monitor, veil shown, two monitors", text);
  std::snprintf(text, sizeof text, "%.3f cores", cores.mid());
  row("program CPU, veil shown, pointer moving (one monitor)", text);
  std::snprintf(text, sizeof text, "%.2f ms = %.2fx", moveFrame.mid() * 1e3, frameRatio.mid());
  row("frame cost of a move against a bare clear-and-swap, same context", text);
  std::snprintf(text, sizeof text, "%.1f ms/s", idleCpu.mid() * 1e3);
  row("program CPU, nothing shown, pointer moving", text);
  std::snprintf(text, sizeof text, "%+.1f ms/s", (serverListening.mid() - serverAlone.mid()) * 1e3);
  row("X server CPU added by the program, nothing shown, pointer moving", text);
  std::snprintf(text, sizeof text, "%.1f ms/s", serverAlone.mid() * 1e3);
  row("  (X server CPU with the program not listening)", text);
  std::snprintf(text, sizeof text, "%.0f ms/s", serverShown.mid() * 1e3);
  row("  (X server CPU, veil shown, pointer moving)", text);
  std::snprintf(text, sizeof text, "%.2f", queriesPerFrame.mid());
  row("pointer queries to the X server per drawn frame", text);
  std::snprintf(text, sizeof text, "%.1f ms", toFirstFrame.mid() * 1e3);
  row("startMagnifier to its first frame", text);
  return 0;
}
