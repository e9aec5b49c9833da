/*
 * Recognises laptop panels by output name, and compares two screen snapshots field by field to
 * decide whether a change needs announcing.
 */
#include "platform/Screen.h"

namespace platform {

bool isBuiltinOutputName(std::string_view name) {
  for (std::string_view prefix : {"eDP", "LVDS", "DSI"}) {
    // substr clamps to the name's length, so "eD" stays unequal to "eDP" while "eDP-1" matches.
    if (name.substr(0, prefix.size()) == prefix) return true;
  }
  return false;
}

bool sameScreens(const ScreenList& a, const ScreenList& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // Two empty pointers count as the same gone screen; one empty against a present screen
    // differs.
    if (!a[i] || !b[i]) {
      if (a[i] != b[i]) return false;
      continue;
    }
    const Screen& x = *a[i];
    const Screen& y = *b[i];
    if (x.frame != y.frame || x.displayId != y.displayId || x.scale != y.scale || x.builtin != y.builtin ||
        x.name != y.name || x.refreshRate != y.refreshRate) {
      return false;
    }
  }
  return true;
}

}  // namespace platform
