#pragma once
// A screen capture that tests drive: every capture answers with a scripted picture, or fails the way a
// real one can. Creating one installs it; destroying it puts back the capture installed before.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/ScreenCapture.h"

namespace platform::headless {

class ScriptedScreenCapture final : public ScreenCapture {
 public:
  ScriptedScreenCapture();
  ~ScriptedScreenCapture() override;
  ScriptedScreenCapture(const ScriptedScreenCapture&) = delete;
  ScriptedScreenCapture& operator=(const ScriptedScreenCapture&) = delete;

  // Answers with the scripted picture for the frame. A failure writes its reason as the one log line.
  std::optional<CapturedImage> captureScreen(CGRect desktopFrame) override;

  // By default a capture is the frame's size in pixels, every pixel opaque `fill` (0xRRGGBB).
  void setFill(uint32_t rgb) { fill_ = rgb; }
  // Every capture answers with a picture made for the frame asked for.
  void setImage(std::function<CapturedImage(CGRect)> make) { make_ = std::move(make); }
  // Every capture fails with this reason (as a refused or lost display would), until cleared.
  void setFailure(std::optional<std::string> reason) { failure_ = std::move(reason); }
  // Runs at the start of every capture: tests look at what is on screen at that moment.
  void setOnCapture(std::function<void(CGRect)> observer) { onCapture_ = std::move(observer); }

  // The frames asked for, in order.
  const std::vector<CGRect>& requests() const { return requests_; }

  // A width x height picture in the capture's layout, every pixel opaque 0xRRGGBB.
  static CapturedImage solid(uint32_t width, uint32_t height, uint32_t rgb);

 private:
  uint32_t fill_ = 0x336699;
  std::function<CapturedImage(CGRect)> make_;
  std::optional<std::string> failure_;
  std::function<void(CGRect)> onCapture_;
  std::vector<CGRect> requests_;
  ScreenCapture* previous_ = nullptr;
};

}  // namespace platform::headless
