#pragma once
// Still pictures of the screens, as the magnifier needs them: one capture of a monitor's rectangle,
// taken while the effect's own window is not shown yet.

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/Types.h"

namespace platform {

// A capture, laid out as a GL texture expects it.
struct CapturedImage {
  uint32_t width = 0;   // pixels
  uint32_t height = 0;  // pixels
  // width x height x 4 bytes: R, G, B, A with the colour premultiplied by alpha, rows of width x 4
  // bytes back to back, the first row being the bottom row of the screen.
  std::vector<uint8_t> rgba;
};

class ScreenCapture {
 public:
  virtual ~ScreenCapture() = default;
  // The pixels shown now in `desktopFrame` (a screen's frame, desktop coordinates), the pointer not
  // included. Absent when the capture failed; the implementation has written one log line saying why.
  virtual std::optional<CapturedImage> captureScreen(CGRect desktopFrame) = 0;
};

// The capture the running platform installed, or null when there is none (the magnifier then shows no
// lens). The linux platform installs the X11 one; unit tests install a scripted one.
ScreenCapture* screenCapture();
// Installs `capture` (may be null) and returns the one installed before, for restoring it.
ScreenCapture* setScreenCapture(ScreenCapture* capture);

}  // namespace platform
