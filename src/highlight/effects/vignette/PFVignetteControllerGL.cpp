/*
 * Draws the vignette on each screen through three layers. The controller has
 * createWindowControllers build one window controller per overlay window. Each window controller
 * builds a view covering its whole window and installs it, sets the first disc, and sets the
 * window's opacity from the colour's alpha. The view passes the packed colour to vglInitialize
 * when its GL is set up, and puts it back into the record on each refresh. moveVignetteAt sends
 * every new position and size to all window controllers, and each one marks its view for
 * redrawing.
 */
#include "highlight/effects/vignette/PFVignetteControllerGL.h"

#include "highlight/effects/vignette/VignetteGL.h"
#include "highlight/gl/QuadSpace.h"

// ---------------------------------------------------------------------------------------------
// View

PFVignetteViewGL::PFVignetteViewGL(CGRect frame, platform::Color color)
    : PFFeatureViewGL(frame, {.shaderName = "vignette",
                              .featureType = kGLFeatureVignette,
                              .draw = vglDrawView,
                              .cleanup = vglCleanup}),
      bgColor_(quad::packColor(color)) {}

// vglInitialize's result is not used here: a failure stays in glData_.error, and with no program
// vglDrawView only clears the frame.
void PFVignetteViewGL::setUpEffectGL(const char* vertexText, const char* fragmentText, PFRect screen) {
  vglInitialize(&glData_, vertexText, fragmentText, bgColor_, screen);
}

// bgColor_ is fixed when the view is built, so a refresh only restores the record's veil colour;
// the screen rectangle is ignored.
void PFVignetteViewGL::refreshEffectGL(PFRect) { glData_.vignette.bgColor = bgColor_; }

// Without a compositor the window cannot be see-through: the disc alone is cut out of its shape, so the
// veil stays and only its transparency is lost.
std::optional<platform::ClearDisc> PFVignetteViewGL::clearDisc(const FrameInput& in) const {
  // If the pointer is on another screen or the size is 0, there is no disc to cut, so the whole
  // veil stays.
  if (in.onThisView && in.size > 0) {
    return platform::ClearDisc{in.local, quad::pixelRadiusForPercent(frame().size.height, in.size)};
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// Window controller

PFVignetteWindowControllerGL::PFVignetteWindowControllerGL(std::unique_ptr<PFOverlayWindow> window, double diameter,
                                                           CGPoint position, platform::Color color)
    : PFFeatureWindowControllerGL(std::move(window)) {
  // The view takes the window's full frame and is installed before the first disc is set, so the
  // first redraw request reaches a view that is already in the window.
  view_ = std::make_unique<PFVignetteViewGL>(window_->frame(), color);
  installView(view_.get());
  view_->setWantsLayer(true);
  view_->setLayerContentsRedrawPolicy(1);
  drawVignetteAt(position, diameter);
  coverColor_ = color;  // already an RGB colour: nothing to convert
  // vglDrawView writes the veil fully opaque, so this window opacity alone sets how strong the
  // veil looks.
  setAlpha(coverColor_.alpha);
}

PFVignetteWindowControllerGL::~PFVignetteWindowControllerGL() {
  // The view releases its GL objects while its window still exists; then the window closes.
  if (window_) window_->setContentView(nullptr);
  view_.reset();
  if (window_) window_->close();
}

void PFVignetteWindowControllerGL::drawVignetteAt(CGPoint position, double diameter) {
  view_->setFeatureDiameter(diameter);
  setPrevMousePos(position);
  view_->setFeatureCenter(position);
  view_->setNeedsDisplay(true);
}

// ---------------------------------------------------------------------------------------------
// Controller

PFVignetteControllerGL::PFVignetteControllerGL(double diameter, CGPoint position, platform::Color color,
                                               AnimationProgress animationProgress, PFOverlayPool* pool)
    : PFFeatureControllerGL(diameter, std::move(animationProgress), pool, "vignette") {
  createWindowControllers([&](std::unique_ptr<PFOverlayWindow> window) {
    // Every window starts with the controller's diameter and the same starting pointer position.
    return std::make_unique<PFVignetteWindowControllerGL>(std::move(window), this->diameter(), position, color);
  });
}

void PFVignetteControllerGL::moveVignetteAt(CGPoint position, double resizeTo) {
  for (const auto& controller : featureWindowControllers_) {
    // This cast is valid only because this controller's factory makes nothing but vignette window
    // controllers.
    static_cast<PFVignetteWindowControllerGL*>(controller.get())->drawVignetteAt(position, resizeTo);
  }
}
