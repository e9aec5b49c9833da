#pragma once
// The user's folders, as the XDG base directory rules name them. Every call reads the environment
// afresh: tests point HOME and XDG_* elsewhere for each case, and GLib's g_get_home_dir and
// g_get_user_*_dir keep the answer of their first call for the life of the process. GLib also takes a
// relative XDG_* value and falls back to the cache folder for the runtime folder; here a relative
// value counts as unset, and what stands in for a missing runtime folder is the caller's choice.

#include <string>
#include <vector>

namespace platform {

// $HOME when set, else the home folder of the user in the password database, else empty.
std::string homeFolder();
// $XDG_CONFIG_HOME when absolute, else <home>/.config; empty without a home.
std::string configHome();
// $XDG_DATA_HOME when absolute, else <home>/.local/share; empty without a home.
std::string dataHome();
// The absolute entries of $XDG_DATA_DIRS in their order; /usr/local/share and /usr/share when it is
// unset or empty.
std::vector<std::string> dataDirs();
// $XDG_RUNTIME_DIR when absolute, else empty.
std::string runtimeDir();

}  // namespace platform
