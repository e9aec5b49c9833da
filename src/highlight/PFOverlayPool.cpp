/*
 * Keeps hidden overlay windows by effect name and exact frame: take() removes a match and returns
 * it, put() stores one unless it is stale or a duplicate, clear() empties all.
 */
#include "highlight/PFOverlayPool.h"

#include <utility>

#include "highlight/PFOverlayWindow.h"

PFOverlayPool::PFOverlayPool() = default;
PFOverlayPool::~PFOverlayPool() = default;

std::unique_ptr<PFOverlayWindow> PFOverlayPool::take(const std::string& effect, CGRect frame) {
  for (auto it = kept_.begin(); it != kept_.end(); ++it) {
    if (it->effect != effect || it->window->frame() != frame) continue;
    std::unique_ptr<PFOverlayWindow> window = std::move(it->window);
    kept_.erase(it);
    return window;
  }
  return nullptr;
}

void PFOverlayPool::put(const std::string& effect, uint64_t generation, std::unique_ptr<PFOverlayWindow> window) {
  // A null window, or one made before the last clear(), is not kept; the unique_ptr destroys it on
  // return.
  if (!window || generation != generation_) return;
  for (const Kept& kept : kept_) {
    if (kept.effect == effect && kept.window->frame() == window->frame()) return;
  }
  kept_.push_back({effect, std::move(window)});
}

void PFOverlayPool::clear() {
  ++generation_;
  // Moved out first: a window's destruction must not find itself still listed.
  std::vector<Kept> gone = std::move(kept_);
  // A moved-from vector is valid but not surely empty, so it is cleared.
  kept_.clear();
}
