#pragma once
// Geometry helpers of the highlight: which screen holds a point, where a point that has left every
// screen is brought back to, desktop-to-window conversion, and the single-precision records the GL
// views draw with. Everything is in desktop coordinates (origin at the bottom left of the primary
// screen, y upwards) unless it is a PFPoint or PFRect.

#include <cstdint>

#include "platform/Screen.h"
#include "platform/Types.h"

namespace platform {
class Window;
}  // namespace platform

// The GL views hand their parameters to shaders as 32-bit floats; the callers narrow their doubles
// before packing them.
struct PFPoint {
  float x = 0;
  float y = 0;
  friend bool operator==(const PFPoint&, const PFPoint&) = default;
};

struct PFRect {
  float x = 0;
  float y = 0;
  float width = 0;
  float height = 0;
  friend bool operator==(const PFRect&, const PFRect&) = default;
};

// Index of the first screen whose frame holds the point, or -1. Frames are half-open: a point on a
// frame's right or top edge belongs to the neighbour, not to that frame. An empty entry holds nothing.
int64_t screenContainingPoint(CGPoint point, const ScreenList& screens);

// The nearest point on the edges of all screens, so that the highlight never leaves the desktop. The
// edges run along the last column and row that still count as inside, so the answer is always held
// by a screen. Ties go to the earlier screen; an empty list gives (0, 0).
CGPoint findPointOnTheEdgeOfScreen(CGPoint point, const ScreenList& screens);

// The point of a vertical or horizontal segment nearest to `point`. Throws std::invalid_argument
// ("unexpected input") for a segment that is neither, within 0.0001.
CGPoint nearestPointToVHSegment(CGPoint point, CGPoint a, CGPoint b);

double distanceSquared(CGPoint a, CGPoint b);
double distance(CGPoint a, CGPoint b);
CGPoint middle(CGPoint a, CGPoint b);

// `p` mirrored through `c`.
CGPoint reflectPointRelativelyTo(CGPoint p, CGPoint c);

// A desktop point in the window's own coordinates; (0, 0) when there is no window.
CGPoint convertPointFromDesktop(const platform::Window* window, CGPoint point);

PFPoint PFMakePoint(float x, float y);
PFRect PFMakeRect(float x, float y, float width, float height);

// Equal within 0.0001.
bool isEqual(double a, double b);

// The vertical case of nearestPointToVHSegment with no check that the segment is vertical; the
// horizontal case is the same question asked of the transposed points.
CGPoint partialNearestPointToSegment(CGPoint point, CGPoint a, CGPoint b);

CGPoint transposePoint(CGPoint point);
double sqr(double value);

// Equal within a whole point: window frames that differ by less are the same frame on screen.
bool AreEqualWithTolerance(double a, double b);

// True when every edge of the two rectangles lies within a point of its counterpart.
bool PFSimilarRects(CGRect a, CGRect b);
