#include "platform/Locations.h"

#include <cstdlib>

namespace platform {
namespace {

struct Entry {
  Location location;
  const char* path;
};

// The one table of fixed locations.
constexpr Entry kLocations[] = {
    {Location::Application, "/opt/halopoint"},
    {Location::ApplicationBinaries, "/opt/halopoint/bin/"},
    {Location::ApplicationResources, "/opt/halopoint/share/"},
    {Location::ApplicationWebResources, "/opt/halopoint/share/app/"},
    {Location::InstalledManifest, "/opt/halopoint/share/manifest.mac"},
    {Location::Updater, "/opt/halopoint/updater/"},
    {Location::UpdaterExecutable, "/opt/halopoint/updater/bin/halopoint-updater"},
    {Location::UpdaterBinaries, "/opt/halopoint/updater/bin/"},
    {Location::UpdaterResources, "/opt/halopoint/updater/share/"},
    {Location::UpdateStaging, "/opt/halopoint/.halopoint-update"},
    {Location::ClientRegistryShared, "/var/lib/quilshrd"},
    {Location::CompanionApplications, "/usr/share/applications"},
};

constexpr const char* kAnalyticsDataBelowHome = "//.local/share/Halopoint/";
constexpr const char* kClientRegistryBelowHome = "/.local/share/Quillon/qmclient";

}  // namespace

std::string underRoot(const std::string& absolutePath) {
  const char* root = std::getenv("HALOPOINT_ROOT");
  if (root == nullptr || *root == '\0') return absolutePath;
  std::string base(root);
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  return base + absolutePath;
}

std::string fixedPath(Location location) {
  for (const Entry& entry : kLocations) {
    if (entry.location == location) return underRoot(entry.path);
  }
  return {};
}

// The home folder is the user's own, so HALOPOINT_ROOT does not apply: tests point HOME elsewhere.
std::string analyticsDataDirectory(const std::string& home) { return home + kAnalyticsDataBelowHome; }
std::string clientRegistryUserFile(const std::string& home) { return home + kClientRegistryBelowHome; }

}  // namespace platform
