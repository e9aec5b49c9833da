#include "platform/linux/X11ScreenCapture.h"

#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/Log.h"
#include "platform/linux/X11Overlay.h"

namespace platform::lx {
namespace {

// The 8-bit value of the channel selected by `mask` in `pixel`.
uint8_t channelOf(unsigned long pixel, unsigned long mask) {
  if (mask == 0) return 0;
  int shift = 0;
  while (((mask >> shift) & 1UL) == 0) ++shift;
  const unsigned long max = mask >> shift;
  const unsigned long value = (pixel & mask) >> shift;
  return static_cast<uint8_t>(max == 0xFF ? value : value * 255 / max);
}

// The root has no alpha channel: every pixel is opaque, so its colour is already premultiplied. Rows
// are turned round, as a GL texture starts with the bottom row.
CapturedImage convert(XImage* image) {
  CapturedImage out;
  out.width = static_cast<uint32_t>(image->width);
  out.height = static_cast<uint32_t>(image->height);
  out.rgba.resize(size_t{out.width} * out.height * 4);
  const size_t rowBytes = size_t{out.width} * 4;
  const bool bgrx = std::endian::native == std::endian::little && image->bits_per_pixel == 32 &&
                    image->byte_order == LSBFirst && image->red_mask == 0xFF0000 &&
                    image->green_mask == 0xFF00 && image->blue_mask == 0xFF;
  for (uint32_t row = 0; row < out.height; ++row) {
    const uint32_t sourceRow = out.height - 1 - row;
    uint8_t* dst = out.rgba.data() + size_t{row} * rowBytes;
    if (bgrx) {
      // The usual case, B, G, R, unused in memory: swap red and blue and set alpha, a word at a time
      // (the compiler vectorises this loop; a byte at a time it cost several milliseconds a monitor).
      const auto* src = reinterpret_cast<const uint8_t*>(image->data) + size_t{sourceRow} * size_t(image->bytes_per_line);
      for (uint32_t x = 0; x < out.width; ++x, src += 4, dst += 4) {
        uint32_t pixel;
        std::memcpy(&pixel, src, 4);
        pixel = ((pixel >> 16) & 0xFFU) | (pixel & 0xFF00U) | ((pixel & 0xFFU) << 16) | 0xFF000000U;
        std::memcpy(dst, &pixel, 4);
      }
    } else {
      for (uint32_t x = 0; x < out.width; ++x, dst += 4) {
        const unsigned long pixel = XGetPixel(image, static_cast<int>(x), static_cast<int>(sourceRow));
        dst[0] = channelOf(pixel, image->red_mask);
        dst[1] = channelOf(pixel, image->green_mask);
        dst[2] = channelOf(pixel, image->blue_mask);
        dst[3] = 0xFF;
      }
    }
  }
  return out;
}

}  // namespace

X11ScreenCapture::X11ScreenCapture(Display* display, PrimaryRect primary)
    : display_(display), primary_(std::move(primary)) {}

X11ScreenCapture::X11ScreenCapture(std::string displayName)
    : ownsDisplay_(true), displayName_(std::move(displayName)) {}

X11ScreenCapture::~X11ScreenCapture() {
  releaseSegment();
  if (ownsDisplay_ && display_ != nullptr) XCloseDisplay(display_);
}

bool X11ScreenCapture::ensureDisplay() {
  if (display_ != nullptr) return true;
  if (!ownsDisplay_) return false;
  const char* name = displayName_.empty() ? std::getenv("DISPLAY") : displayName_.c_str();
  display_ = XOpenDisplay(name);
  return display_ != nullptr;
}

X11Screens::XRect X11ScreenCapture::primaryRect() {
  if (primary_) return primary_();
  // The same choice as the platform's screen list: the primary monitor, else the first, else the root.
  const ::Window root = XDefaultRootWindow(display_);
  X11Screens::XRect rect{0, 0, XDisplayWidth(display_, XDefaultScreen(display_)),
                         XDisplayHeight(display_, XDefaultScreen(display_))};
  int eventBase = 0, errorBase = 0, count = 0;
  if (!XRRQueryExtension(display_, &eventBase, &errorBase)) return rect;
  XRRMonitorInfo* monitors = XRRGetMonitors(display_, root, True, &count);
  for (int i = count - 1; i >= 0; --i) {
    if (i == 0 || monitors[i].primary) {
      rect = {monitors[i].x, monitors[i].y, monitors[i].width, monitors[i].height};
      if (monitors[i].primary) break;
    }
  }
  if (monitors != nullptr) XRRFreeMonitors(monitors);
  return rect;
}

std::optional<CapturedImage> X11ScreenCapture::captureScreen(CGRect desktopFrame) {
  if (!ensureDisplay()) {
    const char* name = displayName_.empty() ? std::getenv("DISPLAY") : displayName_.c_str();
    HPLogf("Screen capture failed: cannot open the X display \"%s\"", name != nullptr ? name : "");
    return std::nullopt;
  }
  const X11Screens::XRect primary = primaryRect();
  const Target target{static_cast<int>(std::lround(desktopFrame.origin.x)) + primary.x,
                      (primary.y + primary.height) -
                          static_cast<int>(std::lround(desktopFrame.origin.y + desktopFrame.size.height)),
                      static_cast<int>(std::lround(desktopFrame.size.width)),
                      static_cast<int>(std::lround(desktopFrame.size.height))};
  if (target.width <= 0 || target.height <= 0) {
    HPLogf("Screen capture failed: the rectangle %dx%d+%d+%d is empty", target.width, target.height, target.x,
           target.y);
    return std::nullopt;
  }

  int error = 0;
  XImage* image = nullptr;
  bool shared = false;
  if (shmAllowed_ && XShmQueryExtension(display_)) {
    bool refused = false;
    image = grabShared(target, error, refused);
    shared = image != nullptr;
    // A server that refuses shared memory (a remote one, or one without access to our segment) still
    // answers through the connection, only slower: say so once.
    if (refused && !reportedShmRefused_) {
      reportedShmRefused_ = true;
      HPLogf("Shared-memory screen capture refused (X error %d): capturing through the X connection", error);
    }
  }
  if (image == nullptr) image = grabPlain(target, error);
  if (image == nullptr) {
    HPLogf("Screen capture of %dx%d+%d+%d failed (X error %d)", target.width, target.height, target.x, target.y,
           error);
    return std::nullopt;
  }
  CapturedImage captured = convert(image);
  if (!shared) XDestroyImage(image);
  lastUsedShm_ = shared;
  return captured;
}

XImage* X11ScreenCapture::grabShared(const Target& target, int& error, bool& refused) {
  if (!prepareSegment(target.width, target.height, error)) {
    refused = true;
    return nullptr;
  }
  XErrorScope scope(display_);
  XShmGetImage(display_, XDefaultRootWindow(display_), shmImage_, target.x, target.y, AllPlanes);
  if (!scope.sync()) {
    error = scope.firstError();
    // BadMatch (a rectangle outside the root) would fail through the connection as well; anything
    // else says the segment is no good, so the next capture makes a new one.
    releaseSegment();
    return nullptr;
  }
  return shmImage_;
}

bool X11ScreenCapture::prepareSegment(int width, int height, int& error) {
  if (shmImage_ != nullptr && shmImage_->width == width && shmImage_->height == height) return true;
  releaseSegment();
  const int screen = XDefaultScreen(display_);
  shmImage_ = XShmCreateImage(display_, XDefaultVisual(display_, screen),
                              static_cast<unsigned>(XDefaultDepth(display_, screen)), ZPixmap, nullptr, &segment_,
                              static_cast<unsigned>(width), static_cast<unsigned>(height));
  if (shmImage_ == nullptr) return false;
  segment_.shmid = shmget(IPC_PRIVATE, size_t(shmImage_->bytes_per_line) * size_t(height), IPC_CREAT | 0600);
  void* address = segment_.shmid >= 0 ? shmat(segment_.shmid, nullptr, 0) : reinterpret_cast<void*>(-1);
  if (address == reinterpret_cast<void*>(-1)) {
    if (segment_.shmid >= 0) shmctl(segment_.shmid, IPC_RMID, nullptr);
    XDestroyImage(shmImage_);
    shmImage_ = nullptr;
    segment_ = {};
    return false;
  }
  segment_.shmaddr = shmImage_->data = static_cast<char*>(address);
  segment_.readOnly = False;
  XErrorScope scope(display_);
  XShmAttach(display_, &segment_);
  const bool attached = scope.sync();
  // Marked for removal now that both sides hold it (or the server refused it): the segment then goes
  // with its last user, even when this process ends without cleaning up.
  shmctl(segment_.shmid, IPC_RMID, nullptr);
  if (!attached) {
    error = scope.firstError();
    shmdt(segment_.shmaddr);
    shmImage_->data = nullptr;
    XDestroyImage(shmImage_);
    shmImage_ = nullptr;
    segment_ = {};
    return false;
  }
  return true;
}

void X11ScreenCapture::releaseSegment() {
  if (shmImage_ == nullptr) return;
  {
    XErrorScope scope(display_);
    XShmDetach(display_, &segment_);
  }
  shmdt(segment_.shmaddr);
  shmImage_->data = nullptr;
  XDestroyImage(shmImage_);
  shmImage_ = nullptr;
  segment_ = {};
}

XImage* X11ScreenCapture::grabPlain(const Target& target, int& error) {
  XErrorScope scope(display_);
  XImage* image = XGetImage(display_, XDefaultRootWindow(display_), target.x, target.y,
                            static_cast<unsigned>(target.width), static_cast<unsigned>(target.height), AllPlanes,
                            ZPixmap);
  if (!scope.sync() || image == nullptr) {
    if (scope.firstError() != 0) error = scope.firstError();
    if (image != nullptr) XDestroyImage(image);
    return nullptr;
  }
  return image;
}

}  // namespace platform::lx
