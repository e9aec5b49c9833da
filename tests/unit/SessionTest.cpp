// How the session and the compositor are told from the environment, and the binding each one gets.
#include "shell/Session.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include <nlohmann/json.hpp>

namespace {

// Stands in for getenv over a fixed map: a name absent from the map yields nullptr, as an unset
// variable would. The map is captured by value, so the returned function stays usable after its
// argument is gone.
session::Environment environment(const std::map<std::string, std::string>& values) {
  return [values](const char* name) -> const char* {
    const auto it = values.find(name);
    return it == values.end() ? nullptr : it->second.c_str();
  };
}

// Each row is an environment and the desktop name and binding line the Wayland trigger must report
// for it.
TEST(SessionTest, TheCompositorIsToldFromItsSocketsAndTheDesktopList) {
  struct Row {
    std::map<std::string, std::string> env;
    std::string desktop;
    std::string line;
  };
  // A compositor's own socket variable is enough without XDG_CURRENT_DESKTOP; GNOME gets its name
  // but an empty line, and an unmatched or empty environment gets no name but the bare command.
  const Row rows[] = {
      {{{"SWAYSOCK", "/run/user/1000/sway-ipc.1000.1.sock"}}, "sway", "bindsym --whole-window button2 exec halopoint --toggle"},
      {{{"XDG_CURRENT_DESKTOP", "sway"}}, "sway", "bindsym --whole-window button2 exec halopoint --toggle"},
      {{{"HYPRLAND_INSTANCE_SIGNATURE", "abc"}}, "Hyprland", "bind = , mouse:274, exec, halopoint --toggle"},
      {{{"XDG_CURRENT_DESKTOP", "KDE"}}, "KDE Plasma", "halopoint --toggle"},
      {{{"KDE_SESSION_VERSION", "6"}}, "KDE Plasma", "halopoint --toggle"},
      // A list, in any case; an entry that only starts like one is not it.
      {{{"XDG_CURRENT_DESKTOP", "ubuntu:gnome"}}, "GNOME", ""},
      {{{"XDG_CURRENT_DESKTOP", "GNOME-Flashback:Unity"}}, "", "halopoint --toggle"},
      {{}, "", "halopoint --toggle"},
  };
  for (const Row& row : rows) {
    const session::Trigger trigger = session::waylandTrigger(environment(row.env));
    // The environment is printed with each failure so the rows can be told apart.
    EXPECT_EQ(trigger.desktop, row.desktop) << testing::PrintToString(row.env);
    EXPECT_EQ(trigger.line, row.line) << testing::PrintToString(row.env);
  }
}

TEST(SessionTest, TheDescriptionOffersABindingOnlyWhereTheVeilCanBeShown) {
  const auto sway = environment({{"WAYLAND_DISPLAY", "wayland-1"}, {"SWAYSOCK", "/run/sway.sock"}});
  // describe yields JSON text; parsing it checks the fields and that it is valid JSON.
  nlohmann::json ready = nlohmann::json::parse(session::describe(sway, true));
  EXPECT_EQ(ready["session"], "wayland");
  EXPECT_EQ(ready["desktop"], "sway");
  EXPECT_EQ(ready["canShow"], true);
  EXPECT_EQ(ready["binding"], "bindsym --whole-window button2 exec halopoint --toggle");
  EXPECT_NE(ready["where"].get<std::string>().find("sway/config"), std::string::npos);

  // With the second argument false the same sway session is described without a binding or a place
  // to put it.
  nlohmann::json refused = nlohmann::json::parse(session::describe(sway, false));
  EXPECT_EQ(refused["binding"], "");
  EXPECT_EQ(refused["where"], "");

  // The session's own word wins over the sockets; X11 has no binding to show.
  nlohmann::json x11 = nlohmann::json::parse(
      session::describe(environment({{"XDG_SESSION_TYPE", "x11"}, {"WAYLAND_DISPLAY", "wayland-0"}}), true));
  EXPECT_EQ(x11["session"], "x11");
  EXPECT_EQ(x11["binding"], "");
  // With no session type or Wayland socket, DISPLAY alone means x11, and an empty environment
  // gives "unknown".
  EXPECT_EQ(session::sessionType(environment({{"DISPLAY", ":0"}})), "x11");
  EXPECT_EQ(session::sessionType(environment({})), "unknown");
}

}  // namespace
