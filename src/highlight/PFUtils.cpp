#include "highlight/PFUtils.h"

#include <cmath>
#include <cstddef>
#include <limits>
#include <stdexcept>

#include "platform/Window.h"

namespace {

// Segment ends closer than this along an axis count as lying on a line parallel to it.
constexpr double kAxisTolerance = 0.0001;

// A screen that has gone away stays in the list as an empty pointer; it behaves as the zero rectangle.
CGRect frameOf(const ScreenList& screens, std::size_t index) {
  const auto& screen = screens[index];
  return screen ? screen->frame : CGRect{};
}

// Half-open, so that side-by-side screens never both claim their shared edge.
bool pointInRect(CGPoint p, CGRect r) {
  return p.x >= r.origin.x && p.x < r.origin.x + r.size.width && p.y >= r.origin.y &&
         p.y < r.origin.y + r.size.height;
}

}  // namespace

int64_t screenContainingPoint(CGPoint point, const ScreenList& screens) {
  for (std::size_t i = 0; i < screens.size(); ++i) {
    if (pointInRect(point, frameOf(screens, i))) {
      return static_cast<int64_t>(i);
    }
  }
  return -1;
}

CGPoint findPointOnTheEdgeOfScreen(CGPoint point, const ScreenList& screens) {
  CGPoint best{0, 0};
  // Larger than any real distance on a desktop, and what an empty list falls through with.
  double bestDistance = static_cast<double>(std::numeric_limits<float>::max());

  for (std::size_t i = 0; i < screens.size(); ++i) {
    const CGRect frame = frameOf(screens, i);
    // The last column and row inside the half-open frame: a point moved onto them is held by the
    // screen again.
    const double left = frame.origin.x;
    const double bottom = frame.origin.y;
    const double right = frame.origin.x + frame.size.width - 1;
    const double top = frame.origin.y + frame.size.height - 1;

    const CGPoint edges[4][2] = {
        {{left, bottom}, {right, bottom}},
        {{right, bottom}, {right, top}},
        {{left, top}, {right, top}},
        {{left, top}, {left, bottom}},
    };
    for (const auto& edge : edges) {
      const CGPoint candidate = nearestPointToVHSegment(point, edge[0], edge[1]);
      const double d = distanceSquared(candidate, point);
      // Strictly less: on a tie the earlier edge, and the earlier screen, keep the point.
      if (d < bestDistance) {
        best = candidate;
        bestDistance = d;
      }
    }
  }
  return best;
}

CGPoint nearestPointToVHSegment(CGPoint point, CGPoint a, CGPoint b) {
  if (std::fabs(a.x - b.x) < kAxisTolerance) {
    return partialNearestPointToSegment(point, a, b);
  }
  if (std::fabs(a.y - b.y) < kAxisTolerance) {
    return transposePoint(
        partialNearestPointToSegment(transposePoint(point), transposePoint(a), transposePoint(b)));
  }
  throw std::invalid_argument("unexpected input");
}

double distanceSquared(CGPoint a, CGPoint b) { return sqr(a.x - b.x) + sqr(a.y - b.y); }

double distance(CGPoint a, CGPoint b) { return std::sqrt(distanceSquared(a, b)); }

CGPoint middle(CGPoint a, CGPoint b) { return {(a.x + b.x) * 0.5, (a.y + b.y) * 0.5}; }

CGPoint reflectPointRelativelyTo(CGPoint p, CGPoint c) {
  return {c.x - (p.x - c.x), c.y - (p.y - c.y)};
}

CGPoint convertPointFromDesktop(const platform::Window* window, CGPoint point) {
  if (window == nullptr) {
    return {0, 0};
  }
  // Converted as a rectangle because windows convert rectangles; its size plays no part in the origin.
  return window->convertRectFromScreen(CGRectMake(point.x, point.y, 100, 100)).origin;
}

PFPoint PFMakePoint(float x, float y) { return {x, y}; }

PFRect PFMakeRect(float x, float y, float width, float height) { return {x, y, width, height}; }

bool isEqual(double a, double b) { return std::fabs(a - b) < 0.0001; }

CGPoint partialNearestPointToSegment(CGPoint point, CGPoint a, CGPoint b) {
  const CGPoint lo = a.y > b.y ? b : a;
  const CGPoint hi = a.y > b.y ? a : b;
  if (lo.y > point.y) {
    return lo;
  }
  if (point.y > hi.y) {
    return hi;
  }
  return {lo.x, point.y};
}

CGPoint transposePoint(CGPoint point) { return {point.y, point.x}; }

double sqr(double value) { return value * value; }

bool AreEqualWithTolerance(double a, double b) { return std::fabs(a - b) < 1.0; }

bool PFSimilarRects(CGRect a, CGRect b) {
  return AreEqualWithTolerance(a.origin.x, b.origin.x) &&
         AreEqualWithTolerance(a.origin.x + a.size.width, b.origin.x + b.size.width) &&
         AreEqualWithTolerance(a.origin.y, b.origin.y) &&
         AreEqualWithTolerance(a.origin.y + a.size.height, b.origin.y + b.size.height);
}
