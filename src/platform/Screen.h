#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Types.h"

namespace platform {

// One monitor as the highlight sees it.
struct Screen {
  CGRect frame;             // desktop coordinates
  uint32_t displayId = 0;   // stable for the monitor while it is connected
  double scale = 1.0;       // backing scale factor: device pixels per point
  bool builtin = false;     // a laptop panel
  std::string name;         // the monitor's name, for logs
  double refreshRate = 0;   // frames per second of its display mode; 0 when the system does not say
};

}  // namespace platform

// A snapshot of the screens, primary first. An empty pointer stands for a screen that has gone and
// counts as the zero rectangle.
using ScreenList = std::vector<std::shared_ptr<const platform::Screen>>;

namespace platform {

// A laptop panel's output, by the names drivers give them (eDP-1, LVDS1, DSI-1).
bool isBuiltinOutputName(std::string_view name);
// The same monitors in the same order with the same properties: no change to announce.
bool sameScreens(const ScreenList& a, const ScreenList& b);

}  // namespace platform
