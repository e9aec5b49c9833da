#pragma once
#include <cstdint>
#include <functional>

#include "platform/Screen.h"

namespace platform {

// The monitors of the desktop and the pointer, in desktop coordinates.
class Screens {
 public:
  virtual ~Screens() = default;

  // The current monitors, primary first. Never holds empty pointers.
  virtual ScreenList screens() = 0;
  // Reads the monitors again from the system. Changes that the system does not announce (a monitor
  // added without a mode change) are seen after this; observers hear of a change when there was one.
  virtual void refresh() = 0;

  virtual CGPoint pointerLocation() = 0;

  using ObserverId = uint64_t;
  // Called on the main thread after the list of monitors changed.
  virtual ObserverId addChangeObserver(std::function<void()> observer) = 0;
  virtual void removeChangeObserver(ObserverId id) = 0;
};

}  // namespace platform
