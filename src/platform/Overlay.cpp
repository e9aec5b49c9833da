#include "platform/Overlay.h"

#include <stdexcept>

namespace platform {
namespace {
WindowSystem* gWindowSystem = nullptr;
}

WindowSystem& windowSystem() {
  if (gWindowSystem == nullptr) throw std::logic_error("no platform installed: window system missing");
  return *gWindowSystem;
}

WindowSystem* windowSystemOrNull() { return gWindowSystem; }

void setWindowSystem(WindowSystem* system) { gWindowSystem = system; }

}  // namespace platform
