#pragma once
// Plain reads of the host: the operating system's release, the kernel's input devices, folder
// listings. Paths of the system are taken below HALOPOINT_ROOT when that is set, so
// tests read fixture files instead.

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace platform::host {

// /etc/os-release (or /usr/lib/os-release when that is missing), below HALOPOINT_ROOT.
std::vector<std::string> osReleasePaths();
// The value of `key` in the first os-release file that exists, unquoted; absent when the file or the
// key is missing.
std::optional<std::string> osReleaseValue(const std::string& key);
// The running kernel's release, as uname reports it.
std::string kernelRelease();

// /proc/bus/input/devices, below HALOPOINT_ROOT.
std::string inputDevicesPath();
// One map per device block of the kernel's input device list, in the file's order. Keys are the
// names the file uses: "Bus", "Vendor", "Product", "Version" (hexadecimal text), "Name" (unquoted),
// "Phys", "Sysfs", "Uniq", "Handlers" (space-separated), and the capability bitmaps by name.
// An unreadable file gives no devices.
std::vector<std::map<std::string, std::string>> inputDevices(const std::string& path);

// The names of the entries directly in `folder` in the order the file system gives them, without "."
// and ".."; empty when it cannot be read.
std::vector<std::string> directoryEntries(const std::string& folder);

// The value of `key` in the [Desktop Entry] group of the desktop entry file `path` (no locale
// variants, escapes decoded); absent when the file is missing or no valid key file, or the key is
// missing.
std::optional<std::string> desktopEntryValue(const std::string& path, const std::string& key);

}  // namespace platform::host
