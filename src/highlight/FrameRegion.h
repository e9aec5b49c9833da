#pragma once
// The part of an effect window whose picture a move changes: the boxes of the disc where it was drawn
// and where it is now, in the window's pixels (origin bottom left, as GL counts them), clipped to the
// window. Every effect draws the same picture outside its disc wherever the disc is (the veil, or
// nothing), so only these boxes need drawing again and presenting.

#include <algorithm>
#include <cmath>

#include "highlight/gl/QuadSpace.h"
#include "platform/Types.h"

namespace frame_region {

// Pixels added on every side: the disc's edge is hard, but a fragment whose centre lies on the boundary
// of the box must still be inside it, whatever the rounding of the quad's coordinates did.
inline constexpr int kMarginPixels = 2;

// A rectangle of whole pixels, half open: [x0, x1) x [y0, y1). Empty when it has no pixel.
struct PixelBox {
  int x0 = 0;
  int y0 = 0;
  int x1 = 0;
  int y1 = 0;
  bool empty() const { return x1 <= x0 || y1 <= y0; }
  int width() const { return x1 - x0; }
  int height() const { return y1 - y0; }
  friend bool operator==(const PixelBox&, const PixelBox&) = default;
};

// The whole window.
inline PixelBox whole(CGSize window) {
  return {0, 0, static_cast<int>(std::lround(window.width)), static_cast<int>(std::lround(window.height))};
}

inline PixelBox clip(PixelBox box, CGSize window) {
  const PixelBox w = whole(window);
  box.x0 = std::clamp(box.x0, w.x0, w.x1);
  box.x1 = std::clamp(box.x1, w.x0, w.x1);
  box.y0 = std::clamp(box.y0, w.y0, w.y1);
  box.y1 = std::clamp(box.y1, w.y0, w.y1);
  return box.empty() ? PixelBox{} : box;
}

// The box of a disc of `sizePercent` (the effects' size: a diameter in percent of the window height)
// around the window point `center`, clipped to the window; empty for size 0 or a disc wholly outside.
inline PixelBox discBox(CGPoint center, double sizePercent, CGSize window) {
  if (!(sizePercent > 0) || !(window.width > 0) || !(window.height > 0)) return {};
  const double r = quad::pixelRadiusForPercent(window.height, sizePercent);
  const PixelBox box{static_cast<int>(std::floor(center.x - r)) - kMarginPixels,
                     static_cast<int>(std::floor(center.y - r)) - kMarginPixels,
                     static_cast<int>(std::ceil(center.x + r)) + kMarginPixels,
                     static_cast<int>(std::ceil(center.y + r)) + kMarginPixels};
  return clip(box, window);
}

// The smallest box holding both; an empty one does not count.
inline PixelBox unite(const PixelBox& a, const PixelBox& b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  return {std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
}

}  // namespace frame_region
