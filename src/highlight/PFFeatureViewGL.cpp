#include "highlight/PFFeatureViewGL.h"

#include <epoxy/gl.h>

#include <optional>
#include <string>
#include <string_view>

#include "highlight/PFAnimator.h"
#include "highlight/PFOverlayWindow.h"
#include "highlight/gl/QuadSpace.h"
#include "platform/Platform.h"

namespace {
// Logged once per process: every view would say the same.
bool gReportedNoContext = false;
std::function<void(const PFFeatureViewGL&)> gFrameObserver;
}  // namespace

void PFFeatureViewGL::setFrameObserver(std::function<void(const PFFeatureViewGL&)> observer) {
  gFrameObserver = std::move(observer);
}

PFKeptViewGL::~PFKeptViewGL() {
  if (cleanup != nullptr && prepared && context && context->valid() && context->drawsPixels() &&
      context->makeCurrent()) {
    cleanup(&data);
  }
}

PFFeatureViewGL::PFFeatureViewGL(CGRect frame) : PFFeatureViewGL(frame, EffectGL{}) {}

PFFeatureViewGL::PFFeatureViewGL(CGRect frame, const EffectGL& effect)
    : frame_(frame), effect_(effect), alive_(std::make_shared<PFFeatureViewGL*>(this)) {
  featureCenter_ = {frame_.size.width * 0.5, frame_.size.height * 0.5};
  glData_.featureType = effect_.featureType;
}

PFFeatureViewGL::~PFFeatureViewGL() {
  // GL objects belong to this view's context: release them with it current. A record taken over from an
  // earlier view and never set up here goes back to its context for that.
  if (adopted_) {
    adopted_->context = std::move(context_);
    adopted_.reset();
  } else if (effect_.cleanup != nullptr && glReady() && hasGL() && makeContextCurrent()) {
    effect_.cleanup(&glData_);
  }
  *alive_ = nullptr;
  PFAnimator::shared().forget(this);
}

void PFFeatureViewGL::setWindow(PFOverlayWindow* window) {
  if (window_ != nullptr && window_ != window && window_->surface() != nullptr) {
    window_->surface()->setLostPictureHandler(nullptr);
  }
  window_ = window;
  if (window_ == nullptr) return;
  // A content view fills its window.
  frame_ = {{0, 0}, window_->frame().size};
  wholeFrameNeeded_ = true;
  if (window_->surface() != nullptr) {
    window_->surface()->setOpacity(alphaValue_);
    if (!context_) {
      std::unique_ptr<PFKeptViewGL> kept = window_->takeKeptGL();
      // Only the same effect's record fits; another's goes (releasing its GL) and a new context is made.
      if (kept && kept->context && kept->shaderName != nullptr && effect_.shaderName != nullptr &&
          std::string_view(kept->shaderName) == effect_.shaderName) {
        context_ = std::move(kept->context);
        adopted_ = std::move(kept);
      } else {
        kept.reset();
        ensureContext();
      }
    }
    // Through the liveness token: the window may report after this view has gone.
    std::weak_ptr<PFFeatureViewGL*> weak = alive_;
    window_->surface()->setLostPictureHandler([weak] {
      auto alive = weak.lock();
      if (alive && *alive != nullptr) (*alive)->setNeedsWholeDisplay();
    });
  }
}

bool PFFeatureViewGL::keepGLWithWindow() {
  if (window_ == nullptr || !context_ || !context_->valid()) return false;
  auto kept = std::make_unique<PFKeptViewGL>();
  kept->shaderName = effect_.shaderName;
  kept->cleanup = effect_.cleanup;
  if (adopted_) {
    // Never drawn: the record it took over goes back as it came.
    kept->data = adopted_->data;
    kept->shadersLoaded = adopted_->shadersLoaded;
    kept->prepared = adopted_->prepared;
    adopted_->prepared = false;  // its objects now belong to the new record
    adopted_.reset();
  } else {
    if (glPrepared_ && hasGL() && makeContextCurrent()) trimEffectGL();
    kept->data = glData_;
    kept->shadersLoaded = shadersLoaded_;
    kept->prepared = glPrepared_;
  }
  kept->context = std::move(context_);
  glPrepared_ = false;
  window_->keepGL(std::move(kept));
  return true;
}

void PFFeatureViewGL::ensureContext() {
  context_ = window_->surface()->createGLContext();
  if ((!context_ || !context_->valid()) && !gReportedNoContext) {
    gReportedNoContext = true;
    HPLog("No OpenGL pixel format");
  }
}

