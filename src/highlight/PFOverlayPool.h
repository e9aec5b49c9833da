#pragma once
// Overlay windows kept hidden between one effect's end and its next start. Each keeps the GL context,
// the program and the quad its last view set up (PFKeptViewGL), so a start on the same screen maps a
// window that is ready to draw instead of creating a window, a context and a program and compiling the
// shaders again. A window is kept for one effect on one screen frame; at most one per effect and frame.
//
// What it holds depends on the screens: clear() drops it all when they change, and a window handed back
// by an effect created before the change is not kept (generation()).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/Types.h"

class PFOverlayWindow;

class PFOverlayPool {
 public:
  PFOverlayPool();
  ~PFOverlayPool();
  PFOverlayPool(const PFOverlayPool&) = delete;
  PFOverlayPool& operator=(const PFOverlayPool&) = delete;

  // The hidden window kept for `effect` with exactly this frame, or null.
  std::unique_ptr<PFOverlayWindow> take(const std::string& effect, CGRect frame);
  // Keeps a hidden window for `effect`, made in `generation`; one from an earlier generation, or a second
  // one for the same effect and frame, is destroyed instead.
  void put(const std::string& effect, uint64_t generation, std::unique_ptr<PFOverlayWindow> window);
  // Destroys every kept window and starts a new generation.
  void clear();
  uint64_t generation() const { return generation_; }
  size_t size() const { return kept_.size(); }

 private:
  struct Kept {
    std::string effect;
    std::unique_ptr<PFOverlayWindow> window;
  };
  std::vector<Kept> kept_;
  uint64_t generation_ = 1;
};
