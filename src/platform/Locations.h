#pragma once
#include <string>

namespace platform {

// Every fixed absolute location the program names, in one table. With HALOPOINT_ROOT set, each is
// taken below that folder, so tests and staging installs never touch the real system.
enum class Location {
  Application,             // the installed program
  ApplicationBinaries,     // its executables
  ApplicationResources,    // its resources
  ApplicationWebResources, // the web pages
  InstalledManifest,       // the manifest of what is installed
  Updater,                 // the updater's folder
  UpdaterExecutable,       // the updater program
  UpdaterBinaries,
  UpdaterResources,
  UpdateStaging,           // an installation in progress: its journal, staged files and backups
  ClientRegistryShared,    // the machine-wide client registry file
  CompanionApplications,   // where desktop entries of installed applications live
};

// The location as an absolute path, below HALOPOINT_ROOT when that is set.
std::string fixedPath(Location location);

// Below the user's home: the analytics data folder and the per-user client registry file.
std::string analyticsDataDirectory(const std::string& home);
std::string clientRegistryUserFile(const std::string& home);

// HALOPOINT_ROOT applied to any absolute path of the table.
std::string underRoot(const std::string& absolutePath);

}  // namespace platform
