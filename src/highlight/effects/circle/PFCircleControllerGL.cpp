/*
 * Draws the circle overlay on every window the controller is given. The view keeps the ring
 * colour, dot diameter and fill flag and copies them into its GL record (glData_) for the circle
 * draw code. The window controller owns one view, installs it, and sets its position, size, dot
 * and fill through drawCircleAt. The controller builds one window controller per window and sends
 * each move or resize to all of them.
 */
#include "highlight/effects/circle/PFCircleControllerGL.h"

#include "highlight/effects/circle/CircleGL.h"
#include "highlight/gl/QuadSpace.h"

// ---------------------------------------------------------------------------------------------
// View

PFCircleViewGL::PFCircleViewGL(CGRect frame)
    : PFFeatureViewGL(frame, {.shaderName = "circle",
                              .featureType = kGLFeatureCircle,
                              .draw = cglDrawView,
                              .cleanup = cglCleanup,
                              .clearOutsideDisc = true}) {}

void PFCircleViewGL::setUpEffectGL(const char* vertexText, const char* fragmentText, PFRect screen) {
  // The colour goes in packed as 0xRRGGBB and the fill flag as 1 or 0, the forms the record
  // stores.
  cglInitialize(&glData_, vertexText, fragmentText, quad::packColor(innerColor_), fill_ ? 1 : 0, screen,
                static_cast<float>(dotDiameter_));
  // The record's size was measured doubled when any screen is scaled; the widths then need no doubling.
  glData_.retina = anyScreenScaled() ? 1 : 0;
}

// Copies the colour, fill and dot diameter into the record and leaves the program and quad as they
// were built.
void PFCircleViewGL::refreshEffectGL(PFRect) {
  glData_.circle.innerColor = quad::packColor(innerColor_);
  glData_.circle.fill = fill_ ? 1 : 0;
  glData_.circle.dotDiameter = static_cast<float>(dotDiameter_);
}

void PFCircleViewGL::drawView() {
  // The colour is not copied here, so a new colour reaches the record only through refreshEffectGL
  // or setup.
  glData_.circle.dotDiameter = static_cast<float>(dotDiameter_);
  glData_.circle.fill = fill_ ? 1 : 0;
  PFFeatureViewGL::drawView();
}

// ---------------------------------------------------------------------------------------------
// Window controller

PFCircleWindowControllerGL::PFCircleWindowControllerGL(std::unique_ptr<PFOverlayWindow> window, double diameter,
                                                       CGPoint position, double dotDiameter, bool fill,
                                                       platform::Color color)
    : PFFeatureWindowControllerGL(std::move(window)) {
  // The empty frame is temporary: drawCircleAt gives the view its centre and diameter before the
  // first draw.
  view_ = std::make_unique<PFCircleViewGL>(CGRect{});
  view_->setInnerColor(color);  // already an RGB colour: nothing to convert
  installView(view_.get());
  // Sets the first size, dot, fill and centre before the view gets its layer and the window is
  // shown.
  drawCircleAt(position, diameter, dotDiameter, fill);
  view_->setWantsLayer(true);
  view_->setLayerContentsRedrawPolicy(1);
  setAlpha(PFCircleControllerGL::kShownAlpha);
}

PFCircleWindowControllerGL::~PFCircleWindowControllerGL() {
  // The view releases its GL objects while its window still exists; the window goes after it.
  if (window_) window_->setContentView(nullptr);  // none when it went back to the pool
  view_.reset();
}

// A changed dot diameter or fill redraws the whole frame through the view's setters, and
// setNeedsDisplay asks for a draw even when nothing changed.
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
                                           platform::Color color, AnimationProgress animationProgress, PFOverlayPool* pool)
    : PFFeatureControllerGL(diameter, std::move(animationProgress), pool, "circle") {
  // Each window gets the diameter the base controller holds, read through this->diameter().
  createWindowControllers([&](std::unique_ptr<PFOverlayWindow> window) {
    return std::make_unique<PFCircleWindowControllerGL>(std::move(window), this->diameter(), position, dotDiameter,
                                                        fill, color);
  });
}

void PFCircleControllerGL::moveCircleAt(CGPoint position, double resizeTo, double dotDiameter, bool fill) {
  // The cast relies on the factory in the constructor, which makes every window controller a
  // circle one.
  for (const auto& controller : featureWindowControllers_) {
    static_cast<PFCircleWindowControllerGL*>(controller.get())->drawCircleAt(position, resizeTo, dotDiameter, fill);
  }
}
