#pragma once
// The circle: a ring around the pointer, with an inner target whose size depends on the ring size, on
// the screen that holds the pointer.

#include <cstdint>

#include "highlight/PFFeatureControllerGL.h"

class PFCircleViewGL final : public PFFeatureViewGL {
 public:
  // initWithFrame:
  explicit PFCircleViewGL(CGRect frame);

  platform::Color innerColor() const { return innerColor_; }
  void setInnerColor(platform::Color color) { innerColor_ = color; }
  double dotDiameter() const { return dotDiameter_; }
  // The target changes inside the ring only, but a new look is drawn whole, as a new size is.
  void setDotDiameter(double diameter) {
    if (diameter != dotDiameter_) invalidateWholeFrame();
    dotDiameter_ = diameter;
  }
  bool fill() const { return fill_; }
  void setFill(bool fill) {
    if (fill != fill_) invalidateWholeFrame();
    fill_ = fill;
  }
  // Draws with the dot diameter and fill flag the view holds now: each draw carries them into the
  // record, so a later draw operation's values are what the screen shows.
  void drawView() override;

 private:
  void setUpEffectGL(const char* vertexText, const char* fragmentText, PFRect screen) override;
  void refreshEffectGL(PFRect screen) override;

  platform::Color innerColor_{1, 1, 1, 1};
  double dotDiameter_ = 0;
  bool fill_ = false;
};

class PFCircleWindowControllerGL final : public PFFeatureWindowControllerGL {
 public:
  // initWithWindow:diameter:position:dotDiameter:fill:color:
  PFCircleWindowControllerGL(std::unique_ptr<PFOverlayWindow> window, double diameter, CGPoint position,
                             double dotDiameter, bool fill, platform::Color color);
  ~PFCircleWindowControllerGL() override;

  PFFeatureViewGL* featureView() const override { return view_.get(); }
  PFCircleViewGL* circleView() const { return view_.get(); }

  void drawCircleAt(CGPoint position, double diameter, double dotDiameter, bool fill);

 private:
  std::unique_ptr<PFCircleViewGL> view_;
};

class PFCircleControllerGL final : public PFFeatureControllerGL {
 public:
  static constexpr double kShownAlpha = 1.0;

  // initWithDiameter:position:dotDiameter:fill:color:
  PFCircleControllerGL(double diameter, CGPoint position, double dotDiameter, bool fill, platform::Color color,
                       AnimationProgress animationProgress, PFOverlayPool* pool = nullptr);
  // Every move and every resize of the circle comes here.
  void moveCircleAt(CGPoint position, double resizeTo, double dotDiameter, bool fill);
};
