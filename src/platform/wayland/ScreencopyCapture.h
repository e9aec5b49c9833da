#pragma once
// Still pictures of an output through the wlroots screen copy, on our own globals' event queue, so that
// waiting for a capture never runs GTK's handlers in between.

#include <memory>
#include <optional>
#include <string>

#include "platform/ScreenCapture.h"

namespace platform::wl {

class GdkScreens;
class OwnGlobals;

class ScreencopyCapture final : public ScreenCapture {
 public:
  // Null, with the reason in `whyNot`, when the compositor offers no screen copy.
  static std::unique_ptr<ScreencopyCapture> create(GdkScreens& screens, OwnGlobals& globals, std::string& whyNot);

  std::optional<CapturedImage> captureScreen(CGRect desktopFrame) override;

  // How long a capture may take before it counts as failed.
  static constexpr int kTimeoutMs = 2000;

 private:
  ScreencopyCapture(GdkScreens& screens, OwnGlobals& globals) : screens_(screens), globals_(globals) {}

  GdkScreens& screens_;
  OwnGlobals& globals_;
};

}  // namespace platform::wl
