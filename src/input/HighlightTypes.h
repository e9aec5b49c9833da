#pragma once
// The gesture machine's vocabulary that others record or act on: which effect is shown, and why one
// was stopped. The analytics records and the coordinator's callers use these very values.

#include <cstdint>

// The effect that the gesture state machine considers shown.
enum HighlightEffect : int32_t {
  HighlightEffectNone = 0,
  HighlightEffectVignette = 1,
  HighlightEffectCircle = 2,
  HighlightEffectMagnifier = 3,
};

// Why an effect was stopped.
enum HighlightStopReason : int8_t {
  HighlightStopReasonButton = 0,  // the middle button, or internally to restart an effect
  HighlightStopReasonEscape = 1,
  HighlightStopReasonScreenChange = 2,  // the screens changed and took the effect away
};
