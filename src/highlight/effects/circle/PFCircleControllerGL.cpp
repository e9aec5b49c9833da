#include "highlight/effects/circle/PFCircleControllerGL.h"

#include <optional>
#include <string>

#include "highlight/effects/circle/CircleGL.h"
#include "highlight/gl/QuadSpace.h"
#include "highlight/gl/SourceUtil.h"
#include "platform/Platform.h"

namespace {

// Where no compositor blends, an ARGB window is opaque: the circle's window would black out its screen
// around the ring. The whole window is cut out of its shape instead, so the desktop stays visible and
// only the ring is lost; with a compositor the cut-out is not applied.
platform::ClearDisc wholeWindowCutOut(CGRect frame) {
  return {{frame.size.width * 0.5, frame.size.height * 0.5}, frame.size.width + frame.size.height};
}

bool anyScreenScaled() {
  for (const auto& screen : platform::screens().screens()) {
    if (screen && screen->scale > 1.0) return true;
  }
  return false;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// View

PFCircleViewGL::PFCircleViewGL(CGRect frame) : PFFeatureViewGL(frame) { glData_.featureType = kGLFeatureCircle; }

PFCircleViewGL::~PFCircleViewGL() {
  // GL objects belong to this view's context: release them with it current.
  if (glReady() && hasGL() && makeContextCurrent()) cglCleanup(&glData_);
}

void PFCircleViewGL::initGL() {
  PFFeatureViewGL::initGL();
  if (!hasGL()) return;
  const PFRect screen = currentScreen();
  const std::optional<std::string> vertex = srcReadShaderResource("circle", "vsh");
  const std::optional<std::string> fragment = srcReadShaderResource("circle", "fsh");
  // A missing or damaged shader has been logged by the reader; the view then draws nothing.
  shadersLoaded_ = vertex.has_value() && fragment.has_value();
  cglInitialize(&glData_, vertex ? vertex->c_str() : nullptr, fragment ? fragment->c_str() : nullptr,
                quad::packColor(innerColor_), fill_ ? 1 : 0, screen, static_cast<float>(dotDiameter_));
  // The record's size was measured doubled when any screen is scaled; the widths then need no doubling.
  glData_.retina = anyScreenScaled() ? 1 : 0;
}

void PFCircleViewGL::drawView() {
  glData_.circle.dotDiameter = static_cast<float>(dotDiameter_);
  glData_.circle.fill = fill_ ? 1 : 0;
  const FrameInput in = frameInput();
  if (PFOverlayWindow* w = window(); w != nullptr && w->surface() != nullptr) {
    w->surface()->setClearDisc(wholeWindowCutOut(frame()));
  }
  if (!beginFrame()) return;
  if (shadersLoaded_) {
    cglDrawView(&glData_, PFMakePoint(in.px, in.py), in.size);
  } else {
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
  }
  endFrame();
}

// ---------------------------------------------------------------------------------------------
// Window controller

PFCircleWindowControllerGL::PFCircleWindowControllerGL(std::unique_ptr<PFOverlayWindow> window, double diameter,
                                                       CGPoint position, double dotDiameter, bool fill,
                                                       platform::Color color)
    : PFFeatureWindowControllerGL(std::move(window)) {
  view_ = std::make_unique<PFCircleViewGL>(CGRect{});
  view_->setInnerColor(color);  // already an RGB colour: nothing to convert
  installView(view_.get());
  drawCircleAt(position, diameter, dotDiameter, fill);
  view_->setWantsLayer(true);
  view_->setLayerContentsRedrawPolicy(1);
  setAlpha(PFCircleControllerGL::kShownAlpha);
}

PFCircleWindowControllerGL::~PFCircleWindowControllerGL() {
  // The view releases its GL objects while its window still exists; the window goes after it.
  window_->setContentView(nullptr);
  view_.reset();
}

void PFCircleWindowControllerGL::drawCircleAt(CGPoint position, double diameter, double dotDiameter, bool fill) {
  view_->setFeatureDiameter(diameter);
  view_->setDotDiameter(dotDiameter);
  view_->setFill(fill);
  setPrevMousePos(position);
  view_->setFeatureCenter(position);
  view_->setNeedsDisplay(true);
}

// ---------------------------------------------------------------------------------------------
// Controller

PFCircleControllerGL::PFCircleControllerGL(double diameter, CGPoint position, double dotDiameter, bool fill,
                                           platform::Color color)
    : PFFeatureControllerGL(diameter) {
  createWindowControllers([&](std::unique_ptr<PFOverlayWindow> window) {
    return std::make_unique<PFCircleWindowControllerGL>(std::move(window), this->diameter(), position, dotDiameter,
                                                        fill, color);
  });
}

void PFCircleControllerGL::moveCircleAt(CGPoint position, double resizeTo, double dotDiameter, bool fill) {
  for (const auto& controller : featureWindowControllers_) {
    static_cast<PFCircleWindowControllerGL*>(controller.get())->drawCircleAt(position, resizeTo, dotDiameter, fill);
  }
}
