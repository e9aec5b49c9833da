#pragma once
// The Wayland globals our own objects need (the overlays' subsurfaces and buffers, the screen copy),
// bound once on GDK's connection with an event queue of our own: waiting for our objects' events never
// runs GTK's handlers, and GTK never runs ours.

#include <cstdint>
#include <memory>

struct wl_compositor;
struct wl_display;
struct wl_event_queue;
struct wl_registry;
struct wl_shm;
struct wl_subcompositor;
struct zwlr_screencopy_manager_v1;

namespace platform::wl {

class OwnGlobals {
 public:
  explicit OwnGlobals(wl_display* display);
  ~OwnGlobals();
  OwnGlobals(const OwnGlobals&) = delete;
  OwnGlobals& operator=(const OwnGlobals&) = delete;

  wl_display* display() const { return display_; }
  wl_event_queue* queue() const { return queue_; }
  // Each is null where the compositor does not offer it. The compositor counts only from version 4,
  // which has damage in buffer pixels.
  wl_compositor* compositor() const { return compositor_; }
  wl_subcompositor* subcompositor() const { return subcompositor_; }
  wl_shm* shm() const { return shm_; }
  zwlr_screencopy_manager_v1* screencopy() const { return screencopy_; }

  // Runs what our queue holds now; never waits.
  void dispatchPending();
  // Reads the connection and runs our queue until `done` or `timeoutMs` have passed; false on a time-out
  // or a broken connection.
  bool waitFor(const bool& done, int timeoutMs);

 private:
  static void onGlobal(void* self, ::wl_registry* registry, uint32_t name, const char* interface, uint32_t version);

  wl_display* display_;
  wl_event_queue* queue_ = nullptr;
  wl_display* wrapper_ = nullptr;
  wl_compositor* compositor_ = nullptr;
  wl_subcompositor* subcompositor_ = nullptr;
  wl_shm* shm_ = nullptr;
  zwlr_screencopy_manager_v1* screencopy_ = nullptr;
};

}  // namespace platform::wl
