/*
 * Reads facts about the host from system files: os-release values, the kernel release, the
 * kernel's list of input devices, a folder's entries and a desktop entry's keys. The os-release
 * and input device paths are passed through underRoot before use. Each reader gives an empty
 * result or nullopt when its file cannot be opened or read, rather than failing.
 */
#include "platform/HostProbes.h"

#include <dirent.h>
#include <glib.h>
#include <sys/utsname.h>

#include <fstream>
#include <sstream>

#include "platform/Locations.h"

namespace platform::host {
namespace {

constexpr const char* kOsReleasePaths[] = {"/etc/os-release", "/usr/lib/os-release"};
constexpr const char* kInputDevicesPath = "/proc/bus/input/devices";

// Strips spaces, tabs and carriage returns at both ends; an all-blank line gives "".
std::string trim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return {};
  const size_t last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

// os-release values follow shell quoting: "..." with backslash escapes, '...' literally, or bare.
std::string unquoteShellValue(const std::string& raw) {
  // Single quotes are removed with nothing inside interpreted; a lone quote character, shorter
  // than two, is returned as is.
  if (raw.size() >= 2 && raw.front() == '\'' && raw.back() == '\'') return raw.substr(1, raw.size() - 2);
  if (raw.size() >= 2 && raw.front() == '"' && raw.back() == '"') {
    std::string value;
    for (size_t i = 1; i + 1 < raw.size(); ++i) {
      // A backslash takes the next character as it is, so "say \"hi\"" becomes say "hi"; a
      // backslash right before the closing quote fails i + 2 < size and is kept.
      if (raw[i] == '\\' && i + 2 < raw.size()) ++i;
      value += raw[i];
    }
    return value;
  }
  return raw;
}

// "Bus=0003 Vendor=046d Product=c52b Version=0111" into its pairs.
void addPairs(const std::string& text, std::map<std::string, std::string>& into) {
  std::istringstream words(text);
  std::string word;
  while (words >> word) {
    const size_t equals = word.find('=');
    // Words without '=' are skipped; a key repeated on the line keeps its last value.
    if (equals != std::string::npos) into[word.substr(0, equals)] = word.substr(equals + 1);
  }
}

}  // namespace

std::vector<std::string> osReleasePaths() {
  std::vector<std::string> paths;
  for (const char* path : kOsReleasePaths) paths.push_back(underRoot(path));
  return paths;
}

std::optional<std::string> osReleaseValue(const std::string& key) {
  // Files are tried in order, and the first one that opens decides.
  for (const std::string& path : osReleasePaths()) {
    std::ifstream file(path);
    if (!file) continue;
    // The first file that exists is the one the system means, even without the key.
    std::string line;
    while (std::getline(file, line)) {
      line = trim(line);
      if (line.empty() || line[0] == '#') continue;
      const size_t equals = line.find('=');
      // Matches only when the text before '=' is the whole key: "ID" matches neither
      // "VERSION_ID=..." nor "ID_LIKE=...".
      if (equals == std::string::npos || line.compare(0, equals, key) != 0 || equals != key.size()) continue;
      return unquoteShellValue(line.substr(equals + 1));
    }
    return std::nullopt;
  }
  return std::nullopt;
}

std::string kernelRelease() {
  struct utsname names {};
  // A failing uname gives an empty string.
  if (uname(&names) != 0) return {};
  return names.release;
}

std::string inputDevicesPath() { return underRoot(kInputDevicesPath); }

std::vector<std::map<std::string, std::string>> inputDevices(const std::string& path) {
  std::vector<std::map<std::string, std::string>> devices;
  std::ifstream file(path);
  if (!file) return devices;
  std::map<std::string, std::string> device;
  std::string line;
  // Blocks are separated by blank lines; each line is "<letter>: <text>".
  auto finishDevice = [&] {
    // Run on each blank line and once at the end, so the last block counts without a trailing
    // blank line; repeated blank lines add nothing because an empty map is skipped.
    if (!device.empty()) devices.push_back(std::move(device));
    device.clear();
  };
  while (std::getline(file, line)) {
    if (trim(line).empty()) {
      finishDevice();
      continue;
    }
    // Lines not shaped like "<letter>: ..." are ignored.
    if (line.size() < 3 || line[1] != ':') continue;
    const std::string text = trim(line.substr(2));
    switch (line[0]) {
      case 'I':  // Bus, Vendor, Product, Version
        addPairs(text, device);
        break;
      case 'B':  // one capability bitmap: "KEY=70000 0 0 0"
      case 'N':
      case 'P':
      case 'S':
      case 'U':
      case 'H': {
        const size_t equals = text.find('=');
        if (equals == std::string::npos) break;
        std::string value = text.substr(equals + 1);
        // Only the name line is unquoted: N: Name="USB Keyboard" stores Name as USB Keyboard. All
        // lines of a block share one map, so a key seen twice keeps its last value.
        if (line[0] == 'N') value = unquoteShellValue(value);
        device[text.substr(0, equals)] = trim(value);
        break;
      }
      default:
        break;
    }
  }
  finishDevice();
  return devices;
}

std::vector<std::string> directoryEntries(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return names;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    // Names come in readdir's order, unsorted.
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  return names;
}

std::optional<std::string> desktopEntryValue(const std::string& path, const std::string& key) {
  // GDesktopAppInfo would refuse an entry whose program is not on the PATH, and this only wants to
  // know what the entry says.
  GKeyFile* file = g_key_file_new();
  std::optional<std::string> value;
  if (g_key_file_load_from_file(file, path.c_str(), G_KEY_FILE_NONE, nullptr)) {
    // A missing or unreadable file and a missing key all give nullopt; the text is copied into the
    // optional before g_free releases it.
    if (gchar* text = g_key_file_get_string(file, G_KEY_FILE_DESKTOP_GROUP, key.c_str(), nullptr)) {
      value = text;
      g_free(text);
    }
  }
  g_key_file_free(file);
  return value;
}

}  // namespace platform::host
