#pragma once
// The base classes of every effect: a controller with one window controller per screen, each owning
// an overlay window and the effect's GL view. Fades animate the view's opacity.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "highlight/PFFeatureViewGL.h"
#include "highlight/PFOverlayPool.h"
#include "highlight/PFOverlayWindow.h"

class PFFeatureWindowControllerGL {
 public:
  static constexpr double kFadeInDuration = 0.5;
  static constexpr double kFadeOutDuration = 0.5;
  static constexpr double kInterruptDuration = 0.001;

  // initWithWindow:
  explicit PFFeatureWindowControllerGL(std::unique_ptr<PFOverlayWindow> window);
  virtual ~PFFeatureWindowControllerGL();
  PFFeatureWindowControllerGL(const PFFeatureWindowControllerGL&) = delete;
  PFFeatureWindowControllerGL& operator=(const PFFeatureWindowControllerGL&) = delete;

  PFOverlayWindow* window() const { return window_.get(); }
  virtual PFFeatureViewGL* featureView() const = 0;
  double alpha() const { return alpha_; }
  void setAlpha(double alpha) { alpha_ = alpha; }
  CGPoint prevMousePos() const { return prevMousePos_; }
  void setPrevMousePos(CGPoint position) { prevMousePos_ = position; }

  void fadeIn(std::function<void()> handler);
  void fadeOut(std::function<void()> handler);
  void interrupt(std::function<void()> handler);
  void moveFeatureAt(CGPoint position);
  CGRect calculateFeatureUpdateRect(CGPoint position) const;
  void windowDidLoad() {}
  // Hides the window and gives it up, its view's GL left with it, for a later start of the same effect;
  // null when the view has no context worth keeping. The window controller has no window afterwards.
  std::unique_ptr<PFOverlayWindow> releaseWindowForReuse();

 protected:
  // Steps 3 to 5 of every window controller's creation: the transparent view in the visible window.
  void installView(PFFeatureViewGL* view);
  std::unique_ptr<PFOverlayWindow> window_;

 private:
  void animate(double duration, double target, std::function<void()> handler);

  double alpha_ = 1.0;
  CGPoint prevMousePos_{};
};

class PFFeatureControllerGL {
 public:
  // Told true when a fade or an interruption starts and false once it has ended on every screen. The
  // effect's creator decides what that drives, so an effect needs to know nothing about who shows it;
  // an empty one is told nothing.
  using AnimationProgress = std::function<void(bool inProgress)>;

  // With a pool, the windows go into it when the controller goes, hidden and ready for the next start.
  virtual ~PFFeatureControllerGL();
  PFFeatureControllerGL(const PFFeatureControllerGL&) = delete;
  PFFeatureControllerGL& operator=(const PFFeatureControllerGL&) = delete;

  const std::vector<std::unique_ptr<PFFeatureWindowControllerGL>>& featureWindowControllers() const {
    return featureWindowControllers_;
  }
  double diameter() const { return diameter_; }
  void setDiameter(double diameter) { diameter_ = diameter; }

  void fadeIn();
  void fadeOut(std::function<void()> handler);
  void interrupt();
  void moveFeatureAt(CGPoint position);

 protected:
  // `effect` names the effect for `pool` (may be null: every start then makes its windows anew).
  PFFeatureControllerGL(double diameter, AnimationProgress animationProgress, PFOverlayPool* pool = nullptr,
                        const char* effect = "");
  // The shared creation: one overlay window per screen of the moment, framed to it (a hidden one from the
  // pool where it has one), handed to `makeWindowController`, which returns the effect's window controller.
  void createWindowControllers(
      const std::function<std::unique_ptr<PFFeatureWindowControllerGL>(std::unique_ptr<PFOverlayWindow>)>&
          makeWindowController,
      const std::function<void(PFOverlayWindow&)>& extraWindowSetting = nullptr);

  std::vector<std::unique_ptr<PFFeatureWindowControllerGL>> featureWindowControllers_;

 private:
  void reportAnimation(bool inProgress) const;
  // A completion that reports the end. It holds its own copy of the reporter: it may run after this
  // controller has gone (the coordinator releases a faded-out effect from the fade's handler).
  std::function<void()> animationEnded() const;

  double diameter_ = 0;
  AnimationProgress animationProgress_;
  PFOverlayPool* pool_ = nullptr;
  std::string effect_;
  uint64_t poolGeneration_ = 0;
};
