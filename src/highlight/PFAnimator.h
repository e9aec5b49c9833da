#pragma once
// Animated view opacity, the way the effects fade: a group moves a view's alphaValue from where it is
// now to a target over a duration, stepping at display rate on the main queue, and runs its completion
// once the duration has passed. A new group on the same view starts from the current value; an
// earlier group's completion still runs when its own time is up.

#include <cstdint>
#include <functional>
#include <map>

#include "platform/MainQueue.h"

class PFFeatureViewGL;

class PFAnimator {
 public:
  static constexpr double kStepInterval = 1.0 / 60.0;

  static PFAnimator& shared();

  void runAnimationGroup(PFFeatureViewGL* view, double duration, double target, std::function<void()> completion);
  // The view is going away: its value is no longer stepped. Completions still run.
  void forget(PFFeatureViewGL* view);
  // Views whose value is moving now; no steps run while this is 0.
  size_t activeAnimations() const { return tracks_.size(); }

 private:
  struct Track {
    uint64_t group;
    double from;
    double to;
    double start;
    double duration;
  };
  void step();
  void syncWithQueue();
  static double valueAt(const Track& track, double now);

  std::map<PFFeatureViewGL*, Track> tracks_;
  uint64_t nextGroup_ = 1;
  platform::TimerId ticker_ = 0;
  platform::MainQueue* queue_ = nullptr;
};
