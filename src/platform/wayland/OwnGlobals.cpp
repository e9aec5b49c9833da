/*
 * Binds the compositor, subcompositor, shared-memory and screen-copy globals on a private event
 * queue of GDK's display connection, and waits on that queue alone. The constructor reaches the
 * registry through a display wrapper set to the queue. In libwayland, objects made from a proxy
 * inherit its queue, so the bound globals and everything made from them deliver their events on
 * our queue. waitFor reads the shared socket but dispatches only this queue.
 */
#include "platform/wayland/OwnGlobals.h"

#include <poll.h>
#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "wlr-screencopy-unstable-v1-client-protocol.h"

namespace platform::wl {

// The compositor is bound at exactly version 4, and only when offered at 4 or above. The
// subcompositor and shm are bound at version 1. Screen copy is capped at 3, whose buffer_done
// event the capture listener handles.
void OwnGlobals::onGlobal(void* self, wl_registry* registry, uint32_t name, const char* interface, uint32_t version) {
  auto* globals = static_cast<OwnGlobals*>(self);
  if (std::strcmp(interface, wl_compositor_interface.name) == 0 && version >= 4) {
    globals->compositor_ = static_cast<wl_compositor*>(wl_registry_bind(registry, name, &wl_compositor_interface, 4));
  } else if (std::strcmp(interface, wl_subcompositor_interface.name) == 0) {
    globals->subcompositor_ = static_cast<wl_subcompositor*>(wl_registry_bind(registry, name, &wl_subcompositor_interface, 1));
  } else if (std::strcmp(interface, wl_shm_interface.name) == 0) {
    globals->shm_ = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
  } else if (std::strcmp(interface, zwlr_screencopy_manager_v1_interface.name) == 0) {
    globals->screencopy_ = static_cast<zwlr_screencopy_manager_v1*>(
        wl_registry_bind(registry, name, &zwlr_screencopy_manager_v1_interface, std::min<uint32_t>(version, 3)));
  }
}

OwnGlobals::OwnGlobals(wl_display* display) : display_(display) {
  queue_ = wl_display_create_queue(display_);
  wrapper_ = static_cast<wl_display*>(wl_proxy_create_wrapper(display_));
  wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(wrapper_), queue_);
  wl_registry* registry = wl_display_get_registry(wrapper_);
  // Removals are ignored, because the registry is destroyed right after the roundtrip.
  static const wl_registry_listener listener = {&OwnGlobals::onGlobal, [](void*, wl_registry*, uint32_t) {}};
  wl_registry_add_listener(registry, &listener, this);
  // One roundtrip on our queue delivers every global announced so far before the constructor
  // returns.
  wl_display_roundtrip_queue(display_, queue_);
  // What we need is bound: later announcements (outputs plugged in) are GDK's to read.
  wl_registry_destroy(registry);
}

OwnGlobals::~OwnGlobals() {
  if (screencopy_ != nullptr) zwlr_screencopy_manager_v1_destroy(screencopy_);
  if (shm_ != nullptr) wl_shm_destroy(shm_);
  if (subcompositor_ != nullptr) wl_subcompositor_destroy(subcompositor_);
  if (compositor_ != nullptr) wl_compositor_destroy(compositor_);
  if (wrapper_ != nullptr) wl_proxy_wrapper_destroy(wrapper_);
  if (queue_ != nullptr) wl_event_queue_destroy(queue_);
  // The destroy requests are only queued; the flush sends them to the compositor.
  wl_display_flush(display_);
}

void OwnGlobals::dispatchPending() { wl_display_dispatch_queue_pending(display_, queue_); }

// Follows libwayland's prepare-read protocol. prepare_read_queue fails while our queue holds
// events, so those are dispatched first. Once a read is prepared, every path either reads or
// cancels, because other readers of the connection, GDK's among them, wait until each prepared
// reader does one or the other. done is a reference, so a listener that sets it during dispatch
// ends the loop.
bool OwnGlobals::waitFor(const bool& done, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done) {
    // Whatever our queue already holds first; then read the connection (GDK's events go to its queue).
    while (wl_display_prepare_read_queue(display_, queue_) != 0) {
      if (wl_display_dispatch_queue_pending(display_, queue_) < 0) return false;
      if (done) return true;
    }
    wl_display_flush(display_);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // A deadline that has passed cancels the prepared read before returning, as the protocol
    // requires.
    if (left.count() <= 0) {
      wl_display_cancel_read(display_);
      return false;
    }
    pollfd fd{wl_display_get_fd(display_), POLLIN, 0};
    const int ready = poll(&fd, 1, static_cast<int>(left.count()));
    if (ready > 0) {
      if (wl_display_read_events(display_) < 0) return false;
    } else {
      wl_display_cancel_read(display_);
      // A poll interrupted by a signal, or one that timed out, goes round again; the deadline
      // check then ends a time-out.
      if (ready < 0 && errno != EINTR) return false;
    }
    if (wl_display_dispatch_queue_pending(display_, queue_) < 0) return false;
  }
  return true;
}

}  // namespace platform::wl
