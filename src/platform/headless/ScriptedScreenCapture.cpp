/*
 * Answers screen captures from a script; it installs itself when made and restores the previous
 * capture when destroyed, if still installed. Each request is recorded and shown to the observer
 * first; then a set failure wins over a picture maker, which wins over the solid fill.
 */
#include "platform/headless/ScriptedScreenCapture.h"

#include "platform/Log.h"

namespace platform::headless {

ScriptedScreenCapture::ScriptedScreenCapture() : previous_(setScreenCapture(this)) {}

ScriptedScreenCapture::~ScriptedScreenCapture() {
  // Only the capture installed by this object is taken back.
  if (screenCapture() == this) setScreenCapture(previous_);
}

std::optional<CapturedImage> ScriptedScreenCapture::captureScreen(CGRect desktopFrame) {
  requests_.push_back(desktopFrame);
  if (onCapture_) onCapture_(desktopFrame);
  if (failure_) {
    HPLog(*failure_);
    return std::nullopt;
  }
  if (make_) return make_(desktopFrame);
  // Zero or negative sizes give 0 and fractions are dropped: 10.7 points wide gives 10 pixels.
  const auto width = static_cast<uint32_t>(desktopFrame.size.width > 0 ? desktopFrame.size.width : 0);
  const auto height = static_cast<uint32_t>(desktopFrame.size.height > 0 ? desktopFrame.size.height : 0);
  return solid(width, height, fill_);
}

CapturedImage ScriptedScreenCapture::solid(uint32_t width, uint32_t height, uint32_t rgb) {
  CapturedImage image;
  image.width = width;
  image.height = height;
  // Four bytes per pixel, counted in size_t so width times height cannot overflow 32 bits.
  image.rgba.resize(size_t{width} * height * 4);
  for (size_t i = 0; i < image.rgba.size(); i += 4) {
    // 0x102030 gives bytes 0x10, 0x20, 0x30, then opaque alpha.
    image.rgba[i] = static_cast<uint8_t>(rgb >> 16);
    image.rgba[i + 1] = static_cast<uint8_t>(rgb >> 8);
    image.rgba[i + 2] = static_cast<uint8_t>(rgb);
    image.rgba[i + 3] = 0xFF;
  }
  return image;
}

}  // namespace platform::headless
