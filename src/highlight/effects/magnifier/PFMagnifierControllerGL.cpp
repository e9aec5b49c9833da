#include "highlight/effects/magnifier/PFMagnifierControllerGL.h"

#include <optional>
#include <utility>

#include "highlight/effects/magnifier/MagnifierGL.h"
#include "highlight/gl/QuadSpace.h"
#include "platform/Platform.h"
#include "platform/ScreenCapture.h"

// ---------------------------------------------------------------------------------------------
// View

PFMagnifierViewGL::PFMagnifierViewGL(CGRect frame, PFMagnifierWindowControllerGL* owner)
    : PFFeatureViewGL(frame, {.shaderName = "magnifier",
                              .featureType = kGLFeatureMagnifier,
                              .draw = mglDrawView,
                              .cleanup = mglCleanup,
                              .clearOutsideDisc = true}),
      owner_(owner) {}

void PFMagnifierViewGL::setUpEffectGL(const char* vertexText, const char* fragmentText, PFRect screen) {
  const auto bufferWidth = static_cast<uint32_t>(owner_->bufferWidth());
  // From here on the capture belongs to the texture upload, which releases it.
  mglInitialize(&glData_, owner_->takeRawData(), bufferWidth, vertexText, fragmentText,
                quad::packColor(innerColor_), screen);
  if (anyScreenScaled()) glData_.retina = 1;
}

void PFMagnifierViewGL::refreshEffectGL(PFRect screen) {
  glData_.magnifier.innerColor = quad::packColor(innerColor_);
  const auto bufferWidth = static_cast<uint32_t>(owner_->bufferWidth());
  mglReplaceImage(&glData_, owner_->takeRawData(), bufferWidth, screen);
}

// The capture is replaced at every start: its texture need not wait in memory.
void PFMagnifierViewGL::trimEffectGL() { mglReplaceImage(&glData_, {}, 0, glData_.screen); }

// ---------------------------------------------------------------------------------------------
// Window controller

PFMagnifierWindowControllerGL::PFMagnifierWindowControllerGL(std::unique_ptr<PFOverlayWindow> window,
                                                             double diameter, CGPoint position,
                                                             platform::Color color)
    : PFFeatureWindowControllerGL(std::move(window)) {
  view_ = std::make_unique<PFMagnifierViewGL>(CGRect{}, this);
  view_->setInnerColor(color);  // already an RGB colour: nothing to convert
  drawMagnifierAt(position, diameter);
  view_->setWantsLayer(true);
  view_->setLayerContentsRedrawPolicy(1);
  setAlpha(PFMagnifierControllerGL::kShownAlpha);
}

void PFMagnifierWindowControllerGL::captureAndShow() {
  // The window covers its screen but is not shown yet, so the capture does not contain it.
  const CGPoint origin = window_->frame().origin;
  for (const auto& screen : platform::screens().screens()) {
    if (screen && screen->frame.origin.x == origin.x && screen->frame.origin.y == origin.y) {
      grabScreen(screen->displayId);
    }
  }
  installView(view_.get());
}

PFMagnifierWindowControllerGL::~PFMagnifierWindowControllerGL() {
  // The view releases its GL objects while its window still exists; the window goes after it. A
  // capture the view never took goes with this object.
  if (window_) window_->setContentView(nullptr);  // none when it went back to the pool
  view_.reset();
}

void PFMagnifierWindowControllerGL::drawMagnifierAt(CGPoint position, double diameter) {
  view_->setFeatureDiameter(diameter);
  setPrevMousePos(position);
  view_->setFeatureCenter(position);
  view_->setNeedsDisplay(true);
}

void PFMagnifierWindowControllerGL::grabScreen(uint32_t displayId) {
  rawData_.clear();
  rawData_.shrink_to_fit();
  bufferWidth_ = 0;
  // Display identifiers name monitors; two monitors may share one output, so the one at this window's
  // origin wins.
  std::optional<CGRect> frame;
  for (const auto& screen : platform::screens().screens()) {
    if (!screen || screen->displayId != displayId) continue;
    if (!frame || screen->frame.origin == window_->frame().origin) frame = screen->frame;
  }
  if (!frame) {
    HPLogf("Screen capture failed: no screen with the display identifier %u", displayId);
    return;
  }
  platform::ScreenCapture* capture = platform::screenCapture();
  if (capture == nullptr) {
    HPLog("Screen capture failed: the platform offers no screen capture");
    return;
  }
  std::optional<platform::CapturedImage> image = capture->captureScreen(*frame);
  if (!image) return;  // logged by the capture
  if (image->rgba.size() != size_t{image->width} * image->height * 4) {
    HPLogf("Screen capture failed: a %ux%u picture came with %zu bytes", image->width, image->height,
           image->rgba.size());
    return;
  }
  bufferWidth_ = image->width;
  rawData_ = std::move(image->rgba);
}

std::vector<uint8_t> PFMagnifierWindowControllerGL::takeRawData() {
  std::vector<uint8_t> data = std::move(rawData_);
  rawData_ = {};
  return data;
}

// ---------------------------------------------------------------------------------------------
// Controller

PFMagnifierControllerGL::PFMagnifierControllerGL(double diameter, CGPoint position, platform::Color color,
                                                 AnimationProgress animationProgress, PFOverlayPool* pool)
    : PFFeatureControllerGL(diameter, std::move(animationProgress), pool, "magnifier") {
  createWindowControllers(
      [&](std::unique_ptr<PFOverlayWindow> window) {
        return std::make_unique<PFMagnifierWindowControllerGL>(std::move(window), this->diameter(), position, color);
      },
      [](PFOverlayWindow& window) { window.setBackgroundColor(kWindowBackground); });
  // The screen with the pointer first, its first frame drawn at once: the lens is there. The other
  // screens, where the lens shows nothing until the pointer comes, are captured and shown after it.
  auto holdsPointer = [&position](const PFFeatureWindowControllerGL& controller) {
    const CGRect f = controller.window()->frame();
    return position.x >= f.origin.x && position.x < f.origin.x + f.size.width && position.y >= f.origin.y &&
           position.y < f.origin.y + f.size.height;
  };
  for (const auto& controller : featureWindowControllers_) {
    if (!holdsPointer(*controller)) continue;
    static_cast<PFMagnifierWindowControllerGL*>(controller.get())->captureAndShow();
    controller->featureView()->displayIfNeeded();
  }
  for (const auto& controller : featureWindowControllers_) {
    if (!holdsPointer(*controller)) static_cast<PFMagnifierWindowControllerGL*>(controller.get())->captureAndShow();
  }
}

void PFMagnifierControllerGL::moveMagnifierAt(CGPoint position, double resizeTo) {
  for (const auto& controller : featureWindowControllers_) {
    static_cast<PFMagnifierWindowControllerGL*>(controller.get())->drawMagnifierAt(position, resizeTo);
  }
}
