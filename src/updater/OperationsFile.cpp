/*
 * Reads the updater's operations file and turns it into a Plan only when every path in it passes
 * the checks. readPlan reads the text with readOperationsText, bounded in size and never through a
 * link, then parsePlan checks each element's shape and type, accepts at most one work folder, and
 * requires destinations and move sources inside the installation. A second pass then ties every
 * copy source to the work folder. Any single refusal rejects the whole plan.
 */
#include "updater/OperationsFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "platform/Locations.h"
#include "platform/Log.h"

namespace updater {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using platform::Location;

// An absolute path of plain names: no ".", "..", empty part or control character, nothing a shell or
// the journal's line format could misread.
bool isCleanAbsolute(const std::string& path) {
  // A lone "/" and any trailing slash are refused: "/opt/a/" fails, while "/a" passes this test.
  if (path.size() < 2 || path[0] != '/' || path.back() == '/') return false;
  for (const char c : path) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
  }
  // Iterating from after the leading slash yields each name, so "/opt/../etc" is caught by its
  // ".." part.
  for (const auto& part : fs::path(path.substr(1))) {
    const std::string name = part.string();
    if (name.empty() || name == "." || name == "..") return false;
  }
  // Path iteration folds repeated slashes into one, so a doubled slash is only caught here.
  return path.find("//") == std::string::npos;
}

bool isStrictlyInside(const std::string& path, std::string folder) {
  // The added slash keeps "/opt/app" from matching "/opt/application/x". Requiring a longer path
  // refuses the folder itself.
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0;
}

std::string parentOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  // A slash at index 0 means the parent is the root: "/tmp" gives "/". Callers pass paths that
  // contain a slash.
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool refuse(const char* what, const std::string& path) {
  HPLogf("refusing %s \"%s\"", what, path.c_str());
  return false;
}

}  // namespace

std::string temporaryFolder() {
  const char* tmp = std::getenv("TMPDIR");
  // An unset or relative TMPDIR falls back to /tmp. Trailing slashes are trimmed so that
  // "/var/tmp/" compares equal to parentOf's "/var/tmp".
  std::string folder = tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp";
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

bool isInstallationPath(const std::string& path) {
  if (!isCleanAbsolute(path)) return false;
  // The manifest is accepted only as an exact path; the other locations are folders whose contents
  // are accepted.
  if (path == platform::fixedPath(Location::InstalledManifest)) return true;
  for (Location folder : {Location::ApplicationBinaries, Location::ApplicationResources, Location::UpdaterBinaries,
                          Location::UpdaterResources}) {
    if (isStrictlyInside(path, platform::fixedPath(folder))) return true;
  }
  return false;
}

bool isWorkFolderName(const std::string& path) {
  if (!isCleanAbsolute(path) || parentOf(path) != temporaryFolder()) return false;
  const std::string name = path.substr(path.find_last_of('/') + 1);
  // What the update manager makes: "_TMP", four digits, ".TMP".
  if (name.size() != 12 || name.compare(0, 4, "_TMP") != 0 || name.compare(8, 4, ".TMP") != 0) return false;
  for (size_t i = 4; i < 8; ++i) {
    if (name[i] < '0' || name[i] > '9') return false;
  }
  return true;
}

std::optional<std::string> readOperationsText(const std::string& file) {
  // O_NOFOLLOW refuses a link as the last name. O_NONBLOCK keeps the open from waiting on a FIFO,
  // which the S_ISREG test then rejects.
  const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  struct stat info {};
  if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    HPLogf("cannot open %s as a file: %s", file.c_str(), fd < 0 ? std::strerror(errno) : "not a regular file");
    if (fd >= 0) ::close(fd);
    return std::nullopt;
  }
  std::string text;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
    // Checked after each append, so exactly kMaxOperationsBytes is accepted and one byte more is
    // refused.
    if (text.size() > kMaxOperationsBytes) {
      HPLogf("%s is too large to be an operations file", file.c_str());
      ::close(fd);
      return std::nullopt;
    }
  }
  ::close(fd);
  return text;
}

std::optional<Plan> parsePlan(std::string_view text, const std::string& name) {
  // Exceptions are off: invalid JSON yields a discarded value, which is not an array and is
  // refused below.
  const json root = json::parse(text, nullptr, false);
  if (!root.is_array()) {
    HPLogf("%s is not an operations file", name.c_str());
    return std::nullopt;
  }
  Plan plan;
  for (const json& element : root) {
    if (!element.is_object() || !element.contains("type") || !element["type"].is_string() ||
        !element.contains("dst") || !element["dst"].is_string()) {
      HPLog("malformed operation");
      return std::nullopt;
    }
    // The source starts empty and is filled only for move and copy.
    Operation operation{element["type"].get<std::string>(), "", element["dst"].get<std::string>()};
    const bool hasSource = operation.type == "move" || operation.type == "copy";
    if (!hasSource && operation.type != "delete" && operation.type != "tmpdir") {
      HPLogf("unknown operation \"%s\"", operation.type.c_str());
      return std::nullopt;
    }
    if (hasSource) {
      if (!element.contains("src") || !element["src"].is_string()) {
        HPLog("malformed operation");
        return std::nullopt;
      }
      operation.source = element["src"].get<std::string>();
    }
    if (operation.type == "tmpdir") {
      // A second tmpdir is refused, so a plan names at most one work folder.
      if (!plan.workFolder.empty() || !isWorkFolderName(operation.destination)) {
        refuse("work folder", operation.destination);
        return std::nullopt;
      }
      plan.workFolder = operation.destination;
    } else if (!isInstallationPath(operation.destination)) {
      refuse("destination outside the installation", operation.destination);
      return std::nullopt;
    }
    // Copy sources are not judged here because the tmpdir entry may come later in the array.
    if (operation.type == "move" && !isInstallationPath(operation.source)) {
      refuse("move from outside the installation", operation.source);
      return std::nullopt;
    }
    plan.operations.push_back(std::move(operation));
  }
  // Checked once the work folder is known, wherever its line stands.
  for (const Operation& operation : plan.operations) {
    // With work folder "/tmp/_TMP0001.TMP", "/tmp/_TMP0001.TMP/app" passes but ".../sub/app"
    // fails. Any copy in a plan without a tmpdir is refused.
    if (operation.type == "copy" &&
        (plan.workFolder.empty() || !isCleanAbsolute(operation.source) || parentOf(operation.source) != plan.workFolder)) {
      refuse("copy from outside the work folder", operation.source);
      return std::nullopt;
    }
  }
  return plan;
}

std::optional<Plan> readPlan(const std::string& file) {
  const std::optional<std::string> text = readOperationsText(file);
  if (!text) return std::nullopt;
  return parsePlan(*text, file);
}

}  // namespace updater
