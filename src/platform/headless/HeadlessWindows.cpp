/*
 * Keeps the window system's registry of overlays and hands out GL contexts. Each overlay adds
 * itself to the system's live list when built and takes itself out when destroyed, so the list
 * holds only overlays that still exist, while the creation count keeps growing. Contexts come from
 * the test's factory when one is set, otherwise from one that accepts every call and draws
 * nothing. Compositor observers hear only real changes of state.
 */
#include "platform/headless/HeadlessWindows.h"

#include <algorithm>

namespace platform::headless {
namespace {

// Accepts frames without drawing: the effect code runs its frame logic, and no GL call is made.
class RecordingGLContext final : public GLContext {
 public:
  bool valid() const override { return true; }
  bool drawsPixels() const override { return false; }
  bool makeCurrent() override { return true; }
  void flush() override {}
  void setSwapInterval(int) override {}
};

}  // namespace

HeadlessOverlay::HeadlessOverlay(HeadlessWindowSystem& system) : system_(system) {
  system_.live_.push_back(this);
  // Counts every overlay ever made, so unlike live_ it does not drop when one is destroyed.
  ++system_.created_;
}

HeadlessOverlay::~HeadlessOverlay() {
  auto& live = system_.live_;
  // close() leaves the overlay in the list; only destruction removes it.
  live.erase(std::remove(live.begin(), live.end(), this), live.end());
}

void HeadlessOverlay::setOpacity(double opacity) {
  opacity_ = opacity;
  // Appended on every call, even when the value repeats, so tests see each fade step.
  opacityHistory_.push_back(opacity);
}

std::unique_ptr<GLContext> HeadlessOverlay::createGLContext() {
  if (system_.glFactory_) return system_.glFactory_(*this);
  return std::make_unique<RecordingGLContext>();
}

void HeadlessOverlay::close() {
  closed_ = true;
  visible_ = false;
}

std::unique_ptr<OverlaySurface> HeadlessWindowSystem::createOverlay() { return std::make_unique<HeadlessOverlay>(*this); }

WindowSystem::ObserverId HeadlessWindowSystem::addCompositorObserver(std::function<void(bool)> observer) {
  const ObserverId id = nextObserver_++;
  observers_.emplace(id, std::move(observer));
  return id;
}

void HeadlessWindowSystem::removeCompositorObserver(ObserverId id) { observers_.erase(id); }

void HeadlessWindowSystem::setCompositorActive(bool active) {
  // Setting the current state again tells nobody.
  if (compositor_ == active) return;
  compositor_ = active;
  // The copy lets an observer remove itself or another while being told; the count check skips any
  // removed during the loop.
  const auto observers = observers_;
  for (const auto& [id, observer] : observers) {
    if (observers_.count(id) != 0) observer(active);
  }
}

}  // namespace platform::headless
