// What the host probes read about this machine for the analytics host record: os-release, the kernel's
// input device list (the mice), desktop entries (the companion applications), the client registry
// JSON, and the monitor geometry the display server reports. All of it comes from files or a server
// the program does not control.
//
// The first input byte chooses the source, the rest is its content. Files are placed below
// HALOPOINT_ROOT, where the probes look for them.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "FuzzSupport.h"
#include "analytics/MiscUtils.h"
#include "platform/HostProbes.h"
#include "platform/Locations.h"
#include "platform/Screens.h"

namespace {

// The display server's monitor list, as the fuzzer describes it.
class FuzzedScreens final : public platform::Screens {
 public:
  ScreenList list;
  ScreenList screens() override { return list; }
  void refresh() override {}
  CGPoint pointerLocation() override { return {}; }
  ObserverId addChangeObserver(std::function<void()>) override { return 0; }
  void removeChangeObserver(ObserverId) override {}
};

FuzzedScreens* screens = nullptr;

std::string osReleasePath;
std::string inputDevicesPath;
std::string desktopEntryPath;
std::string registryPath;

enum Source : uint8_t { kOsRelease, kInputDevices, kDesktopEntry, kRegistry, kMonitors, kSourceCount };

// A size that an int32 holds must arrive truncated toward zero; the others only must not be undefined
// behaviour, which the sanitizer watches.
bool sizeKept(double size, int32_t points) {
  if (!(size > -2147483649.0 && size < 2147483648.0)) return true;
  return points == static_cast<int32_t>(std::trunc(size));
}

void monitors(const uint8_t* data, size_t size) {
  constexpr size_t kRecord = 4 * sizeof(double) + 1;
  screens->list.clear();
  for (size_t at = 0; at + kRecord <= size && screens->list.size() < 16; at += kRecord) {
    double values[4];
    std::memcpy(values, data + at, sizeof values);
    auto screen = std::make_shared<platform::Screen>();
    screen->frame = CGRect{{values[0], values[1]}, {values[2], values[3]}};
    screen->builtin = (data[at + 32] & 1) != 0;
    screen->displayId = data[at + 32];
    screens->list.push_back(std::move(screen));
  }
  const std::vector<MonitorInfo> found = MiscUtils::getMonitors();
  if (found.size() != screens->list.size()) fuzzsupport::fail("a screen without a monitor entry, or one too many");
  for (size_t i = 0; i < found.size(); ++i) {
    const CGRect& frame = screens->list[i]->frame;
    if (!sizeKept(frame.size.width, found[i].horz) || !sizeKept(frame.size.height, found[i].vert)) {
      fuzzsupport::fail("a monitor's size is not its frame's, truncated");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const std::string root = fuzzsupport::scratch().file("root");
  ::setenv("HALOPOINT_ROOT", root.c_str(), 1);
  screens = new FuzzedScreens;
  platform::Services services;
  services.screens = screens;
  fuzzsupport::installQuietPlatform(services);
  osReleasePath = platform::host::osReleasePaths().front();
  inputDevicesPath = platform::host::inputDevicesPath();
  desktopEntryPath = platform::fixedPath(platform::Location::CompanionApplications) + "/org.example.fuzz.desktop";
  registryPath = fuzzsupport::scratch().file("registry.json");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const auto source = static_cast<Source>(data[0] % kSourceCount);
  ++data;
  --size;
  switch (source) {
    case kOsRelease: {
      fuzzsupport::writeFile(osReleasePath, data, size);
      for (const char* key : {"VERSION_ID", "ID", "NAME", "PRETTY_NAME", ""}) (void)platform::host::osReleaseValue(key);
      if (MiscUtils::getMacOSVersion().empty() && !platform::host::kernelRelease().empty()) {
        fuzzsupport::fail("no system version although the kernel has one");
      }
      break;
    }
    case kInputDevices: {
      fuzzsupport::writeFile(inputDevicesPath, data, size);
      const auto devices = platform::host::inputDevices(inputDevicesPath);
      for (const auto& device : devices) {
        if (device.empty()) fuzzsupport::fail("an empty device block");
        for (const auto& [key, value] : device) (void)MiscUtils::longForString(key, device);
      }
      if (MiscUtils::getInstalledMice().size() > devices.size()) fuzzsupport::fail("more mice than devices");
      break;
    }
    case kDesktopEntry: {
      fuzzsupport::writeFile(desktopEntryPath, data, size);
      for (const char* key : {"Name", "Exec", "Type", ""}) (void)platform::host::desktopEntryValue(desktopEntryPath, key);
      if (MiscUtils::getInstalledApplications().size() > 1) fuzzsupport::fail("one entry counted twice");
      break;
    }
    case kRegistry:
      fuzzsupport::writeFile(registryPath, data, size);
      (void)MiscUtils::getLCIDFromFile(registryPath);
      break;
    case kMonitors:
      monitors(data, size);
      break;
    case kSourceCount:
      break;
  }
  return 0;
}
