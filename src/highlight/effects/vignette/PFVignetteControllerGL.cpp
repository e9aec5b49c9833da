#include "highlight/effects/vignette/PFVignetteControllerGL.h"

#include <optional>
#include <string>

#include "highlight/effects/vignette/VignetteGL.h"
#include "highlight/gl/QuadSpace.h"
#include "highlight/gl/SourceUtil.h"

// ---------------------------------------------------------------------------------------------
// View

PFVignetteViewGL::PFVignetteViewGL(CGRect frame, platform::Color color)
    : PFFeatureViewGL(frame), bgColor_(quad::packColor(color)) {
  glData_.featureType = kGLFeatureVignette;
}

PFVignetteViewGL::~PFVignetteViewGL() {
  // GL objects belong to this view's context: release them with it current.
  if (glReady() && hasGL() && makeContextCurrent()) vglCleanup(&glData_);
}

void PFVignetteViewGL::initGL() {
  PFFeatureViewGL::initGL();
  if (!hasGL()) return;
  const PFRect screen = currentScreen();
  const std::optional<std::string> vertex = srcReadShaderResource("vignette", "vsh");
  const std::optional<std::string> fragment = srcReadShaderResource("vignette", "fsh");
  // A missing or damaged shader has been logged by the reader; the view then draws nothing.
  shadersLoaded_ = vertex.has_value() && fragment.has_value();
  vglInitialize(&glData_, vertex ? vertex->c_str() : nullptr, fragment ? fragment->c_str() : nullptr, bgColor_, screen);
}

void PFVignetteViewGL::drawView() {
  const FrameInput in = frameInput();
  if (PFOverlayWindow* w = window(); w != nullptr && w->surface() != nullptr) {
    // Without a compositor the window cannot be see-through: the disc is cut out of its shape instead.
    if (in.onThisView && in.size > 0) {
      w->surface()->setClearDisc(platform::ClearDisc{in.local, quad::pixelRadiusForPercent(frame().size.height, in.size)});
    } else {
      w->surface()->setClearDisc(std::nullopt);
    }
  }
  if (!beginFrame()) return;
  if (shadersLoaded_) {
    vglDrawView(&glData_, PFMakePoint(in.px, in.py), in.size);
  } else {
    // Nothing to draw with: a transparent frame rather than whatever the buffer held.
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
  }
  endFrame();
}

// ---------------------------------------------------------------------------------------------
// Window controller

PFVignetteWindowControllerGL::PFVignetteWindowControllerGL(std::unique_ptr<PFOverlayWindow> window, double diameter,
                                                           CGPoint position, platform::Color color)
    : PFFeatureWindowControllerGL(std::move(window)) {
  view_ = std::make_unique<PFVignetteViewGL>(window_->frame(), color);
  installView(view_.get());
  view_->setWantsLayer(true);
  view_->setLayerContentsRedrawPolicy(1);
  drawVignetteAt(position, diameter);
  coverColor_ = color;  // already an RGB colour: nothing to convert
  setAlpha(coverColor_.alpha);
}

PFVignetteWindowControllerGL::~PFVignetteWindowControllerGL() {
  // The view releases its GL objects while its window still exists; then the window closes.
  window_->setContentView(nullptr);
  view_.reset();
  window_->close();
}

void PFVignetteWindowControllerGL::drawVignetteAt(CGPoint position, double diameter) {
  view_->setFeatureDiameter(diameter);
  setPrevMousePos(position);
  view_->setFeatureCenter(position);
  view_->setNeedsDisplay(true);
}

// ---------------------------------------------------------------------------------------------
// Controller

PFVignetteControllerGL::PFVignetteControllerGL(double diameter, CGPoint position, platform::Color color)
    : PFFeatureControllerGL(diameter) {
  createWindowControllers([&](std::unique_ptr<PFOverlayWindow> window) {
    return std::make_unique<PFVignetteWindowControllerGL>(std::move(window), this->diameter(), position, color);
  });
}

void PFVignetteControllerGL::moveVignetteAt(CGPoint position, double resizeTo) {
  for (const auto& controller : featureWindowControllers_) {
    static_cast<PFVignetteWindowControllerGL*>(controller.get())->drawVignetteAt(position, resizeTo);
  }
}
