/*
 * Copies one output's picture through the zwlr screen-copy protocol into a bottom-up RGBA image.
 * captureScreen asks for a frame and waits on OwnGlobals' queue until the compositor has described
 * its buffers. It then makes a shared-memory buffer of that size and format, asks for the copy,
 * waits for ready or failed, and converts rows and channels. The listener writes into a Capture on
 * the stack whose flags waitFor watches, and the frame is destroyed before that state goes out of
 * scope.
 */
#include "platform/wayland/ScreencopyCapture.h"

#include <gdk/gdkwayland.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/Log.h"
#include "platform/wayland/OwnGlobals.h"
#include "platform/wayland/WaylandPlatform.h"
#include "wlr-screencopy-unstable-v1-client-protocol.h"

namespace platform::wl {

namespace {

// One capture's state, filled by the frame's events.
struct Capture {
  uint32_t format = 0, width = 0, height = 0, stride = 0;
  bool haveShmBuffer = false;
  bool announced = false;  // every buffer kind announced (version 3), or the first one (older)
  bool flipped = false;
  bool ready = false;
  bool failed = false;
  bool finished = false;  // ready or failed
  uint32_t version = 1;
};

const zwlr_screencopy_frame_v1_listener kFrameListener = {
    // buffer
    [](void* data, zwlr_screencopy_frame_v1*, uint32_t format, uint32_t width, uint32_t height, uint32_t stride) {
      auto* c = static_cast<Capture*>(data);
      if (!c->haveShmBuffer) {
        c->format = format;
        c->width = width;
        c->height = height;
        c->stride = stride;
        c->haveShmBuffer = true;
      }
      if (c->version < 3) c->announced = true;
    },
    // flags
    [](void* data, zwlr_screencopy_frame_v1*, uint32_t flags) {
      static_cast<Capture*>(data)->flipped = (flags & ZWLR_SCREENCOPY_FRAME_V1_FLAGS_Y_INVERT) != 0;
    },
    // ready
    [](void* data, zwlr_screencopy_frame_v1*, uint32_t, uint32_t, uint32_t) {
      auto* c = static_cast<Capture*>(data);
      c->ready = true;
      c->finished = true;
    },
    // failed
    [](void* data, zwlr_screencopy_frame_v1*) {
      auto* c = static_cast<Capture*>(data);
      c->failed = true;
      c->finished = true;
      c->announced = true;
    },
    // damage
    [](void*, zwlr_screencopy_frame_v1*, uint32_t, uint32_t, uint32_t, uint32_t) {},
    // linux_dmabuf
    [](void*, zwlr_screencopy_frame_v1*, uint32_t, uint32_t, uint32_t) {},
    // buffer_done
    [](void* data, zwlr_screencopy_frame_v1*) { static_cast<Capture*>(data)->announced = true; },
};

// Byte order in memory of the formats an output's copy comes in (little-endian machine).
enum class Layout { BGRX, BGRA, RGBX, RGBA, Unknown };
// The shm format names channels within a little-endian 32-bit word, so XRGB8888 lies in memory as
// B, G, R, X.
Layout layoutOf(uint32_t format) {
  switch (format) {
    case WL_SHM_FORMAT_XRGB8888: return Layout::BGRX;
    case WL_SHM_FORMAT_ARGB8888: return Layout::BGRA;
    case WL_SHM_FORMAT_XBGR8888: return Layout::RGBX;
    case WL_SHM_FORMAT_ABGR8888: return Layout::RGBA;
    default: return Layout::Unknown;
  }
}

}  // namespace

// Both the screen-copy manager and shm are needed. whyNot explains a null result.
std::unique_ptr<ScreencopyCapture> ScreencopyCapture::create(GdkScreens& screens, OwnGlobals& globals,
                                                             std::string& whyNot) {
  if (globals.screencopy() == nullptr || globals.shm() == nullptr) {
    whyNot = "this Wayland compositor offers no screen copy (zwlr_screencopy_manager_v1)";
    return nullptr;
  }
  return std::unique_ptr<ScreencopyCapture>(new ScreencopyCapture(screens, globals));
}

std::optional<CapturedImage> ScreencopyCapture::captureScreen(CGRect desktopFrame) {
  GdkMonitor* monitor = screens_.monitorForFrame(desktopFrame);
  wl_output* output = monitor != nullptr && GDK_IS_WAYLAND_MONITOR(monitor) ? gdk_wayland_monitor_get_wl_output(monitor) : nullptr;
  if (output == nullptr) {
    HPLog("Screen capture: no output has the screen's rectangle");
    return std::nullopt;
  }
  Capture state;
  // The manager's bound version decides how the buffer event sets announced.
  state.version = wl_proxy_get_version(reinterpret_cast<wl_proxy*>(globals_.screencopy()));
  // A zero overlay_cursor leaves the cursor out of the copy.
  zwlr_screencopy_frame_v1* frame = zwlr_screencopy_manager_v1_capture_output(globals_.screencopy(), 0, output);
  zwlr_screencopy_frame_v1_add_listener(frame, &kFrameListener, &state);
  std::optional<CapturedImage> result;
  int fd = -1;
  void* memory = MAP_FAILED;
  size_t size = 0;
  wl_buffer* buffer = nullptr;

  if (!globals_.waitFor(state.announced, kTimeoutMs)) {
    HPLog("Screen capture: the compositor did not describe the output's picture in time");
  } else if (state.failed || !state.haveShmBuffer || layoutOf(state.format) == Layout::Unknown ||
             state.stride < state.width * 4) {
    HPLogf("Screen capture: the compositor offers no usable shared-memory picture (format 0x%08x)", state.format);
  } else {
    // The buffer holds every row at the compositor's stride, for example 7680 * 1080 bytes.
    size = static_cast<size_t>(state.stride) * state.height;
    fd = memfd_create("halopoint-capture", MFD_CLOEXEC);
    // Each step of the short-circuit must succeed before the next runs; a partial failure leaves
    // fd or memory set, and the cleanup below releases them.
    if (fd < 0 || ftruncate(fd, static_cast<off_t>(size)) != 0 ||
        (memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0)) == MAP_FAILED) {
      HPLogf("Screen capture: no shared memory for the picture: %s", std::strerror(errno));
    } else {
      wl_shm_pool* pool = wl_shm_create_pool(globals_.shm(), fd, static_cast<int32_t>(size));
      buffer = wl_shm_pool_create_buffer(pool, 0, static_cast<int32_t>(state.width), static_cast<int32_t>(state.height),
                                         static_cast<int32_t>(state.stride), state.format);
      // Destroying the pool right away is allowed; the buffer made from it keeps the memory
      // usable.
      wl_shm_pool_destroy(pool);
      zwlr_screencopy_frame_v1_copy(frame, buffer);
      if (!globals_.waitFor(state.finished, kTimeoutMs)) {
        HPLog("Screen capture: the compositor did not copy the output in time");
      } else if (state.failed) {
        HPLog("Screen capture: the compositor could not copy the output");
      } else {
        CapturedImage image;
        image.width = state.width;
        image.height = state.height;
        image.rgba.resize(static_cast<size_t>(state.width) * state.height * 4);
        const Layout layout = layoutOf(state.format);
        const auto* source = static_cast<const uint8_t*>(memory);
        for (uint32_t row = 0; row < state.height; ++row) {
          // The image's first row is the bottom one; the copy's first row is the top one unless flipped.
          const uint32_t from = state.flipped ? row : state.height - 1 - row;
          const uint8_t* in = source + static_cast<size_t>(from) * state.stride;
          uint8_t* out = image.rgba.data() + static_cast<size_t>(row) * state.width * 4;
          for (uint32_t x = 0; x < state.width; ++x, in += 4, out += 4) {
            const bool bgr = layout == Layout::BGRX || layout == Layout::BGRA;
            out[0] = bgr ? in[2] : in[0];
            out[1] = in[1];
            out[2] = bgr ? in[0] : in[2];
            // X formats carry no alpha, so their pixels become opaque at 255.
            out[3] = (layout == Layout::BGRA || layout == Layout::RGBA) ? in[3] : 255;
          }
        }
        result = std::move(image);
      }
    }
  }
  // Runs on every path. The buffer and frame go first, the flush sends those requests, and only
  // then are the mapping and file released.
  if (buffer != nullptr) wl_buffer_destroy(buffer);
  zwlr_screencopy_frame_v1_destroy(frame);
  wl_display_flush(globals_.display());
  if (memory != MAP_FAILED) munmap(memory, size);
  if (fd >= 0) ::close(fd);
  return result;
}

}  // namespace platform::wl
