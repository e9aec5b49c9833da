/*
 * Declares the vignette's view, its per-screen window controller and its controller. The view
 * keeps the veil colour in packed form and can give the disc to cut from its window's shape. The
 * window controller owns that view and keeps the colour as it was given. The controller creates
 * one window controller per window and moves the disc on all of them together.
 */
#pragma once
// The vignette: a light veil over every screen with a clear disc around the pointer.

#include <cstdint>
#include <optional>

#include "highlight/PFFeatureControllerGL.h"

class PFVignetteViewGL final : public PFFeatureViewGL {
 public:
  // initWithFrame:color:
  PFVignetteViewGL(CGRect frame, platform::Color color);

  // The constructor's colour, packed as 0xRRGGBB; the alpha is not included.
  uint64_t bgColor() const { return bgColor_; }

 private:
  void setUpEffectGL(const char* vertexText, const char* fragmentText, PFRect screen) override;
  void refreshEffectGL(PFRect screen) override;
  // Used when the window cannot be see-through; returns nothing when there is no disc to cut.
  std::optional<platform::ClearDisc> clearDisc(const FrameInput& in) const override;

  uint64_t bgColor_ = 0;
};

class PFVignetteWindowControllerGL final : public PFFeatureWindowControllerGL {
 public:
  // initWithWindow:diameter:position:color:
  PFVignetteWindowControllerGL(std::unique_ptr<PFOverlayWindow> window, double diameter, CGPoint position,
                               platform::Color color);
  ~PFVignetteWindowControllerGL() override;

  PFFeatureViewGL* featureView() const override { return view_.get(); }
  // The colour as given; its alpha is also the window's opacity.
  platform::Color coverColor() const { return coverColor_; }
  PFOverlayWindow* vignetteWindow() const { return window(); }

  void drawVignetteAt(CGPoint position, double diameter);

 private:
  // Reset in the destructor before the window closes, so the view frees its GL objects while its
  // window still exists.
  std::unique_ptr<PFVignetteViewGL> view_;
  platform::Color coverColor_{};
};

class PFVignetteControllerGL final : public PFFeatureControllerGL {
 public:
  // initWithDiameter:position:color:
  PFVignetteControllerGL(double diameter, CGPoint position, platform::Color color,
                         AnimationProgress animationProgress, PFOverlayPool* pool = nullptr);
  // resizeTo becomes the new diameter on every screen.
  void moveVignetteAt(CGPoint position, double resizeTo);
};
