// The program's entry point. The application shell (tray, windows, gestures) is not part of this
// build yet: for now the program opens the platform, reports what it sees, and exits.

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/Bundle.h"
#include "platform/linux/LinuxPlatform.h"

int main(int argc, char** argv) {
  bool watch = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("Halopoint %s\n", platform::bundleVersion().c_str());
      return 0;
    }
    if (std::strcmp(argv[i], "--watch") == 0) {
      watch = true;
      continue;
    }
    std::fprintf(stderr, "usage: halopoint [--version] [--watch]\n");
    return 2;
  }

  std::string error;
  auto linux = platform::lx::LinuxPlatform::create(error);
  if (!linux) {
    std::fprintf(stderr, "halopoint: %s\n", error.c_str());
    return 1;
  }
  HPLogf("Halopoint version %s", platform::bundleVersion().c_str());
  HPLog("This build has the platform layer only: the highlight, tray and windows are not built yet.");

  auto report = [] {
    const ScreenList list = platform::screens().screens();
    HPLogf("%zu screen(s), primary first (desktop coordinates, y up):", list.size());
    for (const auto& screen : list) {
      HPLogf("  %s: origin (%g, %g) size %g x %g, scale %g%s", screen->name.c_str(), screen->frame.origin.x,
             screen->frame.origin.y, screen->frame.size.width, screen->frame.size.height, screen->scale,
             screen->builtin ? ", built-in" : "");
    }
    const CGPoint pointer = platform::screens().pointerLocation();
    HPLogf("pointer at (%g, %g)", pointer.x, pointer.y);
  };
  report();
  if (!watch) return 0;

  HPLog("Watching for screen changes; stop with Ctrl-C.");
  platform::screens().addChangeObserver(report);
  platform::mainQueue().run();
  return 0;
}
