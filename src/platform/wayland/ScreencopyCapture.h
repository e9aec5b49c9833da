#pragma once
// Still pictures of an output through the wlroots screen copy, on GDK's own Wayland connection with an
// event queue of our own, so that waiting for a capture never runs GTK's handlers in between.

#include <memory>
#include <optional>
#include <string>

#include "platform/ScreenCapture.h"

struct wl_display;
struct wl_event_queue;
struct wl_registry;
struct wl_shm;
struct zwlr_screencopy_manager_v1;

namespace platform::wl {

class GdkScreens;

class ScreencopyCapture final : public ScreenCapture {
 public:
  // Null, with the reason in `whyNot`, when the compositor offers no screen copy.
  static std::unique_ptr<ScreencopyCapture> create(GdkScreens& screens, std::string& whyNot);
  ~ScreencopyCapture() override;
  ScreencopyCapture(const ScreencopyCapture&) = delete;
  ScreencopyCapture& operator=(const ScreencopyCapture&) = delete;

  std::optional<CapturedImage> captureScreen(CGRect desktopFrame) override;

  // How long a capture may take before it counts as failed.
  static constexpr int kTimeoutMs = 2000;

 private:
  ScreencopyCapture(GdkScreens& screens, wl_display* display);
  static void onGlobal(void* self, wl_registry* registry, uint32_t name, const char* interface, uint32_t version);
  // Reads and dispatches our queue until `done` or the time-out; false on a time-out or a broken connection.
  bool waitFor(const bool& done);

  GdkScreens& screens_;
  wl_display* display_;
  wl_event_queue* queue_ = nullptr;
  wl_display* wrapper_ = nullptr;
  wl_registry* registry_ = nullptr;
  wl_shm* shm_ = nullptr;
  zwlr_screencopy_manager_v1* manager_ = nullptr;
};

}  // namespace platform::wl
