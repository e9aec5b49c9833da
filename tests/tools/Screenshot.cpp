// halopoint-screenshot FILE.png: the whole screen of the display in DISPLAY, as the compositor shows it,
// as a PNG file. scripts/run.sh takes its pictures with it, the same way the tests take theirs.
#include <X11/Xlib.h>

#include <cstdio>
#include <exception>

#include "support/Screenshot.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FILE.png\n", argv[0]);
    return 2;
  }
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "%s: cannot open the X display\n", argv[0]);
    return 1;
  }
  const int screen = XDefaultScreen(display);
  bool saved = false;
  try {
    saved = testsupport::captureScreen(display, 0, 0, XDisplayWidth(display, screen), XDisplayHeight(display, screen))
                .savePng(argv[1]);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s: %s\n", argv[0], error.what());
  }
  XCloseDisplay(display);
  if (!saved) std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[1]);
  return saved ? 0 : 1;
}
