#pragma once
// The circle's proportions, in one place: the size rules the coordinator applies against the screen
// that holds the highlight, and the target, line and square sizes of the GL part. Tuning the circle's
// look means changing these together, so they are kept side by side.

namespace circle {

// Sizes in points as percentages of the smaller side of the screen that holds the highlight.
inline constexpr double kSizePercentOfSmallerSide = 3.9;
// The dot that marks the centre when the cursor is hidden.
inline constexpr double kDotPercentOfSmallerSide = 2.0;
// The target is filled while this fraction of the smaller side is larger than the circle size.
inline constexpr double kFillFractionOfSmallerSide = 0.04;

// Target sizes by ring size (percent of the view height): below the first threshold the target is as
// large as the ring, up to the second there is none, from there on a dot of kTargetDotRadius quad units
// when the creation asked for one.
inline constexpr float kTargetFullBelow = 4.0F;
inline constexpr float kTargetNoneBelow = 10.0F;
inline constexpr float kTargetDotRadius = 5.0F;

// Line widths in units of n (twice the smaller screen side in points), turned into quad units.
inline constexpr float kRingWidth = 15.0F;
inline constexpr float kOutlineTargetWidth = 30.0F;

// The drawn square's half side per size unit, in quad units: a hundred times the ring radius, so the
// ring is never cut.
inline constexpr float kSquareHalfSidePerSize = 200.0F;

}  // namespace circle
