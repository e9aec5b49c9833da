/*
 * Computes the XDG base folders on each call from the environment, with the home folder as the
 * fallback base and the password database as the fallback for HOME.
 */
#include "platform/Folders.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

namespace platform {
namespace {

// A relative XDG value would name a different folder in every working folder: the rules say to
// ignore it.
std::string absoluteVariable(const char* name) {
  const char* value = std::getenv(name);
  // Unset, empty and relative values all give the empty string, which the callers here treat as
  // unset.
  return value != nullptr && value[0] == '/' ? value : std::string();
}

std::string belowHome(const char* below) {
  const std::string home = homeFolder();
  // Without a home no fallback is made up: "/.config" alone is never returned.
  return home.empty() ? home : home + below;
}

}  // namespace

std::string homeFolder() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  struct passwd entry {};
  struct passwd* found = nullptr;
  // Room for the entry's strings; if getpwuid_r fails, for a buffer too small or any other reason,
  // the result is empty.
  std::string buffer(16384, '\0');
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr) {
    return found->pw_dir;
  }
  return {};
}

std::string configHome() {
  const std::string config = absoluteVariable("XDG_CONFIG_HOME");
  return !config.empty() ? config : belowHome("/.config");
}

std::string dataHome() {
  const std::string data = absoluteVariable("XDG_DATA_HOME");
  return !data.empty() ? data : belowHome("/.local/share");
}

std::vector<std::string> dataDirs() {
  const char* variable = std::getenv("XDG_DATA_DIRS");
  const std::string dirs = variable != nullptr && *variable != '\0' ? variable : "/usr/local/share:/usr/share";
  std::vector<std::string> folders;
  size_t start = 0;
  // The `<=` lets the text after the last colon be read: "/a::b:/c" gives "/a" and "/c", skipping
  // the empty entry and the relative "b".
  while (start <= dirs.size()) {
    const size_t end = std::min(dirs.find(':', start), dirs.size());
    if (end > start && dirs[start] == '/') folders.push_back(dirs.substr(start, end - start));
    start = end + 1;
  }
  return folders;
}

std::string runtimeDir() { return absoluteVariable("XDG_RUNTIME_DIR"); }

}  // namespace platform
