#pragma once
#include "highlight/PFUtils.h"

namespace testsupport {

// The point an effect view passes to its GL part for a pointer at window point (lx, ly) of a w x h
// view, in quad units: 200 units are half the view height, x mirrored.
inline PFPoint quadPoint(double lx, double ly, double w, double h) {
  return PFPoint{static_cast<float>((w / h) * ((w * 0.5 - lx) / (w * 0.5)) * 200),
                 static_cast<float>(((h * 0.5 - ly) / (h * 0.5)) * 200)};
}

}  // namespace testsupport
