/*
 * Shows a cairo picture through a desync subsurface backed by memfd shared-memory buffers. present
 * clamps the change, adds it to every buffer's stale box, takes a free buffer of the picture's
 * size from freeBuffer, copies only that buffer's stale rows (scaled when opacity is below one),
 * and commits with damage for the change. A buffer is busy from its commit until the compositor's
 * release, which arrives on OwnGlobals' queue. When no buffer is free, the change is kept in
 * waiting_ and a GLib timer polls that queue until one returns, then calls `again` so the owner
 * presents anew.
 */
#include "platform/wayland/ShmSubsurface.h"

#include <glib.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "platform/Log.h"

namespace platform::wl {

// ---------------------------------------------------------------------------------------------
// Buffers

void PixelBox::add(const PixelBox& other) {
  // The result is the bounding box of both, and an empty box adds nothing: {0,0,10,10} with
  // {5,5,20,8} gives {0,0,20,10}.
  if (other.empty()) return;
  if (empty()) {
    *this = other;
    return;
  }
  x0 = std::min(x0, other.x0);
  y0 = std::min(y0, other.y0);
  x1 = std::max(x1, other.x1);
  y1 = std::max(y1, other.y1);
}

struct ShmSubsurface::Buffer {
  wl_buffer* buffer = nullptr;
  uint8_t* pixels = nullptr;
  size_t size = 0;
  int width = 0, height = 0, stride = 0;
  // Set in present after the commit and cleared only by onRelease.
  bool busy = false;  // held by the compositor
  PixelBox stale;     // what it lacks of the current picture
  ~Buffer() {
    if (buffer != nullptr) wl_buffer_destroy(buffer);
    if (pixels != nullptr) munmap(pixels, size);
  }
};

// The listener's data is the Buffer pointer registered in freeBuffer, so a release makes that one
// buffer reusable.
void ShmSubsurface::onRelease(void* buffer, wl_buffer*) { static_cast<Buffer*>(buffer)->busy = false; }

ShmSubsurface::ShmSubsurface(OwnGlobals& globals, wl_surface* parent, std::function<void()> again)
    : globals_(globals), again_(std::move(again)) {
  surface_ = wl_compositor_create_surface(globals_.compositor());
  subsurface_ = wl_subcompositor_get_subsurface(globals_.subcompositor(), surface_, parent);
  wl_subsurface_set_position(subsurface_, 0, 0);
  // Desync lets this surface's commits show without waiting for a commit of the GTK parent.
  wl_subsurface_set_desync(subsurface_);
  // The parent's input region decides where the pointer goes: this one takes none.
  wl_region* none = wl_compositor_create_region(globals_.compositor());
  wl_surface_set_input_region(surface_, none);
  wl_region_destroy(none);
  // The commit applies the empty input region, and the flush sends the requests at once.
  wl_surface_commit(surface_);
  wl_display_flush(globals_.display());
}

ShmSubsurface::~ShmSubsurface() {
  // The timer goes first so its callback never runs on a destroyed object; the buffers go before
  // the surface they may be attached to.
  if (waitTimer_ != 0) g_source_remove(waitTimer_);
  buffers_.clear();
  if (subsurface_ != nullptr) wl_subsurface_destroy(subsurface_);
  if (surface_ != nullptr) wl_surface_destroy(surface_);
  wl_display_flush(globals_.display());
}

ShmSubsurface::Buffer* ShmSubsurface::freeBuffer(int width, int height) {
  // Releases already received are handled first so their busy flags are cleared before the search.
  globals_.dispatchPending();
  for (auto& buffer : buffers_) {
    if (!buffer->busy && buffer->width == width && buffer->height == height) return buffer.get();
  }
  // Three are enough for a compositor that holds one while it shows it and one it has not released yet.
  std::erase_if(buffers_, [&](const auto& b) { return !b->busy && (b->width != width || b->height != height); });
  if (buffers_.size() >= 3) return nullptr;
  auto buffer = std::make_unique<Buffer>();
  buffer->width = width;
  buffer->height = height;
  // ARGB8888 takes four bytes a pixel: 800×600 gives a stride of 3200 and 1,920,000 bytes.
  buffer->stride = width * 4;
  buffer->size = static_cast<size_t>(buffer->stride) * static_cast<size_t>(height);
  const int fd = memfd_create("halopoint-overlay", MFD_CLOEXEC);
  if (fd < 0 || ftruncate(fd, static_cast<off_t>(buffer->size)) != 0) {
    HPLogf("Overlay: no shared memory for a picture: %s", std::strerror(errno));
    if (fd >= 0) ::close(fd);
    return nullptr;
  }
  void* memory = mmap(nullptr, buffer->size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (memory == MAP_FAILED) {
    HPLogf("Overlay: no shared memory for a picture: %s", std::strerror(errno));
    ::close(fd);
    return nullptr;
  }
  buffer->pixels = static_cast<uint8_t*>(memory);
  // Once the wl_buffer exists, the pool and the descriptor are no longer needed; the mapping stays
  // valid after close.
  wl_shm_pool* pool = wl_shm_create_pool(globals_.shm(), fd, static_cast<int32_t>(buffer->size));
  buffer->buffer = wl_shm_pool_create_buffer(pool, 0, width, height, buffer->stride, WL_SHM_FORMAT_ARGB8888);
  wl_shm_pool_destroy(pool);
  ::close(fd);
  static const wl_buffer_listener listener = {&ShmSubsurface::onRelease};
  wl_buffer_add_listener(buffer->buffer, &listener, buffer.get());
  // A new buffer lacks everything, so its first use copies the whole picture.
  buffer->stale = {0, 0, width, height};
  buffers_.push_back(std::move(buffer));
  return buffers_.back().get();
}

void ShmSubsurface::present(cairo_surface_t* picture, PixelBox changed, double opacity) {
  if (picture == nullptr) return;
  const int width = cairo_image_surface_get_width(picture);
  const int height = cairo_image_surface_get_height(picture);
  // opacity_ starts at -1, so the first call always takes this branch.
  if (width != width_ || height != height_ || opacity != opacity_) {
    width_ = width;
    height_ = height;
    opacity_ = opacity;
    changed = {0, 0, width, height};
    for (auto& buffer : buffers_) buffer->stale = {0, 0, buffer->width, buffer->height};
  }
  // Each end is clamped to the picture and x1, y1 to at least x0, y0: {-5,0,900,10} at width 800
  // becomes {0,0,800,10}.
  changed.x0 = std::clamp(changed.x0, 0, width);
  changed.x1 = std::clamp(changed.x1, changed.x0, width);
  changed.y0 = std::clamp(changed.y0, 0, height);
  changed.y1 = std::clamp(changed.y1, changed.y0, height);
  // Busy buffers record the change too, so when one is reused it catches up.
  for (auto& buffer : buffers_) buffer->stale.add(changed);
  // The damage also covers changes that earlier calls could not show.
  changed.add(waiting_);
  if (changed.empty()) return;
  Buffer* buffer = freeBuffer(width, height);
  if (buffer == nullptr) {
    // Every buffer is still the compositor's (it is slow, or stopped): the change waits for one.
    waiting_ = changed;
    waitForABuffer();
    return;
  }
  waiting_ = {};

  // The buffer gets everything it lacks: this frame's change and what it missed while others were shown.
  cairo_surface_flush(picture);
  const uint8_t* source = cairo_image_surface_get_data(picture);
  const int sourceStride = cairo_image_surface_get_stride(picture);
  const PixelBox box = buffer->stale;
  const size_t rowBytes = static_cast<size_t>(box.x1 - box.x0) * 4;
  // Opacity maps to 0..256: 0.5 gives 128, so each byte is halved; 1.0 gives 256 and a plain copy.
  // Scaling all four premultiplied channels alike keeps the pixels valid.
  const auto alpha = static_cast<uint32_t>(std::lround(std::clamp(opacity, 0.0, 1.0) * 256));
  for (int y = box.y0; y < box.y1; ++y) {
    const uint8_t* in = source + static_cast<ptrdiff_t>(y) * sourceStride + static_cast<ptrdiff_t>(box.x0) * 4;
    uint8_t* out = buffer->pixels + static_cast<ptrdiff_t>(y) * buffer->stride + static_cast<ptrdiff_t>(box.x0) * 4;
    if (alpha >= 256) {
      std::memcpy(out, in, rowBytes);
    } else {
      // No surface opacity on Wayland: the fade scales the premultiplied pixels themselves.
      for (size_t i = 0; i < rowBytes; ++i) out[i] = static_cast<uint8_t>((in[i] * alpha) >> 8);
    }
  }
  buffer->stale = {};
  wl_surface_attach(surface_, buffer->buffer, 0, 0);
  // Only the change is damaged, not the stale box: the rest of that box already matches what the
  // surface showed last.
  wl_surface_damage_buffer(surface_, changed.x0, changed.y0, changed.x1 - changed.x0, changed.y1 - changed.y0);
  wl_surface_commit(surface_);
  buffer->busy = true;
  wl_display_flush(globals_.display());
}

void ShmSubsurface::waitForABuffer() {
  // One timer at a time, however many frames wait.
  if (waitTimer_ != 0) return;
  // The releases arrive on our own queue, which nothing dispatches while no frame comes: look a few
  // times a frame until a buffer is back, then show what waited.
  waitTimer_ = g_timeout_add(4, +[](gpointer self) -> gboolean {
    auto* subsurface = static_cast<ShmSubsurface*>(self);
    subsurface->globals_.dispatchPending();
    const bool free = std::any_of(subsurface->buffers_.begin(), subsurface->buffers_.end(),
                                  [](const auto& buffer) { return !buffer->busy; });
    // With fewer than three buffers, freeBuffer can make a new one, so waiting stops too.
    if (!free && subsurface->buffers_.size() >= 3) return G_SOURCE_CONTINUE;
    // Cleared before `again`, which may present and start a new wait.
    subsurface->waitTimer_ = 0;
    if (subsurface->again_) subsurface->again_();
    return G_SOURCE_REMOVE;
  }, this);
}

}  // namespace platform::wl
