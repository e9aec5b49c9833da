/*
 * Reads a rectangle of the root window into an Image of RGBA bytes, indexes single pixels in it,
 * writes it as a PNG through cairo, and compares pixels to 0xRRGGBB colours within a tolerance.
 * Capture copies the common 32-bit B, G, R, X layout byte by byte and decodes any other TrueColor
 * layout per pixel from the image's masks, using channelOf and channelValue. Alpha is always set
 * to 255 in captured images.
 */
#include "support/Screenshot.h"

#include <X11/Xutil.h>
#include <cairo.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>

#include "support/TestDisplay.h"

namespace testsupport {

namespace {

// Position of a mask's lowest bit and the value of a full channel, to read any TrueColor layout.
struct Channel {
  int shift = 0;
  unsigned long max = 0;
};

Channel channelOf(unsigned long mask) {
  Channel channel;
  // Without this check, the search below for the lowest set bit would never end.
  if (mask == 0) return channel;
  while (!((mask >> channel.shift) & 1UL)) ++channel.shift;
  channel.max = mask >> channel.shift;
  return channel;
}

uint8_t channelValue(unsigned long pixel, unsigned long mask, const Channel& channel) {
  if (channel.max == 0) return 0;
  // Rescales to 0-255 with rounding: for mask 0xF800 (shift 11, max 31), a field of 16 gives
  // (16*255+15)/31 = 132.
  return static_cast<uint8_t>((((pixel & mask) >> channel.shift) * 255 + channel.max / 2) / channel.max);
}

}  // namespace

std::array<uint8_t, 4> Image::pixel(int x, int y) const {
  if (x < 0 || y < 0 || x >= width || y >= height) {
    throw std::out_of_range("Image::pixel(" + std::to_string(x) + ", " + std::to_string(y) + ") outside " +
                            std::to_string(width) + "x" + std::to_string(height));
  }
  // Pixels are stored row by row, 4 bytes each: (2, 1) in a 10-pixel-wide image starts at
  // (1*10+2)*4 = 48.
  const size_t at = (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 4;
  return {rgba[at], rgba[at + 1], rgba[at + 2], rgba[at + 3]};
}

bool Image::savePng(const std::string& path) const {
  // Checks that rgba holds exactly width*height*4 bytes, since the loop below reads it without
  // bounds checks.
  if (width <= 0 || height <= 0 || rgba.size() != static_cast<size_t>(width) * static_cast<size_t>(height) * 4) {
    return false;
  }
  std::unique_ptr<cairo_surface_t, void (*)(cairo_surface_t*)> surface(
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height), &cairo_surface_destroy);
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return false;
  // Cairo requires a flush before its data is written directly, and mark_dirty after.
  cairo_surface_flush(surface.get());
  unsigned char* data = cairo_image_surface_get_data(surface.get());
  const int stride = cairo_image_surface_get_stride(surface.get());
  // Cairo's pixels are native-endian words with the colour premultiplied by alpha.
  for (int y = 0; y < height; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(data + static_cast<ptrdiff_t>(y) * stride);
    for (int x = 0; x < width; ++x) {
      const uint8_t* p = &rgba[(static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 4];
      const uint32_t alpha = p[3];
      // Rounded premultiplication: channel 200 at alpha 128 becomes (200*128+127)/255 = 100.
      auto premultiplied = [alpha](uint8_t channel) { return (channel * alpha + 127) / 255; };
      row[x] = alpha << 24 | premultiplied(p[0]) << 16 | premultiplied(p[1]) << 8 | premultiplied(p[2]);
    }
  }
  cairo_surface_mark_dirty(surface.get());
  return cairo_surface_write_to_png(surface.get(), path.c_str()) == CAIRO_STATUS_SUCCESS;
}

Image captureScreen(Display* dpy, int x, int y, int w, int h) {
  // An area reaching outside the screen is a BadMatch, which would otherwise end the process.
  XErrorTrap trap(dpy);
  XImage* image = XGetImage(dpy, XDefaultRootWindow(dpy), x, y, static_cast<unsigned>(w), static_cast<unsigned>(h),
                            AllPlanes, ZPixmap);
  if (!image) {
    // The sync lets the trap collect the server's error, so describe() can include it in the
    // message.
    trap.sync();
    throw std::runtime_error("captureScreen: XGetImage failed for " + std::to_string(w) + "x" + std::to_string(h) +
                             "+" + std::to_string(x) + "+" + std::to_string(y) + ": " + trap.describe());
  }
  Image result;
  result.width = w;
  result.height = h;
  result.rgba.resize(static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
  uint8_t* out = result.rgba.data();
  // The fast path needs 32-bit pixels stored least-significant byte first, with red, green and
  // blue in the usual masks; every other layout takes the XGetPixel path.
  const bool bgrx = image->bits_per_pixel == 32 && image->byte_order == LSBFirst && image->red_mask == 0xFF0000 &&
                    image->green_mask == 0x00FF00 && image->blue_mask == 0x0000FF;
  if (bgrx) {
    // The usual layout, bytes B, G, R, X: copied directly, XGetPixel per pixel is slow for a whole screen.
    for (int row = 0; row < h; ++row) {
      // Rows start at multiples of bytes_per_line, which can be larger than w*4.
      const auto* in = reinterpret_cast<const uint8_t*>(image->data + static_cast<ptrdiff_t>(row) * image->bytes_per_line);
      for (int col = 0; col < w; ++col, in += 4, out += 4) {
        // A pixel 0xRRGGBB stored least-significant byte first lies in memory as B, G, R, X, hence
        // the swapped indices.
        out[0] = in[2];
        out[1] = in[1];
        out[2] = in[0];
        out[3] = 255;
      }
    }
  } else {
    const Channel red = channelOf(image->red_mask), green = channelOf(image->green_mask),
                  blue = channelOf(image->blue_mask);
    for (int row = 0; row < h; ++row) {
      for (int col = 0; col < w; ++col, out += 4) {
        const unsigned long value = XGetPixel(image, col, row);
        out[0] = channelValue(value, image->red_mask, red);
        out[1] = channelValue(value, image->green_mask, green);
        out[2] = channelValue(value, image->blue_mask, blue);
        out[3] = 255;
      }
    }
  }
  XDestroyImage(image);
  return result;
}

bool colourNear(const std::array<uint8_t, 4>& pixel, uint32_t rgb, int tolerance) {
  const int want[3] = {static_cast<int>((rgb >> 16) & 0xFF), static_cast<int>((rgb >> 8) & 0xFF),
                       static_cast<int>(rgb & 0xFF)};
  for (int c = 0; c < 3; ++c) {
    // Alpha is not compared; with tolerance 5, pixel (250, 0, 5) matches 0xFF0000 because each
    // difference is at most 5.
    if (std::abs(static_cast<int>(pixel[static_cast<size_t>(c)]) - want[c]) > tolerance) return false;
  }
  return true;
}

std::string describePixel(const std::array<uint8_t, 4>& pixel) {
  return "(" + std::to_string(pixel[0]) + ", " + std::to_string(pixel[1]) + ", " + std::to_string(pixel[2]) + ", " +
         std::to_string(pixel[3]) + ")";
}

}  // namespace testsupport
