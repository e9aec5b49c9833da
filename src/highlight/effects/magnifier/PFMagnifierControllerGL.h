#pragma once
// The magnifier: a round lens around the pointer showing the screen enlarged two times, framed by a
// border. Each screen is captured once, when the magnifier starts; the lens then moves over that still
// picture.

#include <cstdint>
#include <vector>

#include "highlight/PFFeatureControllerGL.h"

class PFMagnifierWindowControllerGL;

class PFMagnifierViewGL final : public PFFeatureViewGL {
 public:
  // initWithFrame: `owner` is the window controller that holds the capture until the GL set-up takes it.
  PFMagnifierViewGL(CGRect frame, PFMagnifierWindowControllerGL* owner);

  platform::Color innerColor() const { return innerColor_; }
  void setInnerColor(platform::Color color) { innerColor_ = color; }

 private:
  void setUpEffectGL(const char* vertexText, const char* fragmentText, PFRect screen) override;
  void refreshEffectGL(PFRect screen) override;
  void trimEffectGL() override;

  PFMagnifierWindowControllerGL* owner_;
  platform::Color innerColor_{1, 1, 1, 1};
};

class PFMagnifierWindowControllerGL final : public PFFeatureWindowControllerGL {
 public:
  // initWithWindow:diameter:position:color: the window is neither captured nor shown yet (captureAndShow).
  PFMagnifierWindowControllerGL(std::unique_ptr<PFOverlayWindow> window, double diameter, CGPoint position,
                                platform::Color color);
  ~PFMagnifierWindowControllerGL() override;

  PFFeatureViewGL* featureView() const override { return view_.get(); }
  PFMagnifierViewGL* magnifierView() const { return view_.get(); }

  // Captures the window's screen, then shows the window with the view in it. The controller calls it
  // once, right after making every window controller, in the order it chooses.
  void captureAndShow();
  void drawMagnifierAt(CGPoint position, double diameter);
  // Captures the screen with this display identifier (the one at this window's origin when several
  // share it) into rawData, replacing an earlier capture. A capture that fails has been logged; rawData
  // is then empty and the screen shows no lens.
  void grabScreen(uint32_t displayId);

  // The capture: bufferWidth x height RGBA pixels, premultiplied, bottom row first. Empty once the
  // view's GL set-up has taken it, and when there was no capture.
  const std::vector<uint8_t>& rawData() const { return rawData_; }
  uint64_t bufferWidth() const { return bufferWidth_; }
  // Hands the capture over to the texture upload, once: afterwards rawData is empty.
  std::vector<uint8_t> takeRawData();

 private:
  std::unique_ptr<PFMagnifierViewGL> view_;
  std::vector<uint8_t> rawData_;
  uint64_t bufferWidth_ = 0;
};

class PFMagnifierControllerGL final : public PFFeatureControllerGL {
 public:
  static constexpr double kShownAlpha = 1.0;
  // The windows' background: clear, so no colour of the window itself can show through the view during
  // the fades or on the screens without the lens.
  static constexpr platform::Color kWindowBackground{0, 0, 0, 0};

  // initWithDiameter:position:color:
  PFMagnifierControllerGL(double diameter, CGPoint position, platform::Color color,
                          AnimationProgress animationProgress, PFOverlayPool* pool = nullptr);
  void moveMagnifierAt(CGPoint position, double resizeTo);
};
