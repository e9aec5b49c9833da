#include "highlight/PFAnimator.h"

#include <algorithm>

#include "highlight/PFFeatureViewGL.h"
#include "platform/Platform.h"

PFAnimator& PFAnimator::shared() {
  static PFAnimator animator;
  return animator;
}

void PFAnimator::syncWithQueue() {
  // Unit tests install a fresh platform per test: whatever was scheduled on an earlier queue is gone.
  platform::MainQueue* queue = &platform::mainQueue();
  if (queue != queue_) {
    queue_ = queue;
    ticker_ = 0;
    tracks_.clear();
  }
}

double PFAnimator::valueAt(const Track& track, double now) {
  if (track.duration <= 0) return track.to;
  const double t = std::clamp((now - track.start) / track.duration, 0.0, 1.0);
  const double eased = t * t * (3.0 - 2.0 * t);  // ease in and out, as fades usually are
  return track.from + (track.to - track.from) * eased;
}

void PFAnimator::runAnimationGroup(PFFeatureViewGL* view, double duration, double target,
                                   std::function<void()> completion) {
  syncWithQueue();
  const uint64_t group = nextGroup_++;
  const double now = platform::clock().monotonic();
  if (view != nullptr) {
    tracks_[view] = Track{group, view->alphaValue(), target, now, std::max(0.0, duration)};
    if (ticker_ == 0) ticker_ = queue_->addTimer(kStepInterval, true, [this] { step(); });
  }
  queue_->addTimer(std::max(0.0, duration), false, [this, view, group, target, completion = std::move(completion)] {
    auto it = view != nullptr ? tracks_.find(view) : tracks_.end();
    if (it != tracks_.end() && it->second.group == group) {
      tracks_.erase(it);
      view->setAlphaValue(target);
      if (tracks_.empty() && ticker_ != 0) {
        queue_->cancelTimer(ticker_);
        ticker_ = 0;
      }
    }
    // The completion may release the view and its owners: nothing here touches them afterwards.
    if (completion) completion();
  });
}

void PFAnimator::forget(PFFeatureViewGL* view) {
  tracks_.erase(view);
  if (tracks_.empty() && ticker_ != 0 && queue_ != nullptr && queue_ == platform::services().queue) {
    queue_->cancelTimer(ticker_);
    ticker_ = 0;
  }
}

void PFAnimator::step() {
  const double now = platform::clock().monotonic();
  // Setting a value can draw, and drawing never starts or ends animations, so the map stays put.
  for (auto& [view, track] : tracks_) view->setAlphaValue(valueAt(track, now));
}