bool PFFeatureViewGL::canShow() const { return !context_ || context_->valid(); }

void PFFeatureViewGL::setFrameSize(CGSize size) {
  // A new size gives the window new buffers, whose content is undefined until drawn whole.
  if (size != frame_.size) wholeFrameNeeded_ = true;
  frame_.size = size;
}

void PFFeatureViewGL::setFeatureDiameter(double diameter) {
  if (diameter != featureDiameter_) wholeFrameNeeded_ = true;
  featureDiameter_ = diameter;
}

PFRect PFFeatureViewGL::currentScreen() const {
  bool scaled = false;
  PFRect rect = PFMakeRect(0, 0, 0, 0);
  for (const auto& screen : platform::screens().screens()) {
    if (!screen) continue;
    if (screen->scale > 1.0) scaled = true;
    if (screen->frame.size.width == frame_.size.width && screen->frame.size.height == frame_.size.height) {
      rect = PFMakeRect(static_cast<float>(screen->frame.origin.x), static_cast<float>(screen->frame.origin.y),
                        static_cast<float>(screen->frame.size.width), static_cast<float>(screen->frame.size.height));
    }
  }
  if (scaled) rect = PFMakeRect(rect.x * 2, rect.y * 2, rect.width * 2, rect.height * 2);
  return rect;
}

void PFFeatureViewGL::prepareOpenGL() {
  glPrepared_ = true;
  if (adopted_ && adopted_->prepared) {
    glData_ = adopted_->data;
    shadersLoaded_ = adopted_->shadersLoaded;
    adopted_->prepared = false;  // the objects are this view's now
    adopted_.reset();
    if (hasGL() && makeContextCurrent()) refreshEffectGL(currentScreen());
    return;
  }
  adopted_.reset();
  initGL();
}

void PFFeatureViewGL::initGL() {
  if (makeContextCurrent()) context_->setSwapInterval(1);
  if (effect_.shaderName == nullptr || !hasGL()) return;
  const PFRect screen = currentScreen();
  const std::optional<std::string> vertex = srcReadShaderResource(effect_.shaderName, "vsh");
  const std::optional<std::string> fragment = srcReadShaderResource(effect_.shaderName, "fsh");
  // A missing or damaged shader has been logged by the reader; the view then draws nothing.
  shadersLoaded_ = vertex.has_value() && fragment.has_value();
  setUpEffectGL(vertex ? vertex->c_str() : nullptr, fragment ? fragment->c_str() : nullptr, screen);
}

void PFFeatureViewGL::setUpEffectGL(const char*, const char*, PFRect) {}

bool PFFeatureViewGL::anyScreenScaled() {
  for (const auto& screen : platform::screens().screens()) {
    if (screen && screen->scale > 1.0) return true;
  }
  return false;
}

void PFFeatureViewGL::reshape() {
  resizeWithWidth(static_cast<uint32_t>(frame_.size.width), static_cast<uint32_t>(frame_.size.height));
}

void PFFeatureViewGL::resizeWithWidth(uint32_t width, uint32_t AndHeight) {
  if (!hasGL() || !context_->makeCurrent()) return;
  glViewport(0, 0, static_cast<GLsizei>(width), static_cast<GLsizei>(AndHeight));
}

bool PFFeatureViewGL::makeContextCurrent() { return context_ && context_->valid() && context_->makeCurrent(); }

bool PFFeatureViewGL::hasGL() const { return context_ && context_->valid() && context_->drawsPixels(); }

void PFFeatureViewGL::drawView() {
  const FrameInput in = frameInput();
  if (window_ != nullptr && window_->surface() != nullptr) window_->surface()->setClearDisc(clearDisc(in));
  if (!beginFrame()) return;
  // Outside the region the back buffer still holds the picture of the last frame, which is right there.
  std::optional<frame_region::PixelBox> scissor = frameRegion_;
  if (!scissor && effect_.clearOutsideDisc) {
    // A whole frame of an effect that shows nothing outside its disc: the clear gives those pixels, and
    // the effect's fragments run only where the disc is (a full-screen lens costs the software renderer
    // tens of milliseconds, mostly for transparent pixels).
    glDisable(GL_SCISSOR_TEST);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    scissor = in.onThisView ? frame_region::discBox(in.local, in.size, frame_.size) : frame_region::PixelBox{};
    if (scissor->empty()) {
      endFrame();
      return;
    }
  }
  if (scissor) {
    glEnable(GL_SCISSOR_TEST);
    glScissor(scissor->x0, scissor->y0, scissor->width(), scissor->height());
  } else {
    glDisable(GL_SCISSOR_TEST);
  }
  if (shadersLoaded_ && effect_.draw != nullptr) {
    effect_.draw(&glData_, PFMakePoint(in.px, in.py), in.size);
  } else {
    // Nothing to draw with: a transparent frame rather than whatever the buffer held.
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
  }
  endFrame();
}

