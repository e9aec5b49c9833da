#pragma once
// The base of the effect views: one per overlay window, with a GL context of its own. It holds the
// effect centre and size that its window controller sets, runs the effect's GL set-up once, and
// draws a frame in each display pass after it was marked for display. The set-up and the frame go the
// same way for every effect, so they live here: an effect view names its shader pair and its GL part's
// functions, and supplies only its own set-up call and, where it differs, its window cut-out.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "highlight/FrameRegion.h"
#include "highlight/PFUtils.h"
#include "highlight/gl/GLUtils.h"
#include "platform/Overlay.h"

class PFOverlayWindow;

// What a view leaves with its window when its effect ends, so that the next start of the same effect on
// the same window needs no new context, program or vertex array: the context and the effect's GL record.
// Destroyed with the window (before it), it releases the GL objects with the context current.
struct PFKeptViewGL {
  PFKeptViewGL() = default;
  ~PFKeptViewGL();
  PFKeptViewGL(const PFKeptViewGL&) = delete;
  PFKeptViewGL& operator=(const PFKeptViewGL&) = delete;

  const char* shaderName = nullptr;  // whose record it is
  std::unique_ptr<platform::GLContext> context;
  GLArgs_ data;
  bool shadersLoaded = false;
  bool prepared = false;  // the effect's GL set-up has run on the context
  void (*cleanup)(GLArgs_* args) = nullptr;
};

class PFFeatureViewGL {
 public:
  // initWithFrame: makes the view and its context. A context that cannot be made is logged once and
  // leaves the view drawing nothing.
  explicit PFFeatureViewGL(CGRect frame);
  virtual ~PFFeatureViewGL();
  PFFeatureViewGL(const PFFeatureViewGL&) = delete;
  PFFeatureViewGL& operator=(const PFFeatureViewGL&) = delete;

  double featureDiameter() const { return featureDiameter_; }
  void setFeatureDiameter(double diameter);
  CGPoint featureCenter() const { return featureCenter_; }
  void setFeatureCenter(CGPoint center) { featureCenter_ = center; }
  void setCenter(CGPoint center) { featureCenter_ = center; }

  CGRect frame() const { return frame_; }
  CGRect bounds() const { return {{0, 0}, frame_.size}; }
  void setFrameSize(CGSize size);

  // The rectangle of the screen this view covers, as four floats; doubled when any screen is scaled.
  PFRect currentScreen() const;

  // Platform callbacks.
  void prepareOpenGL();
  // The swap interval, then the effect's shaders and GL set-up.
  void initGL();
  void reshape();
  void resizeWithWidth(uint32_t width, uint32_t AndHeight);
  void renewGState() {}
  void drawRect(CGRect dirty);
  // One frame: the window's cut-out, then the effect's GL part, or a transparent frame when its
  // shaders could not be read.
  virtual void drawView();

  // The effect's GL state.
  const GLArgs_& glData() const { return glData_; }
  void setGlData(const GLArgs_& data) { glData_ = data; }

  // The view's opacity: the window's, which the compositor applies.
  double alphaValue() const { return alphaValue_; }
  void setAlphaValue(double alpha);
  void setNeedsDisplay(bool needs);
  void setNeedsDisplayInRect(CGRect rect);
  // Marks the view for a whole frame, whatever changed: for a picture that must be redrawn from nothing.
  void setNeedsWholeDisplay() {
    wholeFrameNeeded_ = true;
    setNeedsDisplay(true);
  }
  bool needsDisplay() const { return needsDisplay_; }
  void setWantsLayer(bool wants) { wantsLayer_ = wants; }
  bool wantsLayer() const { return wantsLayer_; }
  void setLayerContentsRedrawPolicy(int policy) { redrawPolicy_ = policy; }
  int layerContentsRedrawPolicy() const { return redrawPolicy_; }

  // False when the view has no usable GL context: its window is then never shown.
  bool canShow() const;

  // Set by the window when the view becomes its content view. A window that kept the GL of an earlier
  // view of the same effect hands it over; otherwise the view makes a new context.
  void setWindow(PFOverlayWindow* window);
  // Leaves the view's context and GL objects with its window for a later view of the same effect; the view
  // then draws nothing and releases nothing. False, doing nothing, without a window or a usable context.
  bool keepGLWithWindow();
  PFOverlayWindow* window() const { return window_; }

