#include "support/Screenshot.h"

#include <X11/Xutil.h>

#include <algorithm>
#include <cstdio>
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
  if (mask == 0) return channel;
  while (!((mask >> channel.shift) & 1UL)) ++channel.shift;
  channel.max = mask >> channel.shift;
  return channel;
}

uint8_t channelValue(unsigned long pixel, unsigned long mask, const Channel& channel) {
  if (channel.max == 0) return 0;
  return static_cast<uint8_t>((((pixel & mask) >> channel.shift) * 255 + channel.max / 2) / channel.max);
}

uint32_t crc32(const uint8_t* data, size_t size, uint32_t crc = 0) {
  static const auto table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320U ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  crc = ~crc;
  for (size_t i = 0; i < size; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

void putBigEndian32(std::vector<uint8_t>& out, uint32_t value) {
  out.push_back(static_cast<uint8_t>(value >> 24));
  out.push_back(static_cast<uint8_t>(value >> 16));
  out.push_back(static_cast<uint8_t>(value >> 8));
  out.push_back(static_cast<uint8_t>(value));
}

void putChunk(std::vector<uint8_t>& out, const char type[4], const std::vector<uint8_t>& data) {
  putBigEndian32(out, static_cast<uint32_t>(data.size()));
  const size_t typeAt = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  // The CRC covers the type and the data, not the length.
  putBigEndian32(out, crc32(out.data() + typeAt, out.size() - typeAt));
}

// A zlib stream of stored (uncompressed) deflate blocks.
std::vector<uint8_t> zlibStored(const std::vector<uint8_t>& data) {
  std::vector<uint8_t> out = {0x78, 0x01};  // deflate, 32 KiB window, no dictionary; header % 31 == 0
  constexpr size_t kMaxBlock = 65535;
  size_t at = 0;
  do {
    const size_t size = std::min(kMaxBlock, data.size() - at);
    const bool last = at + size == data.size();
    out.push_back(last ? 1 : 0);  // BFINAL, BTYPE 00; the rest of the byte pads to the boundary
    out.push_back(static_cast<uint8_t>(size));
    out.push_back(static_cast<uint8_t>(size >> 8));
    out.push_back(static_cast<uint8_t>(~size));
    out.push_back(static_cast<uint8_t>(~size >> 8));
    out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(at),
               data.begin() + static_cast<std::ptrdiff_t>(at + size));
    at += size;
  } while (at < data.size());
  uint32_t a = 1, b = 0;
  for (uint8_t byte : data) {
    a = (a + byte) % 65521;
    b = (b + a) % 65521;
  }
  putBigEndian32(out, (b << 16) | a);
  return out;
}

}  // namespace

std::array<uint8_t, 4> Image::pixel(int x, int y) const {
  if (x < 0 || y < 0 || x >= width || y >= height) {
    throw std::out_of_range("Image::pixel(" + std::to_string(x) + ", " + std::to_string(y) + ") outside " +
                            std::to_string(width) + "x" + std::to_string(height));
  }
  const size_t at = (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 4;
  return {rgba[at], rgba[at + 1], rgba[at + 2], rgba[at + 3]};
}

bool Image::savePng(const std::string& path) const {
  if (width <= 0 || height <= 0 || rgba.size() != static_cast<size_t>(width) * static_cast<size_t>(height) * 4) {
    return false;
  }
  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<uint8_t> header;
  putBigEndian32(header, static_cast<uint32_t>(width));
  putBigEndian32(header, static_cast<uint32_t>(height));
  header.insert(header.end(), {8, 6, 0, 0, 0});  // 8 bits a channel, RGBA, deflate, no filter, no interlace
  putChunk(png, "IHDR", header);

  const size_t rowBytes = static_cast<size_t>(width) * 4;
  std::vector<uint8_t> scanlines;
  scanlines.reserve((rowBytes + 1) * static_cast<size_t>(height));
  for (int y = 0; y < height; ++y) {
    scanlines.push_back(0);  // filter type None
    const auto row = rgba.begin() + static_cast<std::ptrdiff_t>(static_cast<size_t>(y) * rowBytes);
    scanlines.insert(scanlines.end(), row, row + static_cast<std::ptrdiff_t>(rowBytes));
  }
  putChunk(png, "IDAT", zlibStored(scanlines));
  putChunk(png, "IEND", {});

  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "wb"), &std::fclose);
  if (!file) return false;
  if (std::fwrite(png.data(), 1, png.size(), file.get()) != png.size()) return false;
  return std::fclose(file.release()) == 0;
}

Image captureScreen(Display* dpy, int x, int y, int w, int h) {
  // An area reaching outside the screen is a BadMatch, which would otherwise end the process.
  XErrorTrap trap(dpy);
  XImage* image = XGetImage(dpy, XDefaultRootWindow(dpy), x, y, static_cast<unsigned>(w), static_cast<unsigned>(h),
                            AllPlanes, ZPixmap);
  if (!image) {
    trap.sync();
    throw std::runtime_error("captureScreen: XGetImage failed for " + std::to_string(w) + "x" + std::to_string(h) +
                             "+" + std::to_string(x) + "+" + std::to_string(y) + ": " + trap.describe());
  }
  Image result;
  result.width = w;
  result.height = h;
  result.rgba.resize(static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
  uint8_t* out = result.rgba.data();
  const bool bgrx = image->bits_per_pixel == 32 && image->byte_order == LSBFirst && image->red_mask == 0xFF0000 &&
                    image->green_mask == 0x00FF00 && image->blue_mask == 0x0000FF;
  if (bgrx) {
    // The usual layout, bytes B, G, R, X: copied directly, XGetPixel per pixel is slow for a whole screen.
    for (int row = 0; row < h; ++row) {
      const auto* in = reinterpret_cast<const uint8_t*>(image->data + static_cast<ptrdiff_t>(row) * image->bytes_per_line);
      for (int col = 0; col < w; ++col, in += 4, out += 4) {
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
    if (std::abs(static_cast<int>(pixel[static_cast<size_t>(c)]) - want[c]) > tolerance) return false;
  }
  return true;
}

std::string describePixel(const std::array<uint8_t, 4>& pixel) {
  return "(" + std::to_string(pixel[0]) + ", " + std::to_string(pixel[1]) + ", " + std::to_string(pixel[2]) + ", " +
         std::to_string(pixel[3]) + ")";
}

}  // namespace testsupport
