#include "updater/OperationsFile.h"

#include <sys/stat.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/Log.h"

namespace updater {
namespace {

using nlohmann::json;

constexpr const char* kWorkFolderPrefix = "_TMP";

std::string baseNameOf(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

// An absolute path without "." or ".." components: what the operations may name.
bool isCleanAbsolute(const std::string& path) {
  if (path.empty() || path[0] != '/' || path.find('\0') != std::string::npos) return false;
  std::stringstream parts(path);
  for (std::string part; std::getline(parts, part, '/');) {
    if (part == "." || part == "..") return false;
  }
  return true;
}

// No folder contains anything: a copy in a file without a work folder comes from outside it.
bool isInside(const std::string& path, const std::string& folder) {
  return !folder.empty() && path.size() > folder.size() + 1 && path.compare(0, folder.size(), folder) == 0 &&
         path[folder.size()] == '/';
}

}  // namespace

std::optional<Plan> readPlan(const std::string& file) {
  std::ifstream stream(file, std::ios::binary);
  if (!stream) {
    HPLogf("cannot open %s", file.c_str());
    return std::nullopt;
  }
  std::string text;
  char buffer[16384];
  while (stream) {
    stream.read(buffer, sizeof buffer);
    text.append(buffer, static_cast<size_t>(stream.gcount()));
    if (text.size() > kMaxOperationsBytes) {
      HPLogf("%s is too large to be an operations file", file.c_str());
      return std::nullopt;
    }
  }
  return parsePlan(text, file);
}

std::optional<Plan> parsePlan(std::string_view text, const std::string& name) {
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
      if (!isCleanAbsolute(operation.source)) {
        HPLogf("refusing path \"%s\"", operation.source.c_str());
        return std::nullopt;
      }
    }
    if (!isCleanAbsolute(operation.destination)) {
      HPLogf("refusing path \"%s\"", operation.destination.c_str());
      return std::nullopt;
    }
    if (operation.type == "tmpdir") {
      struct stat info {};
      if (!plan.workFolder.empty() || baseNameOf(operation.destination).rfind(kWorkFolderPrefix, 0) != 0 ||
          ::lstat(operation.destination.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        HPLogf("refusing work folder \"%s\"", operation.destination.c_str());
        return std::nullopt;
      }
      plan.workFolder = operation.destination;
    }
    plan.operations.push_back(std::move(operation));
  }
  for (const Operation& operation : plan.operations) {
    if (operation.type == "copy" && !isInside(operation.source, plan.workFolder)) {
      HPLogf("refusing copy from outside the work folder: %s", operation.source.c_str());
      return std::nullopt;
    }
  }
  return plan;
}

}  // namespace updater
