#pragma once
// Quad space: the units every effect draws and measures in, and the one place that knows how window
// points, effect sizes, line widths and colours get into it. The quad is the rectangle every effect
// draws; its shaders measure centres and radii in the quad's model units, and the effects' GL parts
// hand them values in the same units. Changing a number here changes every effect alike, which is the
// point: they must agree or the discs, rings and lenses land off the pointer.

#include <algorithm>
#include <cstdint>

#include "highlight/PFUtils.h"
#include "platform/Overlay.h"

namespace quad {

// Half the view height, in quad units.
inline constexpr float kUnitsPerHalfHeight = 200.0F;
// The quad sits as far in front of the eye as it is half high: at a 90 degree vertical field of view
// its edges then lie exactly on the viewport's, so the quad fills the view.
inline constexpr float kSceneDistance = -kUnitsPerHalfHeight;
inline constexpr float kFieldOfView = 90.0F;

// Half the quad's width for a view of this aspect ratio (width / height).
constexpr float halfWidth(float aspect) { return kUnitsPerHalfHeight * aspect; }

// Effect sizes are percentages of the view height, taken as a diameter: the radius in quad units.
constexpr float radiusForPercent(float percent) { return percent / 100.0F * kUnitsPerHalfHeight; }

// The same radius in window pixels, for a view `viewHeight` pixels high.
constexpr double pixelRadiusForPercent(double viewHeight, double percent) { return viewHeight * percent / 200.0; }

// n, the unit line widths are given in: twice the smaller side of the view in points. A view size
// that was measured doubled already (a system with a scaled screen) is not doubled again, so a line
// is as wide on every screen. 0 when the view has no size.
constexpr uint32_t widthUnit(uint32_t viewWidth, uint32_t viewHeight, bool measuredDoubled) {
  const double factor = measuredDoubled ? 1.0 : 2.0;
  return static_cast<uint32_t>(static_cast<double>(std::min(viewWidth, viewHeight)) * factor);
}

// A line width given in units of n, in quad units. n must not be 0.
constexpr float widthToUnits(float width, uint32_t n) { return width / static_cast<float>(n) * kUnitsPerHalfHeight; }

// The point (lx, ly) of a w x h view's window (origin bottom left) as the effects' GL parts take the
// pointer: x mirrored (they put the centre at (-x, y)), both scaled so that the view's half height is
// kUnitsPerHalfHeight. Computed in double and narrowed once, so every view hands the same floats.
inline PFPoint fromWindow(double lx, double ly, double w, double h) {
  const double units = kUnitsPerHalfHeight;
  return {static_cast<float>((w / h) * ((w * 0.5 - lx) / (w * 0.5)) * units),
          static_cast<float>(((h * 0.5 - ly) / (h * 0.5)) * units)};
}

// Colours travel to the GL parts packed 0xRRGGBB, each channel times 255 and truncated (0.9 gives
// 229), and reach the shaders as channel / 255.
inline uint64_t packColor(const platform::Color& color) {
  return static_cast<uint64_t>(color.blue * 255) + (static_cast<uint64_t>(color.green * 255) << 8) +
         (static_cast<uint64_t>(color.red * 255) << 16);
}

struct ShaderRGB {
  float red = 0;
  float green = 0;
  float blue = 0;
};

inline ShaderRGB unpackColor(uint64_t packed) {
  auto channel = [packed](int shift) { return static_cast<float>((packed >> shift) & 0xFF) / 255.0F; };
  return {channel(16), channel(8), channel(0)};
}

}  // namespace quad
