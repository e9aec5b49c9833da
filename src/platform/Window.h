#pragma once
#include "platform/Types.h"

namespace platform {

// What every platform window offers the highlight code.
class Window {
 public:
  virtual ~Window() = default;
  // The window's frame in desktop coordinates.
  virtual CGRect frame() const = 0;

  // A desktop rectangle in the window's own coordinates (origin at its bottom left).
  CGRect convertRectFromScreen(CGRect rect) const {
    const CGRect f = frame();
    return {{rect.origin.x - f.origin.x, rect.origin.y - f.origin.y}, rect.size};
  }
};

}  // namespace platform
