/*
 * Finds the program's files from the running executable's own folder: /proc/self/exe gives that
 * folder, ../share beside it holds the resources, and pathForResource checks that a regular file
 * is there.
 */
#include "platform/Bundle.h"

#include <unistd.h>

#include <filesystem>
#include <system_error>

namespace platform {

std::string executableDirectory() {
  std::error_code error;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
  // If the link cannot be read, "." stands in, so resources are then looked for relative to the
  // working folder.
  if (error) return ".";
  return exe.parent_path().string();
}

std::string resourceDirectory() {
  const std::filesystem::path share = std::filesystem::path(executableDirectory()) / ".." / "share";
  std::error_code error;
  const std::filesystem::path canonical = std::filesystem::weakly_canonical(share, error);
  // weakly_canonical removes the "..", e.g. /x/bin/../share becomes /x/share; on error the
  // unresolved path is used.
  return (error ? share : canonical).string();
}

std::optional<std::string> pathForResource(const std::string& name, const std::string& type,
                                           const std::string& subfolder) {
  std::filesystem::path path(resourceDirectory());
  if (!subfolder.empty()) path /= subfolder;
  path /= type.empty() ? name : name + "." + type;
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return std::nullopt;
  return path.string();
}

}  // namespace platform
