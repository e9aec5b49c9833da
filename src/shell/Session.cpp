/*
 * Determines the session type from environment variables and, on Wayland, which compositor is
 * running. From that it picks the command line the user adds to start the effect, and describe
 * packs the result into JSON for the permission page. Every lookup goes through an injected
 * Environment, so tests can supply their own variables.
 */
#include "shell/Session.h"

#include <cctype>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

namespace session {

namespace {

const char* set(const Environment& env, const char* name) {
  const char* value = env(name);
  // Empty counts as unset, so DISPLAY="" is treated as having no X display.
  return value != nullptr && *value != '\0' ? value : nullptr;
}

// XDG_CURRENT_DESKTOP is a colon-separated list ("KDE", "sway", "ubuntu:GNOME").
bool desktopIs(const Environment& env, std::string_view name) {
  const char* list = set(env, "XDG_CURRENT_DESKTOP");
  if (list == nullptr) return false;
  std::string_view rest(list);
  // The list is checked item by item, ignoring case: for "ubuntu:GNOME" and the name "gnome",
  // "ubuntu" fails on length and "GNOME" matches. An empty item, as in "a::b", never matches a
  // non-empty name.
  while (!rest.empty()) {
    const size_t colon = rest.find(':');
    const std::string_view item = rest.substr(0, colon);
    if (item.size() == name.size()) {
      bool same = true;
      for (size_t i = 0; i < item.size() && same; ++i) {
        same = std::tolower(static_cast<unsigned char>(item[i])) == std::tolower(static_cast<unsigned char>(name[i]));
      }
      if (same) return true;
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return false;
}

}  // namespace

Environment processEnvironment() {
  return [](const char* name) -> const char* { return std::getenv(name); };
}

std::string sessionType(const Environment& env) {
  // A set XDG_SESSION_TYPE is returned as it is, even a value such as "tty". Only without it do
  // WAYLAND_DISPLAY and then DISPLAY decide.
  if (const char* type = set(env, "XDG_SESSION_TYPE")) return type;
  if (set(env, "WAYLAND_DISPLAY") != nullptr) return "wayland";
  return set(env, "DISPLAY") != nullptr ? "x11" : "unknown";
}

Trigger waylandTrigger(const Environment& env) {
  // The first match wins, in the order sway, Hyprland, KDE, GNOME, so
  // XDG_CURRENT_DESKTOP="KDE:GNOME" yields KDE Plasma. Compositor-specific variables count even
  // when the desktop list is missing.
  if (set(env, "SWAYSOCK") != nullptr || desktopIs(env, "sway")) {
    // --whole-window: also over windows' contents, where the click would otherwise go to the window.
    return {"sway", "bindsym --whole-window button2 exec halopoint --toggle",
            "~/.config/sway/config, then reload sway (Super+Shift+C)"};
  }
  if (set(env, "HYPRLAND_INSTANCE_SIGNATURE") != nullptr || desktopIs(env, "Hyprland")) {
    return {"Hyprland", "bind = , mouse:274, exec, halopoint --toggle", "~/.config/hypr/hyprland.conf"};
  }
  if (set(env, "KDE_SESSION_VERSION") != nullptr || desktopIs(env, "KDE")) {
    // Plasma binds commands to keys, not to the middle button.
    return {"KDE Plasma", "halopoint --toggle",
            "System Settings > Keyboard > Shortcuts > Add New > Command or Script, with a key of your choice"};
  }
  // GNOME gets an empty line and an empty place to put it, which the Trigger type uses to mean
  // that nothing can start the effect there.
  if (desktopIs(env, "GNOME")) return {"GNOME", "", ""};
  // An unrecognised compositor gets an empty desktop name together with the generic command.
  return {"", "halopoint --toggle", "your compositor's key or mouse bindings (the middle button where it can)"};
}

std::string describe(const Environment& env, bool canShow) {
  const std::string type = sessionType(env);
  nlohmann::json answer = {{"session", type}, {"canShow", canShow}, {"desktop", ""}, {"binding", ""}, {"where", ""}};
  if (type == "wayland") {
    const Trigger trigger = waylandTrigger(env);
    answer["desktop"] = trigger.desktop;
    // The binding and where to add it are filled in only when canShow is true; otherwise they stay
    // "" while the desktop name is still reported. Sessions other than Wayland leave all three
    // empty.
    if (canShow) {
      answer["binding"] = trigger.line;
      answer["where"] = trigger.where;
    }
  }
  return answer.dump();
}

}  // namespace session