  // Runs the display pass now when the view is marked: the GL set-up on first use, then a frame.
  void displayIfNeeded();
  // Frames drawn so far: tests and benchmarks read it. A display pass that would give this window the
  // picture it already shows draws nothing and is not counted.
  uint64_t framesDrawn() const { return framesDrawn_; }
  // The part of the window the frame being drawn (or the last one) covers; empty for a whole frame.
  // The first frame, and the first after a change of the window's size, the effect's size or the
  // opacity (a fade), are whole; the others cover the disc's box where it was and where it is now.
  std::optional<frame_region::PixelBox> frameRegion() const { return frameRegion_; }
  // Called after every frame of every view (benchmarks time frames with it); empty by default.
  static void setFrameObserver(std::function<void(const PFFeatureViewGL&)> observer);

 protected:
  // What every effect's frame needs: the centre in quad units and the size for this view (0 when the
  // centre is on another screen).
  struct FrameInput {
    float px = 0;
    float py = 0;
    float size = 0;
    CGPoint local;  // the centre in window coordinates
    bool onThisView = false;
  };
  FrameInput frameInput() const;

  // What an effect view brings to the shared set-up and frame. Plain functions of the effect's GL part:
  // the release runs from this class's destructor, where an override could no longer be reached.
  struct EffectGL {
    const char* shaderName = nullptr;  // the pair shaderName.vsh and shaderName.fsh in share/gl
    int32_t featureType = kGLFeatureVignette;
    void (*draw)(GLArgs_* args, PFPoint point, float size) = nullptr;
    void (*cleanup)(GLArgs_* args) = nullptr;
    // The effect leaves every pixel outside its disc's box transparent (the clear colour): a whole frame
    // is then a clear and the disc's box.
    bool clearOutsideDisc = false;
  };
  PFFeatureViewGL(CGRect frame, const EffectGL& effect);

  // The effect's GL set-up on the current context, from its shader texts (a null text could not be
  // read; the reader has logged it) for the screen this view covers. A view without an effect sets up
  // nothing.
  virtual void setUpEffectGL(const char* vertexText, const char* fragmentText, PFRect screen);
  // The GL record came from an earlier view of this effect, its program and quad ready for this screen:
  // only what this start brings anew (colours, the magnifier's capture) goes in. Context current.
  virtual void refreshEffectGL(PFRect /*screen*/) {}
  // The view's GL is about to be kept for a later start: what that start replaces anyway may go now, to
  // spare the memory meanwhile. Context current.
  virtual void trimEffectGL() {}
  // Where no compositor blends, an ARGB window is opaque and would black out its screen around the
  // effect: the part of the window's shape to cut out for this frame. The whole window by default, so
  // the desktop stays visible and only the effect is lost; with a compositor it is not applied.
  virtual std::optional<platform::ClearDisc> clearDisc(const FrameInput& in) const;
  // True when any screen is scaled: GL set-ups then measured the screen doubled.
  static bool anyScreenScaled();
  // Written by the effect's set-up, and by the circle before each frame.
  GLArgs_ glData_{};

  // Makes the context current; false when the view has no usable context.
  bool beginFrame();
  void endFrame();
  bool hasGL() const;
  platform::GLContext* context() const { return context_.get(); }
  // Effects release their GL objects from their own destructors through this, with the context current.
  bool makeContextCurrent();
  bool glReady() const { return glPrepared_; }
  // The next frame draws the whole window: for a change of the picture outside the disc.
  void invalidateWholeFrame() { wholeFrameNeeded_ = true; }

 private:
  void ensureContext();
  void scheduleDisplay();

  CGRect frame_{};
  double featureDiameter_ = 0;
  CGPoint featureCenter_{};
  double alphaValue_ = 1.0;
  bool needsDisplay_ = false;
  bool displayScheduled_ = false;
  bool wantsLayer_ = false;
  int redrawPolicy_ = 0;
  bool glPrepared_ = false;
  EffectGL effect_;
  bool shadersLoaded_ = false;
  uint64_t framesDrawn_ = 0;
  bool wholeFrameNeeded_ = true;
  // The disc's box as the window shows it now; empty when the disc is not on this window.
  frame_region::PixelBox shownDisc_;
  std::optional<frame_region::PixelBox> frameRegion_;
  PFOverlayWindow* window_ = nullptr;
  std::unique_ptr<platform::GLContext> context_;
  // The GL an earlier view left with the window, taken over at the first display pass.
  std::unique_ptr<PFKeptViewGL> adopted_;
  // Lets a display pass queued on the main queue find out that its view has gone.
  std::shared_ptr<PFFeatureViewGL*> alive_;
};