std::optional<platform::ClearDisc> PFFeatureViewGL::clearDisc(const FrameInput&) const {
  const CGSize size = frame_.size;
  return platform::ClearDisc{{size.width * 0.5, size.height * 0.5}, size.width + size.height};
}

void PFFeatureViewGL::drawRect(CGRect) {
  ++framesDrawn_;
  drawView();
  if (gFrameObserver) gFrameObserver(*this);
}

void PFFeatureViewGL::setAlphaValue(double alpha) {
  // Frames during a fade are whole: the compositor repaints the whole window for each new opacity anyway.
  if (alpha != alphaValue_) wholeFrameNeeded_ = true;
  alphaValue_ = alpha;
  if (window_ != nullptr && window_->surface() != nullptr) window_->surface()->setOpacity(alpha);
}

void PFFeatureViewGL::setNeedsDisplay(bool needs) {
  if (!needs) {
    needsDisplay_ = false;
    return;
  }
  needsDisplay_ = true;
  scheduleDisplay();
}

// The frame's own region is worked out in the display pass from where the disc was drawn and where it is
// now (the marked rectangle measures the disc with its size in percent taken for points, so it cannot
// bound it): a marked rectangle only has to be non-empty.
void PFFeatureViewGL::setNeedsDisplayInRect(CGRect rect) {
  if (rect.size.width <= 0 || rect.size.height <= 0) return;
  setNeedsDisplay(true);
}

void PFFeatureViewGL::scheduleDisplay() {
  if (displayScheduled_) return;
  displayScheduled_ = true;
  std::weak_ptr<PFFeatureViewGL*> weak = alive_;
  platform::mainQueue().post([weak] {
    auto alive = weak.lock();
    if (!alive || *alive == nullptr) return;
    PFFeatureViewGL* view = *alive;
    view->displayScheduled_ = false;
    view->displayIfNeeded();
  });
}

void PFFeatureViewGL::displayIfNeeded() {
  if (!needsDisplay_) return;
  needsDisplay_ = false;
  if (!glPrepared_) {
    prepareOpenGL();
    reshape();
  }
  const FrameInput in = frameInput();
  const frame_region::PixelBox disc =
      in.onThisView ? frame_region::discBox(in.local, in.size, frame_.size) : frame_region::PixelBox{};
  const frame_region::PixelBox region = frame_region::unite(shownDisc_, disc);
  // Outside the disc every effect draws the same picture wherever the disc is: a window the disc neither
  // left nor entered would get the picture it shows already.
  if (!wholeFrameNeeded_ && region.empty()) return;
  const bool partial = !wholeFrameNeeded_ && context_ && context_->presentsRegions();
  frameRegion_ = partial ? std::optional(region) : std::nullopt;
  wholeFrameNeeded_ = false;
  shownDisc_ = disc;
  drawRect(bounds());
}

PFFeatureViewGL::FrameInput PFFeatureViewGL::frameInput() const {
  FrameInput in;
  in.local = convertPointFromDesktop(window_, featureCenter_);
  const double w = frame_.size.width;
  const double h = frame_.size.height;
  const double lx = in.local.x;
  const double ly = in.local.y;
  if (w > 0 && h > 0) {
    const PFPoint point = quad::fromWindow(lx, ly, w, h);
    in.px = point.x;
    in.py = point.y;
  }
  in.onThisView = lx >= frame_.origin.x && lx < frame_.origin.x + w && ly >= frame_.origin.y && ly < frame_.origin.y + h;
  in.size = in.onThisView ? static_cast<float>(featureDiameter_) : 0.0f;
  return in;
}

bool PFFeatureViewGL::beginFrame() { return hasGL() && context_->makeCurrent(); }

void PFFeatureViewGL::endFrame() {
  if (!context_->presentsRegions()) {
    context_->flush();
    return;
  }
  // Whole frames go out the same way, so the back buffer always holds the window's whole picture.
  const frame_region::PixelBox box = frameRegion_.value_or(frame_region::whole(frame_.size));
  context_->flushRegion(box.x0, box.y0, box.width(), box.height());
}
