#pragma once
// The picture of an overlay, handed to the compositor in shared-memory buffers of our own: a subsurface
// above the GTK window's surface, with a few buffers made once per size and reused as the compositor
// releases them. Each frame writes only what changed into a free buffer (and what that buffer missed
// since it was last shown) and damages only what changed. GTK keeps the window's role, input region,
// keyboard and events; its own surface stays transparent under ours.

#include <cairo.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/wayland/OwnGlobals.h"

struct wl_buffer;
struct wl_subsurface;
struct wl_surface;

namespace platform::wl {

// A rectangle in the picture's pixels, origin top left.
struct PixelBox {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // x1, y1 exclusive
  bool empty() const { return x1 <= x0 || y1 <= y0; }
  void add(const PixelBox& other);
};

class ShmSubsurface {
 public:
  // `again` is called when a frame that found every buffer held by the compositor can be shown after
  // all (a buffer came back): the owner presents its current picture then, with no new change.
  ShmSubsurface(OwnGlobals& globals, wl_surface* parent, std::function<void()> again);
  ~ShmSubsurface();
  ShmSubsurface(const ShmSubsurface&) = delete;
  ShmSubsurface& operator=(const ShmSubsurface&) = delete;

  // Shows `picture` (premultiplied ARGB32), of which `changed` is new since the last call, multiplied by
  // `opacity`. A new size or opacity makes the whole picture new. When the compositor holds every
  // buffer the change waits: it is shown with the next frame, or through `again` once a buffer is back.
  void present(cairo_surface_t* picture, PixelBox changed, double opacity);

 private:
  struct Buffer;
  Buffer* freeBuffer(int width, int height);
  static void onRelease(void* buffer, wl_buffer* proxy);
  void waitForABuffer();

  OwnGlobals& globals_;
  wl_surface* surface_ = nullptr;
  wl_subsurface* subsurface_ = nullptr;
  std::vector<std::unique_ptr<Buffer>> buffers_;
  int width_ = 0, height_ = 0;
  double opacity_ = -1;
  PixelBox waiting_;  // changes not shown yet: no buffer was free
  std::function<void()> again_;
  unsigned waitTimer_ = 0;
};

}  // namespace platform::wl
