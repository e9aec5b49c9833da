#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "support/TestDisplay.h"

namespace testsupport {

struct Image {
  int width = 0, height = 0;
  std::vector<uint8_t> rgba;  // rows top-first, 4 bytes a pixel

  // (x, y) from the top-left corner.
  std::array<uint8_t, 4> pixel(int x, int y) const;
  // Writes a PNG with cairo: RGBA, or RGB when every pixel is opaque. Cairo keeps colours premultiplied
  // by alpha, so where alpha is below 255 a colour may come back one step off. False on I/O errors.
  bool savePng(const std::string& path) const;
};

// The screen as the user sees it: XGetImage of the root window, so with a compositor running it holds the
// composited result (translucent windows blended). Alpha is 255 everywhere.
Image captureScreen(Display* dpy, int x, int y, int w, int h);

// True when every channel of `pixel` is within `tolerance` of 0xRRGGBB (alpha is not compared).
bool colourNear(const std::array<uint8_t, 4>& pixel, uint32_t rgb, int tolerance = 2);

// "(r, g, b, a)" for assertion messages.
std::string describePixel(const std::array<uint8_t, 4>& pixel);

}  // namespace testsupport
