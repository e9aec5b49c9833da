#pragma once
// What kind of desktop session runs, and how its user starts the veil where the program cannot see the
// middle button itself (Wayland): the binding line for the compositor in use, for the permission window.

#include <functional>
#include <string>

namespace session {

// Reads an environment variable; null or empty when unset.
using Environment = std::function<const char*(const char* name)>;
Environment processEnvironment();

// "x11", "wayland", or the session type the system names; "unknown" without any.
std::string sessionType(const Environment& env);

struct Trigger {
  std::string desktop;  // the compositor or desktop as users know it: "sway", "Hyprland", ...; empty if unknown
  std::string line;     // what to add; empty where nothing can start the veil
  std::string where;    // where to add it
};

// The middle-click binding for the running Wayland compositor.
Trigger waylandTrigger(const Environment& env);

// One JSON object for the permission page: {"session", "desktop", "canShow", "binding", "where"}.
std::string describe(const Environment& env, bool canShow);

}  // namespace session
